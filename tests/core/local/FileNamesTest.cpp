// Names that are not UTF-8: "bad\xff.txt" shows as "bad\uFFFD.txt", the same text as the
// name of the file "bad\xEF\xBF\xBD.txt" beside it. Each must still be listed, entered,
// copied, moved, trashed and deleted as itself, the other left alone; find(1) tells the
// bytes on disk.
#include "LocalStoreFixture.h"

#include "core/helpers/URLOperations.h"
#include "local/LocalFileOperations.h"
#include "platform/foundation/StandardFolders.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// The hex escape ends at the dot, so this is "bad", one byte 0xFF and ".txt". 0xFF occurs nowhere
// in valid UTF-8, so the name does not survive a trip through QString: it comes back as the bytes
// of the name below.
const QByteArray kRaw("bad\xff.txt");
const QByteArray kReplacement("bad\xEF\xBF\xBD.txt");
const QByteArray kRawDir("dir\xff");
const QByteArray kReplacementDir("dir\xEF\xBF\xBD");

// Sets up both look-alike pairs in the folder w and reaches them by their bytes through system
// calls. A text path could name just the U+FFFD one of each pair.
class LocalFileNames : public LocalStoreFixture
{
protected:
    void SetUp() override
    {
        LocalStoreFixture::SetUp();
        // open() and mkdir() make no parent folders, so w must exist before the entries are put in
        // it.
        QDir().mkpath(path("w"));
        put("w/" + kRaw, "raw");
        put("w/" + kReplacement, "replacement");
        ASSERT_EQ(::mkdir(bytes("w/" + kRawDir).constData(), 0755), 0);
        ASSERT_EQ(::mkdir(bytes("w/" + kReplacementDir).constData(), 0755), 0);
        // The inner names differ, so a listing that entered the wrong look-alike folder shows it.
        put("w/" + kRawDir + "/in-raw", "r");
        put("w/" + kReplacementDir + "/in-replacement", "p");
    }

    void TearDown() override
    {
        // The store goes first, while the folder it lists is still there.
        m_store.reset();
        // QTemporaryDir reads names as text and cannot remove these.
        LocalFileOperations::removeItem(QFile::encodeName(StandardFolders::trashPath()));
        LocalFileOperations::removeItem(QFile::encodeName(root()));
        LocalStoreFixture::TearDown();
    }

