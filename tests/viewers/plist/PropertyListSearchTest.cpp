// The search over a level and everything below it, in the three syntaxes, and the search bar
// of a level screen: results as rows, edits through results, Cancel.
#include "viewers/plist/PropertyListSearch.h"
#include "support/Guard.h"

#include "PlistFixtures.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/Switch.h"
#include "viewers/plist/PropertyListViewController.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// { list = ( x, 1, { b = "in dict"; }, { a = deep; } ); flag = true; "it's" = "quote's"; }
PlistValue tree()
{
    PlistArray list{PlistValue("x"), PlistValue::integer(1),
                    PlistValue(PlistDictionary{{"b", PlistValue("in dict")}}),
                    PlistValue(PlistDictionary{{"a", PlistValue("deep")}})};
    return PlistValue(PlistDictionary{
        {"list", PlistValue(list)}, {"flag", PlistValue(true)}, {"it's", PlistValue("quote's")}});
}

QStringList found(const QString &text, const QString &format)
{
    const SearchMatcher matcher(text, format);
    if (!matcher.isValid())
        return {QStringLiteral("invalid")};
    std::atomic<int> generation{1};
    QStringList keys;
    PropertyListSearch::search(tree(), {}, matcher, generation, 1,
                               [&](QList<PropertyListSearch::Record> batch) {
                                   for (const PropertyListSearch::Record &r : batch)
                                       keys << r.path + u'|' + r.key;
                               });
    return keys;
}

} // namespace

TEST(PropertyListSearch, SyntaxesAndEdgeCases)
{
    struct Case
    {
        const char *text;
        const char *format;
        QStringList expected;
    };
    const Case cases[] = {
        {"Dictionary", "Simple", {"/list|2:", "/list|3:"}},
        {"1", "Simple", {"/list|1:"}},     // the number 1 and the index text 1:
        {"3:", "Simple", {"/list|3:"}},    // index texts
        {"deep", "Simple", {"/list/3|a"}}, // the path of the parent
        {"FLAG", "Simple", {"|flag"}},     // booleans by key, any case
        {"true", "Simple", {}},            // never by value
        {"'", "Simple", {"|it's"}},        // a quote is plain text
        {"in dict", "Simple", {"/list/2|b"}},
        {"?", "Wildcard", {"/list|0:", "/list|1:", "/list/2|b", "/list/3|a"}}, // whole text of one character
        {"d*", "Wildcard", {"/list|2:", "/list|3:", "/list/3|a"}},
        {"[a-c]", "Regex", {"/list/2|b", "/list/3|a"}},
        {"(", "Regex", {"invalid"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.format);
        EXPECT_EQ(found(c.text, c.format), c.expected);
    }
}

// A bumped generation stops the walk at once; nothing more is posted.
TEST(PropertyListSearch, CancelledGenerationStops)
{
    PlistArray big;
    for (int i = 0; i < 100000; ++i)
        big.append(PlistValue(QStringLiteral("v%1").arg(i)));
    std::atomic<int> generation{1};
    int posted = 0;
    const bool complete =
        PropertyListSearch::search(PlistValue(big), {}, SearchMatcher("v", "Simple"), generation, 1,
                                   [&](QList<PropertyListSearch::Record> batch) {
                                       posted += int(batch.size());
                                       generation = 2;
                                   });
    EXPECT_FALSE(complete);
    EXPECT_LT(posted, 100000);
}

// The search bar of a level: results rows with their path, an edit through a result reaches
// the document, a result whose element changed kind edits nothing, Cancel brings the level back.
TEST(PropertyListSearch, LevelSearchEditsAndCancel)
{
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("s.plist");
    writeFile(
        path,
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>outer</key><dict><key>flag</key><true/>"
        "<key>n</key><integer>5</integer></dict></dict></plist>");
    Preferences::shared().setSearchStringFormat("Simple");
    auto *root = PropertyListViewController::initWithPListPath(path, nullptr);
    QSignalSpy loaded(root, &PropertyListViewController::loaded);
    NavigationController navigation(root);
    navigation.resize(600, 800);
    navigation.show();
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(test::kGuardMs));
    QSignalSpy finished(root, &PropertyListViewController::searchFinished);
    root->filterContentForSearchText("flag");
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    ASSERT_EQ(root->searchResults().size(), 1);
    EXPECT_EQ(root->searchResults().first().path, QStringLiteral("/outer"));
    EXPECT_TRUE(navigation.isToolbarHidden());
    auto *toggle = qobject_cast<Switch *>(root->detailViewOfRow(0));
    ASSERT_TRUE(toggle);
    toggle->click();
    EXPECT_EQ(*root->document().valueAtPath({"outer", "flag"}), PlistValue(false));
    EXPECT_EQ(root->searchResults().first().value, PlistValue(false));
    // The element changes kind meanwhile: the result edits nothing.
    root->document().replaceValue({"outer"}, "flag", PlistValue("text"));
    toggle->click();
    EXPECT_EQ(*root->document().valueAtPath({"outer", "flag"}), PlistValue("text"));
    root->cancelSearchBarEditing(false);
    EXPECT_FALSE(root->isSearchActive());
    EXPECT_TRUE(root->searchResults().isEmpty());
    EXPECT_FALSE(navigation.isToolbarHidden());
    EXPECT_TRUE(root->addItem()->isEnabled());
    EXPECT_EQ(root->tableView()->numberOfRowsInSection(0), 1);
}

