/*
 * Checks how a FileHandler filters its file list by search text. Each test installs listing
 * preferences through a PreferencesScope, gives a handler files made in memory, calls
 * filterContentForSearchTextScope and compares its answer and the filtered names. The scope has to
 * be alive during the call, since the search syntax comes from the preferences.
 */
#include "StoreTestSupport.h"

#include "store/FileHandler.h"
#include "store/SearchMatcher.h"

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// "Ä" and "ï" are single characters here, while the "è" of Crème is an "e" followed by a combining
// accent. Both spellings have to match plain letters.
const QStringList kNames = {"\u00c4pfel.txt", "apfelmus.TXT",    "Birne.jpg",    "it's.txt", "a*b",
                            "file10.log",     "Cre\u0300me.pdf", "na\u00efve.md"};

} // namespace

// Each row gives a syntax, a search text, the expected answer and the names found. A valid search
// without results still answers true; false is kept for a pattern that cannot be used, such as
// "(unclosed". "?pfel*" finds both apple names, but "?pfel.*" drops apfelmus.TXT, because "mus"
// stands where the dot must be.
TEST(SearchFilter, ThreeSyntaxesIgnoreCaseAndDiacritics)
{
    struct Case
    {
        const char *format;
        const char *text;
        bool answer;
        // Compared as a list, so the names must come in the order of kNames.
        QStringList found;
    } cases[] = {
        {"Simple", "apfel", true, {"\u00c4pfel.txt", "apfelmus.TXT"}},
        {"Simple", "\u00c4PFEL", true, {"\u00c4pfel.txt", "apfelmus.TXT"}},
        {"Simple", "creme", true, {"Cre\u0300me.pdf"}},
        {"Simple", "\u00e8ME", true, {"Cre\u0300me.pdf"}},
        {"Simple", "naive", true, {"na\u00efve.md"}},
        {"Simple", "'", true, {"it's.txt"}}, // a quote is just a character
        {"Simple", "' OR '1'='1", true, {}},
        {"Simple", "*", true, {"a*b"}},            // no wildcards in Simple
        {"Unknown", "BIRNE", true, {"Birne.jpg"}}, // any other format is Simple
        {"Wildcard", "*.txt", true, {"\u00c4pfel.txt", "apfelmus.TXT", "it's.txt"}},
        {"Wildcard", "apfel", true, {}}, // the whole name must match
        {"Wildcard", "?pfel*", true, {"\u00c4pfel.txt", "apfelmus.TXT"}},
        {"Wildcard", "?pfel.*", true, {"\u00c4pfel.txt"}},
        {"Wildcard", "file??.log", true, {"file10.log"}},
        {"Wildcard", "it's*", true, {"it's.txt"}},
        {"Wildcard", "*", true, kNames},
        {"Regex", "a.*", true, {"\u00c4pfel.txt", "apfelmus.TXT", "a*b"}},
        {"Regex", "pfel", true, {}}, // anchored
        {"Regex", "file\\d+\\.LOG", true, {"file10.log"}},
        {"Regex",
         "\\D+",
         true,
         {"\u00c4pfel.txt", "apfelmus.TXT", "Birne.jpg", "it's.txt", "a*b", "Cre\u0300me.pdf",
          "na\u00efve.md"}},
        {"Regex", "cr[e]me\\.pdf", true, {"Cre\u0300me.pdf"}},
        {"Regex", "(unclosed", false, {}},
        {"Regex", "[", false, {}},
        {"Regex", "it's\\.txt", true, {"it's.txt"}},
    };
    for (const Case &c : cases) {
        ListingPreferences prefs;
        prefs.searchStringFormat = c.format;
        PreferencesScope scope(prefs);
        // A new handler for each row, so no result of an earlier search can pass for this one.
        FileHandler h(QUrl("file:///data/"));
        QList<FileInfoPtr> files;
        for (const QString &name : kNames)
            files << makeFile(name);
        h.setFiles(files);
        const bool answer = h.filterContentForSearchTextScope(QString::fromUtf8(c.text), "All");
        EXPECT_EQ(answer, c.answer) << c.format << " " << c.text;
        EXPECT_EQ(namesOf(h.filteredFiles()), c.found) << c.format << " " << c.text;
        // The row counts of the sections must add up to the filtered list, not to all the files
        // that were set.
        if (answer) {
            int rows = 0;
            for (int s = 0; s < h.sectionCount(); ++s)
                rows += h.rowCountInSection(s);
            EXPECT_EQ(rows, c.found.size()) << "the sections describe the results";
        }
    }
}

TEST(SearchFilter, EmptyTextChangesNothing)
{
    PreferencesScope scope(ListingPreferences{});
    FileHandler h(QUrl("file:///data/"));
    h.setFiles({makeFile("a"), makeFile("b")});
    // Narrows the list to "a" first, so that kept results differ both from an empty list and from
    // the full one.
    ASSERT_TRUE(h.filterContentForSearchTextScope("a", ""));
    EXPECT_FALSE(h.filterContentForSearchTextScope("", ""));
    EXPECT_EQ(namesOf(h.filteredFiles()), QStringList({"a"}));
}

TEST(SearchFilter, InvalidPatternEmptiesResultsAndAnswersNo)
{
    ListingPreferences prefs;
    prefs.searchStringFormat = "Regex";
    PreferencesScope scope(prefs);
    FileHandler h(QUrl("file:///data/"));
    h.setFiles({makeFile("a"), makeFile("b")});
    // Starts from a search that found something; otherwise the empty list below would prove
    // nothing.
    ASSERT_TRUE(h.filterContentForSearchTextScope("a", ""));
    EXPECT_FALSE(h.filterContentForSearchTextScope("a(", ""));
    EXPECT_TRUE(h.filteredFiles().isEmpty());
    // The same pattern given straight to the matcher shows where the refusal comes from, and that
    // it carries an error text.
    const SearchMatcher broken("a(", "Regex");
    EXPECT_FALSE(broken.isValid());
    EXPECT_FALSE(broken.errorString().isEmpty());
}
