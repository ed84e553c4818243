#include "local/FoldedNameIndex.h"

#include "store/SearchMatcher.h"
#include "store/fileInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zembo;

namespace {

FileInfoPtr record(const QString &name, bool folder = false, const QString &type = {})
{
    auto r = std::make_shared<fileInfo>();
    r->fileName = name;
    r->isFolder = folder;
    r->fileType = folder ? QStringLiteral("folder/folder") : type;
    return r;
}

QList<FileInfoPtr> listing()
{
    return {
        record("Holiday Report 12.TXT"),
        record("ab"),
        record("cd"),
        record(""),
        record(QString::fromUtf8("Caf\u00e9 \u00c4rger.md")),
        record(QString::fromUtf8("Cafe\u0301 decomposed")),
        // U+6142 U+4E00: as UTF-16 bytes (42 61 00 4E) these hold the bytes of "a" (61 00)
        // at an odd offset, which is no character "a".
        record(QString::fromUtf8("\u6142\u4e00")),
        record(QString::fromUtf8("STRASSE stra\u00dfe")),
        record("report", true),
        record("aaaa"),
    };
}

QList<FileInfoPtr> byMatcher(const QList<FileInfoPtr> &files, const SearchMatcher &matcher)
{
    QList<FileInfoPtr> out;
    for (const FileInfoPtr &f : files) {
        if (matcher.matches(f->fileName))
            out << f;
    }
    return out;
}

QList<FileInfoPtr> byIndex(const FoldedNameIndex &index, const SearchMatcher &matcher)
{
    QList<FileInfoPtr> out;
    if (matcher.syntax() == SearchMatcher::Syntax::Simple) {
        for (std::uint32_t i : index.containing(matcher.foldedText()))
            out << index.entry(i);
    } else {
        for (qsizetype i = 0; i < index.size(); ++i) {
            if (matcher.matchesFolded(index.folded(i)))
                out << index.entry(i);
        }
    }
    return out;
}

} // namespace

// The folded names answer as the matcher does on each record, in listing order: names
// that touch in the buffer never match across, a hit on odd bytes is no hit, every name
// folded as the matcher folds it.
TEST(FoldedNameIndex, AnswersAsTheMatcherPerRecord)
{
    const QList<FileInfoPtr> files = listing();
    const FoldedNameIndex index(files);
    ASSERT_EQ(index.size(), files.size());
    const char *simple[] = {"a",       "ab",     "bc", "REPORT", "cafe", "\u00e4rg",
                            "strasse", "\u4e00", "aa", "12.txt", "x"};
    for (const char *text : simple) {
        SCOPED_TRACE(text);
        const SearchMatcher matcher(QString::fromUtf8(text), "Simple");
        EXPECT_EQ(byIndex(index, matcher), byMatcher(files, matcher));
    }
    const char *wildcard[] = {"*.txt", "a?", "caf*", "*", "??", "*rep*"};
    for (const char *text : wildcard) {
        SCOPED_TRACE(text);
        const SearchMatcher matcher(QString::fromUtf8(text), "Wildcard");
        EXPECT_EQ(byIndex(index, matcher), byMatcher(files, matcher));
    }
    // Pinned, so the comparison above cannot pass on two equal mistakes.
    EXPECT_EQ(index.containing(u"bc"), std::vector<std::uint32_t>{});
    EXPECT_EQ(index.containing(u"aa"), (std::vector<std::uint32_t>{9}));
    // "Holiday", "ab", both "Caf…", "STRASSE", "aaaa"; not the name holding its bytes oddly.
    EXPECT_EQ(index.containing(u"a"), (std::vector<std::uint32_t>{0, 1, 4, 5, 7, 9}));
    EXPECT_EQ(index.containing(u"").size(), std::size_t(files.size()));
}

// Any change to the listing (which detaches its storage from the index's copy) makes the
// index stale; reading it does not.
TEST(FoldedNameIndex, StaleOnceTheListingChanges)
{
    QList<FileInfoPtr> files = listing();
    const FoldedNameIndex index(files);
    EXPECT_TRUE(index.isFor(files));
    const QList<FileInfoPtr> &readOnly = files;
    for (const FileInfoPtr &f : readOnly)
        (void)f;
    EXPECT_TRUE(index.isFor(files));

    QList<FileInfoPtr> appended = files;
    appended.append(record("new"));
    EXPECT_FALSE(index.isFor(appended));
    QList<FileInfoPtr> sorted = files;
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_FALSE(index.isFor(sorted));
    QList<FileInfoPtr> removed = files;
    removed.removeAt(0);
    EXPECT_FALSE(index.isFor(removed));
    EXPECT_FALSE(index.isFor(listing())) << "equal records, another listing";
}

// Audio candidates: typed as audio, or untyped with an extension the type table calls audio
// (the table types such rows when it shows them); never folders or other typed entries.
TEST(FoldedNameIndex, AudioCandidates)
{
    const QList<FileInfoPtr> files = {
        record("song.mp3"),                      // untyped, audio by extension
        record("Song.MP3"),                      // the same in capitals
        record("typed", false, "audio/x-wav"),   // typed audio, no extension
        record("notes.txt"),                     // untyped, not audio
        record("tune.mp3", false, "text/plain"), // typed otherwise
        record("album.mp3", true),               // a folder
        record("mp3"),                           // no extension
        record("\u00c4rger.Mp3"),                // a name beyond ASCII, audio by extension
        record("\u00e9t\u00e9.txt"),             // a name beyond ASCII, not audio
        record("after.MP3"),                     // an ASCII name after those
    };
    const FoldedNameIndex index(files);
    EXPECT_EQ(index.audioCandidates(), (std::vector<std::uint32_t>{0, 1, 2, 7, 9}));
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(index.folded(i).toString(), SearchMatcher::foldForSearch(files.at(i)->fileName)) << i;
}