// A date is matched by the text it is shown with: the medium styles.
TEST(PropertyListSearch, DatesMatchTheirShownText)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto restore = qScopeGuard([saved] { QLocale::setDefault(saved); });
    const PlistValue document(
        PlistDictionary{{"when", PlistValue(QDateTime(QDate(2026, 12, 15), QTime(15, 4, 5)))}});
    const auto keys = [&](const QString &text) {
        std::atomic<int> generation{1};
        QStringList found;
        PropertyListSearch::search(document, {}, SearchMatcher(text, "Simple"), generation, 1,
                                   [&](QList<PropertyListSearch::Record> batch) {
                                       for (const PropertyListSearch::Record &r : batch)
                                           found << r.key;
                                   });
        return found;
    };
    EXPECT_EQ(keys("Dec 15, 2026"), QStringList{"when"});
    EXPECT_EQ(keys("3:04:05 PM"), QStringList{"when"});
    EXPECT_EQ(keys("12/15/26"), QStringList{});
}

// Reals are shown, and so found, by their short text: a file written by plistlib with values
// whose binary form has no short decimal shows 19.99 (not 19.989999999999998) and is found by
// "19.99" and not by the binary digits.
TEST(PropertyListSearch, RealsAreShownAndFoundByTheirShortText)
{
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("prices.plist");
    runPlistlib("plistlib.dump({'price': 19.99, 'size': 100.1, 'total': 1234.56, 'ratio': 123.456, "
                "'tiny': 1e-7, 'huge': 1e21}, open(sys.argv[1], 'wb'))",
                {path});
    Preferences::shared().setSearchStringFormat("Simple");
    auto *root = PropertyListViewController::initWithPListPath(path, nullptr);
    QSignalSpy loaded(root, &PropertyListViewController::loaded);
    NavigationController navigation(root);
    navigation.resize(600, 800);
    navigation.show();
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(test::kGuardMs));

    const QMap<QString, QString> shown{{"price", "19.99"},    {"size", "100.1"},
                                       {"total", "1234.56"},  {"ratio", "123.456"},
                                       {"tiny", "0.0000001"}, {"huge", "1000000000000000000000"}};
    ASSERT_EQ(root->keys().size(), shown.size());
    for (int row = 0; row < root->keys().size(); ++row) {
        const QString key = root->keys().at(row);
        auto *field = qobject_cast<QLineEdit *>(root->detailViewOfRow(row));
        ASSERT_TRUE(field) << key.toStdString();
        EXPECT_EQ(field->text(), shown.value(key)) << key.toStdString();
    }

    struct Case
    {
        const char *text;
        QStringList keys;
    };
    const Case cases[] = {
        {"19.99", {"price"}},    {"19.989", {}},
        {"100.1", {"size"}},     {"100.09", {}},
        {"1234.56", {"total"}},  {"123.456", {"ratio"}},
        {"0.0000001", {"tiny"}}, {"1000000000000000000000", {"huge"}},
    };
    QSignalSpy finished(root, &PropertyListViewController::searchFinished);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const int before = int(finished.count());
        root->filterContentForSearchText(QString::fromLatin1(c.text));
        ASSERT_TRUE(finished.count() > before || finished.wait(test::kGuardMs));
        QStringList keys;
        for (const PropertyListSearch::Record &r : root->searchResults())
            keys << r.key;
        EXPECT_EQ(keys, c.keys);
    }
}