    // Passes just the root through encodeName() and appends the rest untouched, so a byte such as
    // 0xFF in relative reaches the system call as it is.
    QByteArray bytes(const QByteArray &relative) const { return QFile::encodeName(root()) + '/' + relative; }
    void put(const QByteArray &relative, const QByteArray &data)
    {
        // An existing file is emptied and written anew. A failed ASSERT here leaves put() alone;
        // the calling test goes on.
        const int fd = ::open(bytes(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
    }
    // Reads at most 64 bytes, enough for the short texts used here. A file that cannot be opened
    // answers "<missing>", which a test can compare like any other content.
    QByteArray content(const QByteArray &absolute) const
    {
        QByteArray data(64, 0);
        const int fd = ::open(absolute.constData(), O_RDONLY);
        if (fd < 0)
            return "<missing>";
        const ssize_t n = ::read(fd, data.data(), size_t(data.size()));
        ::close(fd);
        return data.left(n);
    }

    // The entries below a folder as find(1) prints them (%P, the bytes of the relative path).
    static QList<QByteArray> found(const QString &folder)
    {
        QByteArray out;
        EXPECT_EQ(runTool("find", {folder, "-mindepth", "1", "-printf", "%P\\n"}, &out), 0);
        // The output ends in a newline, so split() leaves an empty last piece, dropped on the next
        // line. Sorting follows because find prints in the folder's own order.
        QList<QByteArray> names = out.split('\n');
        names.removeAll(QByteArray());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The names directly inside w/folder (w itself for an empty folder), by find(1).
    QList<QByteArray> below(const QByteArray &folder) const
    {
        // The slash belongs to the prefix: for "dir\xff" the entry "dir\xff/in-raw" gives
        // "in-raw", while the folder's own entry does not match. With an empty prefix the entries
        // holding a slash drop out, which leaves the names directly in w.
        const QByteArray prefix = folder.isEmpty() ? QByteArray() : folder + '/';
        QList<QByteArray> names;
        for (const QByteArray &entry : found(path("w")))
            if (entry.startsWith(prefix) && !entry.mid(prefix.size()).contains('/'))
                names << entry.mid(prefix.size());
        return names;
    }
    // Takes the names from the URLs, since fileName is the same text for both of a pair. Sorted by
    // bytes like found(), so the two lists compare directly.
    static QList<QByteArray> namesOf(const QList<FileInfoPtr> &records)
    {
        QList<QByteArray> names;
        for (const FileInfoPtr &r : records)
            names << URLOperations::lastPathComponentBytes(r->fileURL);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Lists a folder URL as a browser tab does and answers the records.
    QList<FileInfoPtr> list(const QUrl &folder)
    {
        // The previous store is destroyed here; records a test still holds are shared pointers and
        // stay valid.
        m_store = std::make_unique<FileHandlerLocal>(folder);
        m_store->setDelegate(&delegate);
        // An end of listing reported earlier would satisfy the wait below at once, before the new
        // records are in.
        delegate.calls.clear();
        m_store->loadDirectoryURL(folder);
        EXPECT_TRUE(waitFor([this] { return delegate.calls.contains("sortFilesAndUpdateTable"); }));
        delegate.calls.clear();
        return m_store->files();
    }
    // Lists w afresh on each call and picks the record by its bytes. Without a match the test
    // fails but gets an empty record, so callers can dereference the answer; the name is reported
    // in hex as its bytes may be no text.
    FileInfoPtr record(const QByteArray &name)
    {
        for (const FileInfoPtr &r : list(folderURL("w")))
            if (URLOperations::lastPathComponentBytes(r->fileURL) == name)
                return r;
        ADD_FAILURE() << "no record for " << name.toHex().constData();
        return std::make_shared<fileInfo>();
    }
    // Runs a whole paste: URL on the pasteboard, action set, processing started, then waiting
    // until the work is over. intoRelative may climb out of the root with "..".
    void paste(const QUrl &source, quint32 action, const QString &intoRelative)
    {
        QDir().mkpath(path(intoRelative));
        auto store = makeStore(intoRelative);
        pasteboard.setURLs({source});
        store->setFileAction(action);
        store->processFilesWithTargetURL(folderURL(intoRelative));
        settle(*store);
        // More work can start after the first settle(). Each round waits briefly for it and
        // settles again; the loop ends at the first quiet wait, or after five rounds.
        for (int i = 0; i < 5 && waitFor([&store] { return store->hasRunningWork(); }, 50); ++i)
            settle(*store);
    }
    void remove(const QUrl &url)
    {
        auto store = makeStore("w");
        store->deleteURLs({url});
        settle(*store);
    }

    std::unique_ptr<FileHandlerLocal> m_store;
};

} // namespace

TEST_F(LocalFileNames, ListedAsTheBytesOnDisk)
{
    const QList<FileInfoPtr> records = list(folderURL("w"));
    EXPECT_EQ(namesOf(records), below(""));
    // Pins the order and the count, so the check above cannot pass on two equally wrong lists.
    // 0xEF sorts before 0xFF, hence the replacement names come first in each pair.
    EXPECT_EQ(namesOf(records), QList<QByteArray>({kReplacement, kRaw, kReplacementDir, kRawDir}));

    // Shown with U+FFFD: both files look alike, but their URLs and paths are their own.
    const FileInfoPtr raw = record(kRaw), replacement = record(kReplacement);
    EXPECT_EQ(raw->fileName, QString::fromUtf8("bad\uFFFD.txt"));
    EXPECT_EQ(replacement->fileName, raw->fileName);
    EXPECT_NE(raw->fileURL, replacement->fileURL);
    EXPECT_EQ(URLOperations::localPathBytes(raw->fileURL), bytes("w/" + kRaw));
    EXPECT_EQ(URLOperations::localPathBytes(replacement->fileURL), bytes("w/" + kReplacement));
    EXPECT_EQ(FileHandlerLocal::localFileInfoForURL(raw->fileURL)->fileURL, raw->fileURL);
    // The sizes tell which file was looked up: "raw" has 3 bytes, "replacement" has 11.
    EXPECT_EQ(FileHandlerLocal::localFileInfoForURL(raw->fileURL)->fileSize, 3u);
    EXPECT_EQ(FileHandlerLocal::localFileInfoForURL(replacement->fileURL)->fileSize, 11u);
    EXPECT_TRUE(URLOperations::fileExists(raw->fileURL));
    EXPECT_TRUE(URLOperations::fileIsDir(record(kRawDir)->fileURL));
}

TEST_F(LocalFileNames, EachFolderIsEnteredAsItself)
{
    for (const QByteArray &name : {kRawDir, kReplacementDir}) {
        SCOPED_TRACE(name.toHex().constData());
        const QList<QByteArray> inside = below(name);
        // Guards the next check, which two empty lists would pass.
        EXPECT_EQ(inside.size(), 1);
        EXPECT_EQ(namesOf(list(record(name)->fileURL)), inside);
    }
}

TEST_F(LocalFileNames, CopiedAndMovedAsThemselves)
{
    for (const QByteArray &name : {kRaw, kReplacement, kRawDir}) {
        SCOPED_TRACE(name.toHex().constData());
        // Clears the previous round's copy, which would otherwise show up in found() beside the
        // new one.
        LocalFileOperations::removeItem(bytes("copy"));
        paste(record(name)->fileURL, FileHandler::CopyAction, "copy");
        EXPECT_EQ(alerts->presented().size(), 0);
        // A folder sorts before what is in it, so first() is the pasted item itself. For the
        // folder two entries are expected: "dir\xff" and "dir\xff/in-raw".
        EXPECT_EQ(found(path("copy")).first(), name);
        EXPECT_EQ(found(path("copy")).size(), name == kRawDir ? 2 : 1);
        if (name != kRawDir) {
            EXPECT_EQ(content(bytes("copy/" + name)), content(bytes("w/" + name)));
        }
    }

    // Pasted into its own folder with "Rename": the free name keeps the bytes.
    alerts->answer(FileHandler::PasteExistsTag, 1);
    paste(record(kRaw)->fileURL, FileHandler::CopyAction, "w");
    EXPECT_EQ(content(bytes("w/bad\xff (1).txt")), "raw");
    EXPECT_EQ(content(bytes("w/" + kReplacement)), "replacement");
    // The move rounds below expect no alert at all, so the one answered here must not be counted.
    resetAlerts();

    // Moved across file systems (copy, compare, remove) and within one.
    const QString shm = QStringLiteral("/dev/shm");
    QDir().mkpath(path("moved"));
    for (const QString &into : {path("moved"), shm}) {
        QTemporaryDir target(into + "/names-XXXXXX");
        ASSERT_TRUE(target.isValid());
        // paste() takes paths relative to the root, so a target in /dev/shm becomes one beginning
        // with "..".
        const QString relative = QDir(root()).relativeFilePath(target.path());
        const QByteArray before = content(bytes("w/" + kReplacement));
        paste(record(kRawDir)->fileURL, FileHandler::MoveAction, relative);
        paste(record(kRaw)->fileURL, FileHandler::MoveAction, relative);
        EXPECT_EQ(alerts->presented().size(), 0);
        EXPECT_EQ(found(target.path()), QList<QByteArray>({kRaw, kRawDir, kRawDir + "/in-raw"}));
        EXPECT_EQ(content(QFile::encodeName(target.path()) + '/' + kRaw), "raw");
        EXPECT_EQ(content(bytes("w/" + kReplacement)), before);
        EXPECT_EQ(content(bytes("w/" + kReplacementDir + "/in-replacement")), "p");
        // Back again for the next round.
        const QUrl back = URLOperations::fileURLWithPathBytes(QFile::encodeName(target.path()) + '/' + kRaw);
        const QUrl backDir =
            URLOperations::fileURLWithPathBytes(QFile::encodeName(target.path()) + '/' + kRawDir);
        paste(back, FileHandler::MoveAction, "w");
        paste(backDir, FileHandler::MoveAction, "w");
        // Besides checking the way back, the target must be empty for QTemporaryDir to remove it
        // at the end of the round.
        EXPECT_EQ(found(target.path()), QList<QByteArray>());
    }
}

TEST_F(LocalFileNames, TrashedAndDeletedAsThemselves)
{
    const QByteArray trash = QFile::encodeName(StandardFolders::trashPath());
    for (const QByteArray &name : {kRaw, kRawDir}) {
        SCOPED_TRACE(name.toHex().constData());
        const QUrl url = record(name)->fileURL;
        remove(url);
        EXPECT_EQ(delegate.calls, QStringList({"removeFile " + url.toString()}));
        // The trash keeps an item under its full former path, so the place is the trash path
        // followed directly by bytes(). For the folder the file inside is read, which shows that
        // its content went along.
        EXPECT_EQ(content(trash + bytes("w/" + (name == kRaw ? name : name + "/in-raw"))),
                  name == kRaw ? "raw" : "r");
    }
    EXPECT_EQ(found(path("w")),
              QList<QByteArray>({kReplacement, kReplacementDir, kReplacementDir + "/in-replacement"}));

    // For good: the trash off, and an item inside the trash.
    prefs().useTrash = false;
    // Other content than the "raw" already in the trash: were this file trashed too, the check of
    // the trashed copy below could tell.
    put("w/" + kRaw, "raw again");
    remove(record(kRaw)->fileURL);
    remove(URLOperations::fileURLWithPathBytes(trash + bytes("w/" + kRawDir)));
    EXPECT_EQ(found(path("w")),
              QList<QByteArray>({kReplacement, kReplacementDir, kReplacementDir + "/in-replacement"}));
    EXPECT_EQ(content(trash + bytes("w/" + kRaw)), "raw");
    EXPECT_EQ(content(trash + bytes("w/" + kRawDir + "/in-raw")), "<missing>");
    // Now the look-alike goes, and the trashed raw file must still hold its content.
    remove(record(kReplacement)->fileURL);
    EXPECT_EQ(found(path("w")), QList<QByteArray>({kReplacementDir, kReplacementDir + "/in-replacement"}));
    EXPECT_EQ(content(trash + bytes("w/" + kRaw)), "raw");
}
