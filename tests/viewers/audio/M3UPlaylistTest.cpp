/*
 * Checks how playlist text becomes file paths, and how those paths become the player's list of
 * songs. The tests put small files with placeholder contents into a scratch folder, so results
 * rest on names, file types and order, not on sound data. Files have to exist before a playlist is
 * read, because an entry that names no regular file is dropped. The repeat mode test at the end
 * needs no files and stands outside the fixture.
 */
#include "viewers/audio/M3UPlaylist.h"
#include "viewers/audio/AudioPlaylist.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;

namespace {

// GoogleTest builds a new fixture object for each test, so m_dir is made afresh and files of one
// test cannot satisfy the lookups of another.
class Playlists : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a folder
    // that was not made.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Names that are not UTF-8 are beyond QTemporaryDir's reach.
    void TearDown() override { test::removeTree(m_dir.path()); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    void file(const QString &relative, const QByteArray &bytes = "x")
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes reach the file when f closes at the end of the scope, so a caller can read it
        // straight away.
        f.write(bytes);
    }
    // The entries a playlist resolves to, as text (names that are UTF-8).
    QStringList read(const QString &relative, const QByteArray &bytes)
    {
        file(relative, bytes);
        // No value and an empty list are different results: the first is turned into a marker
        // entry, so a comparison with an empty list still fails.
        const std::optional<QList<QByteArray>> entries = M3UPlaylist::playlistFromPath(path(relative));
        if (!entries)
            return {"<none>"};
        QStringList paths;
        for (const QByteArray &entry : *entries)
            paths << QFile::decodeName(entry);
        return paths;
    }
    QByteArray bytesOf(const QString &relative) const { return QFile::encodeName(path(relative)); }
    // A file whose name is the given bytes.
    void rawFile(const QByteArray &name)
    {
        // A lone E9 byte is not valid UTF-8 and would not survive a trip through QString, so the
        // name goes to open(2) as bytes.
        const int fd = ::open((QFile::encodeName(m_dir.path()) + '/' + name).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    QTemporaryDir m_dir{test::scratchTemplate()};
};

} // namespace

TEST_F(Playlists, LinesAndEntries)
{
    file("a.mp3");
    file("b c.mp3");
    file("Album/d.mp3");
    file("caf\u00e9.mp3");
    QDir().mkpath(path("folder.mp3"));
    // Opening a FIFO for reading normally blocks until a writer comes, so code that simply opened
    // this entry would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.mp3")).constData(), 0600), 0);
    // The target is relative to the link's own folder. The case below expects the link's path
    // back, not that of a.mp3.
    ASSERT_EQ(::symlink("a.mp3", QFile::encodeName(path("link.mp3")).constData()), 0);
    const QString a = path("a.mp3");
    const QByteArray dirName = QFile::encodeName(QFileInfo(m_dir.path()).fileName());
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QStringList expected;
    };
    // In the duplicates case the third line starts with a space and so names a file that does not
    // exist, which leaves two entries of three. The last case expects the ".." to stay in the
    // path: the entry is joined to the folder, not shortened.
    const QList<Case> cases = {
        {"comments, empty lines, relative, absolute, missing",
         "#EXTM3U\n\na.mp3\r\n" + QFile::encodeName(a) + "\nmissing.mp3\n",
         {a, a}},
        {"CR alone ends a line", "a.mp3\rAlbum/d.mp3\r", {a, path("Album/d.mp3")}},
        {"duplicates stay, white space is kept", "a.mp3\na.mp3\n a.mp3\n", {a, a}},
        {"byte-order mark dropped",
         "\xEF\xBB\xBF"
         "a.mp3\n",
         {a}},
        {"UTF-8 name", "caf\xC3\xA9.mp3\n", {path("caf\u00e9.mp3")}},
        {"Windows-1252 name", "caf\xE9.mp3\n", {path("caf\u00e9.mp3")}},
        {"only regular files, links followed", "folder.mp3\nfifo.mp3\nlink.mp3\n", {path("link.mp3")}},
        {"file URLs decoded, other URLs skipped",
         "file://" + QFile::encodeName(path("b%20c.mp3")) + "\nhttp://127.0.0.1:9/a.mp3\nfile://host/x.mp3\n",
         {path("b c.mp3")}},
        {"relative entries may leave the folder",
         "../" + dirName + "/a.mp3\n",
         {path("../" + dirName + "/a.mp3")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same list.m3u serves all the cases; opening it with WriteOnly truncates it, so a
        // shorter case keeps nothing of a longer one.
        EXPECT_EQ(read("list.m3u", c.bytes), c.expected);
    }
}

// Names are resolved as bytes: a Windows-1252 line names the file whose name holds that raw
// byte, and its UTF-8 spelling only where no such file exists; UTF-16 playlists (with their
// mark) are read as text.
TEST_F(Playlists, EntriesResolveToTheBytesOfTheirNames)
{
    // Here the first name exists only with the raw E9 byte, and the next two only in UTF-8, so the
    // path returned shows which spelling was found.
    rawFile("caf\xe9.mp3");
    file("na\u00efve.mp3");
    file("\u00fcber.mp3");
    const QByteArray folder = QFile::encodeName(m_dir.path());
    // QStringEncoder writes no byte-order mark unless asked to, so the mark is put in front by
    // hand: FF FE for little endian, FE FF for big endian.
    const auto utf16 = [](QStringConverter::Encoding encoding, const QByteArray &mark, const QString &text) {
        return mark + QStringEncoder(encoding)(text);
    };
    struct Case
    {
        const char *name;
        QString playlist;
        QByteArray bytes;
        QList<QByteArray> expected;
    };
    // In the m3u8 case the first line would need the Latin-1 reading to reach its UTF-8 file and
    // is dropped, while the second matches its file byte for byte: one entry of two is left.
    const QList<Case> cases = {
        {"raw Latin-1 byte, relative", "list.m3u", "caf\xe9.mp3\n", {folder + "/caf\xe9.mp3"}},
        {"raw Latin-1 byte, absolute", "list.m3u", folder + "/caf\xe9.mp3\n", {folder + "/caf\xe9.mp3"}},
        {"raw byte in a file URL",
         "list.m3u",
         "file://" + folder + "/caf%E9.mp3\n",
         {folder + "/caf\xe9.mp3"}},
        {"Latin-1 line, UTF-8 name", "list.m3u", "na\xefve.mp3\n", {folder + "/na\xc3\xafve.mp3"}},
        {"an m3u8 never tries the Latin-1 spelling",
         "list.m3u8",
         "na\xefve.mp3\ncaf\xe9.mp3\n",
         {folder + "/caf\xe9.mp3"}},
        {"UTF-16 LE with mark",
         "utf16.m3u",
         utf16(QStringConverter::Utf16LE, "\xFF\xFE",
               QStringLiteral("#EXTM3U\r\n\u00fcber.mp3\r\nna\u00efve.mp3\r\n")),
         {folder + "/\xc3\xbc"
                   "ber.mp3",
          folder + "/na\xc3\xafve.mp3"}},
        {"UTF-16 BE with mark",
         "utf16.m3u",
         utf16(QStringConverter::Utf16BE, "\xFE\xFF", QStringLiteral("\u00fcber.mp3\n")),
         {folder + "/\xc3\xbc"
                   "ber.mp3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        file(c.playlist, c.bytes);
        EXPECT_EQ(M3UPlaylist::playlistFromPath(path(c.playlist)), c.expected);
    }
}

// The player's list: a raw-byte entry becomes a song whose path bytes are the file's name; a
// playlist without a playable entry says so.
TEST_F(Playlists, PlaylistSongsKeepTheirBytesAndAnEmptyOneIsNamed)
{
    rawFile("caf\xe9.mp3");
    file("a.mp3");
    file("notes.txt");
    file("latin.m3u", "caf\xe9.mp3\na.mp3\n");
    AudioPlaylist p = AudioPlaylist::build(path("latin.m3u"), std::nullopt);
    ASSERT_EQ(p.audioFiles().size(), 2);
    EXPECT_EQ(p.audioFiles()[0]->pathBytes(), QFile::encodeName(m_dir.path()) + "/caf\xe9.mp3");
    // The playlist's first song is the current one when it is opened.
    EXPECT_EQ(p.audioFile(), p.audioFiles()[0]);
    EXPECT_EQ(p.audioFiles()[1]->pathBytes(), bytesOf("a.mp3"));
    EXPECT_FALSE(p.holdsNoPlayableEntry());

    // Three ways to have nothing to play: a missing file, a file that exists but is no song, and
    // no lines.
    for (const QByteArray &contents :
         {QByteArray("missing.mp3\n"), QByteArray("notes.txt\n"), QByteArray()}) {
        SCOPED_TRACE(contents.constData());
        file("nothing.m3u", contents);
        EXPECT_TRUE(AudioPlaylist::build(path("nothing.m3u"), std::nullopt).holdsNoPlayableEntry());
    }
    // A song opened directly is no playlist, so the answer is false.
    EXPECT_FALSE(AudioPlaylist::build(path("a.mp3"), std::nullopt).holdsNoPlayableEntry());
}

TEST_F(Playlists, M3u8IsAlwaysUtf8AndAnyCaseCounts)
{
    // The second name is what the bytes C3 A9 give when read as Windows-1252. With both files
    // present a wrong decoding would also find a file, and the exact path tells them apart.
    file("caf\u00e9.mp3");
    file("caf\u00c3\u00a9.mp3");
    EXPECT_EQ(read("list.M3U8", "caf\xC3\xA9.mp3\n"), QStringList{path("caf\u00e9.mp3")});
    EXPECT_TRUE(M3UPlaylist::isPlaylistPath("x.M3u"));
    EXPECT_TRUE(M3UPlaylist::isPlaylistPath("x.m3u8"));
    EXPECT_FALSE(M3UPlaylist::isPlaylistPath("x.m3ux"));
}

TEST_F(Playlists, MissingUnreadableAndFifoPlaylists)
{
    // A missing playlist gives no value, whereas the FIFO below gives a list without entries.
    EXPECT_FALSE(M3UPlaylist::playlistFromPath(path("none.m3u")).has_value());
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.m3u")).constData(), 0600), 0);
    // A FIFO named like a playlist is no playlist, and reading it never blocks.
    EXPECT_EQ(M3UPlaylist::playlistFromPath(path("fifo.m3u")), QList<QByteArray>());
}

TEST_F(Playlists, EntriesAreCapped)
{
    QByteArray lines;
    // The <= makes one line more than the limit, the smallest input that has to be cut.
    for (int i = 0; i <= M3UPlaylist::maximumEntries; ++i)
        lines += "a.mp3\n";
    int checks = 0;
    // The callback accepts every path, so /m need not exist. Its count shows that work stops at
    // the cap: the extra line is not even checked.
    const QList<QByteArray> kept = M3UPlaylist::entries(lines, "/m", false, [&](const QByteArray &) {
        ++checks;
        return true;
    });
    EXPECT_EQ(kept.size(), M3UPlaylist::maximumEntries);
    EXPECT_EQ(checks, M3UPlaylist::maximumEntries);
}

TEST_F(Playlists, BuildingThePlaylist)
{
    for (const char *name : {"a.mp3", "b.txt", "c.wav", "d.ogg"})
        file(name);
    // d.ogg is on disk but left out of this list, so its absence from the results shows that the
    // given paths are used, not the disk's.
    const QStringList folder = {path("a.mp3"), path("b.txt"), path("c.wav")};
    auto paths = [](const AudioPlaylist &p) {
        QStringList list;
        for (const AudioPlaylist::Entry &e : p.audioFiles())
            list << QFileInfo(e->filePath()).fileName();
        return list;
    };

    AudioPlaylist p = AudioPlaylist::build(path("c.wav"), folder);
    EXPECT_EQ(paths(p), (QStringList{"a.mp3", "c.wav"}));
    // With b.txt filtered out, c.wav moves from index 2 of the folder to index 1 of the songs.
    EXPECT_EQ(p.indexOf(p.audioFile()), 1);

    EXPECT_TRUE(AudioPlaylist::build(path("b.txt"), folder).audioFiles().isEmpty());
    EXPECT_FALSE(AudioPlaylist::build(path("b.txt"), folder).audioFile());

    p = AudioPlaylist::build(path("d.ogg"), std::nullopt);
    EXPECT_EQ(paths(p), QStringList{"d.ogg"});

    // Two entries of one path are two songs; the last one named is the current one.
    p = AudioPlaylist::build(path("a.mp3"), QStringList{path("a.mp3"), path("a.mp3")});
    ASSERT_EQ(p.audioFiles().size(), 2);
    // Both paths are equal, so this holds only because entries are compared by identity.
    EXPECT_NE(p.audioFiles()[0], p.audioFiles()[1]);
    EXPECT_EQ(p.indexOf(p.audioFile()), 1);

    // The first line decides: b.txt exists but is no song, and the playable a.mp3 after it does
    // not save the list.
    file("first-not-playable.m3u", "b.txt\na.mp3\n");
    EXPECT_TRUE(AudioPlaylist::build(path("first-not-playable.m3u"), folder).audioFiles().isEmpty());

    // A playlist that resolves to nothing stays as the list's single entry; the folder's songs do
    // not take its place.
    file("nothing.m3u", "missing.mp3\n");
    p = AudioPlaylist::build(path("nothing.m3u"), folder);
    EXPECT_EQ(paths(p), QStringList{"nothing.m3u"});

    // The playlist's lines set the order, here the reverse of the folder's, and the first of them
    // is current.
    file("list.m3u8", "c.wav\na.mp3\n");
    p = AudioPlaylist::build(path("list.m3u8"), folder);
    EXPECT_EQ(paths(p), (QStringList{"c.wav", "a.mp3"}));
    EXPECT_EQ(p.indexOf(p.audioFile()), 0);
}

TEST_F(Playlists, ShuffleKeepsSongsAndCurrentAndDependsOnTheSeed)
{
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        names << path(QString("%1.mp3").arg(i));
        file(QString("%1.mp3").arg(i));
    }
    AudioPlaylist p = AudioPlaylist::build(names[5], names);
    const auto first = p.audioFiles();
    const auto current = p.audioFile();
    // Fixed seeds make a run repeatable. Twelve songs have 479001600 orders, so two seeds are very
    // unlikely to give the same one.
    std::mt19937 one(1), two(2);
    p.setShuffleMode(true, one);
    const auto shuffledOne = p.audioFiles();
    EXPECT_TRUE(std::is_permutation(shuffledOne.begin(), shuffledOne.end(), first.begin(), first.end()));
    EXPECT_EQ(p.audioFile(), current);
    // Turning shuffle off brings back the order of the build, so the second shuffle starts where
    // the first did and differs only by its generator.
    p.setShuffleMode(false, one);
    EXPECT_EQ(p.audioFiles(), first);
    p.setShuffleMode(true, two);
    EXPECT_NE(p.audioFiles(), shuffledOne);

    AudioPlaylist single = AudioPlaylist::build(names[0], std::nullopt);
    single.setShuffleMode(true, one);
    EXPECT_EQ(single.audioFiles().size(), 1);
}

TEST(RepeatModes, WordsAndUnknownWords)
{
    // Going from mode to word and back would fail if two modes shared a word.
    for (quint32 m = 0; m < 4; ++m)
        EXPECT_EQ(
            AudioPlaylist::repeatModeForWord(AudioPlaylist::wordForRepeatMode(AudioPlaylist::RepeatMode(m))),
            m);
    EXPECT_EQ(AudioPlaylist::wordForRepeatMode(AudioPlaylist::PlayListRepeat), "PlayListRepeat");
    // A word that names no mode falls back to Song.
    EXPECT_EQ(AudioPlaylist::repeatModeForWord("Shuffle"), AudioPlaylist::Song);
}
