/*
 * Builds folders with ordinary and unusual entries, lists them through FileHandlerLocal and holds
 * the records against find(1), df(1) or fixed values. Listings run on a worker: a test sets the
 * preferences, starts the load and waits until the delegate records "sortFilesAndUpdateTable", and
 * then reads files(). The calls the delegate records are shared by the stores of a test, so they
 * are cleared between steps that check them. Other tests ask for single records directly, search a
 * hierarchy, or overlap and abandon listings to see which results are delivered.
 */
#include "LocalStoreFixture.h"

#include "platform/foundation/StandardFolders.h"
#include "store/FileHandlerRegistry.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// Adds the mixed set of entries and the comparison with find to the common fixture. It owns the
// socket's descriptor, so that TearDown() closes it even when an ASSERT ends makeFixture() early.
class LocalListing : public LocalStoreFixture
{
protected:
    // Hidden names, a dangling link, links to a folder and a file, a FIFO, a socket and a
    // large (sparse) file beside plain files and a folder.
    void makeFixture()
    {
        writeFile(path(".profile"), "p");
        writeFile(path("a"), "aaa");
        writeFile(path("b"), "bb");
        writeFile(path("dir/inner.txt"), "x");
        writeFile(path(".hidden-dir/x"), "x");
        // The link's text has 7 characters, which is the size its record must show, as there is no
        // target to measure.
        ASSERT_EQ(::symlink("nowhere", path("dangling").toLocal8Bit().constData()), 0);
        ASSERT_EQ(::symlink(path("dir").toLocal8Bit().constData(), path("dirlink").toLocal8Bit().constData()),
                  0);
        // A relative target is resolved from the link's own folder, so this leads to the "a"
        // written above whatever the current folder is.
        ASSERT_EQ(::symlink("a", path("alink").toLocal8Bit().constData()), 0);
        ASSERT_EQ(::mkfifo(path("fifo").toLocal8Bit().constData(), 0644), 0);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray sock = path("sock").toLocal8Bit();
        // Strictly less, so that a terminating zero fits behind the path; addr was zeroed when
        // declared, so copying the characters is enough.
        ASSERT_LT(size_t(sock.size()), sizeof(addr.sun_path));
        std::memcpy(addr.sun_path, sock.constData(), size_t(sock.size()));
        ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        QFile big(path("big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // resize() sets the length without writing data. A size cut to 32 bits would come out as 1
        // GiB instead of 5.
        ASSERT_TRUE(big.resize(qint64(5) << 30)); // 5 GiB, beyond 32 bits
    }
    void TearDown() override
    {
        // -1 stands for no socket, as in the tests that do not call makeFixture().
        if (m_socket >= 0)
            ::close(m_socket);
        LocalStoreFixture::TearDown();
    }
    void expectListingMatchesFind();
    // Descriptor of the bound socket, or -1 while there is none.
    int m_socket = -1;
};

} // namespace

// Names, kinds and sizes of the worker's listing against find(1): %s is the entry's own
// size, %Y the kind of what a link leads to.
// The listing, with and without hidden names, holds what `find` sees: names, sizes, folders.
void LocalListing::expectListingMatchesFind()
{
    // Each round turns both sides into lines of name, size and kind, brings find's lines to the
    // form of the records and compares them sorted. An entry lost, doubled or given another's size
    // makes the lists differ.
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden names shown" : "hidden names left out");
        // Set before makeStore(), whose listing is the one compared.
        prefs().showHiddenFiles = hidden;
        auto store = makeStore();
        QByteArray out;
        QStringList args{root(), "-mindepth", "1", "-maxdepth", "1"};
        if (!hidden)
            args << "-not"
                 << "-name"
                 << ".*";
        // find evaluates from left to right, so the printing has to follow the name test; put
        // before it, hidden names would be printed as well.
        args << "-printf"
             << "%f %s %Y\\n";
        ASSERT_EQ(runTool("find", args, &out), 0);
        QStringList expected = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        QStringList listed;
        for (const FileInfoPtr &f : store->files()) {
            listed
                << QStringLiteral("%1 %2 %3").arg(f->fileName).arg(f->fileSize).arg(f->isFolder ? "d" : "?");
            // Path and URL must belong to the same entry as the name, which the comparison with
            // find does not cover.
            EXPECT_EQ(f->filePath, path(f->fileName));
            EXPECT_EQ(f->fileURL, url(f->fileName));
            EXPECT_EQ(f->isFolder, f->fileType == "folder/folder");
        }
        // A folder record carries no size.
        for (QString &line : expected) {
            // Names may hold spaces, so the fields are counted from the end. "entry 5 5 f" becomes
            // "entry 5 5 ?", and "dir 4096 d" becomes "dir 0 d". A link to a folder has kind "d"
            // too and so gets size 0.
            QStringList words = line.split(' ');
            if (words.last() == "d")
                words[words.size() - 2] = "0";
            else
                words.last() = "?";
            line = words.join(' ');
        }
        // Neither side promises an order, so both are sorted first.
        expected.sort();
        listed.sort();
        EXPECT_EQ(listed, expected);
    }
}

TEST_F(LocalListing, MatchesFindWithAndWithoutHiddenNames)
{
    makeFixture();
    expectListingMatchesFind();
}

// A large folder has its entries read by several threads: nothing lost, doubled or mixed up.
TEST_F(LocalListing, ALargeFolderMatchesFindToo)
{
    makeFixture();
    for (int i = 0; i < 20000; ++i) {
        QFile f(path(QStringLiteral("entry %1").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Neighbouring entries get different sizes, so records that swapped their data are
        // noticed: "entry 36" has 36 bytes, "entry 37" none.
        f.write(QByteArray(i % 37, 'x'));
    }
    // These begin with a dot and so count in just one of the two rounds.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(QDir().mkdir(path(QStringLiteral(".folder %1").arg(i))));
    expectListingMatchesFind();
}

TEST_F(LocalListing, RecordsAndSynchronousListing)
{
    makeFixture();
    auto store = makeStore();
    // contentOfURL() answers in the call itself, without the delegate, and must give the same
    // entries as the worker did.
    const auto content = store->contentOfURL(folderURL());
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(relativePaths(*content, root()), relativePaths(store->files(), root()));

    const FileInfoPtr big = FileHandlerLocal::localFileInfoForURL(url("big.bin"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->fileSize, quint64(5) << 30);
    EXPECT_FALSE(big->isFolder);
    const FileInfoPtr dangling = FileHandlerLocal::localFileInfoForURL(url("dangling"));
    ASSERT_TRUE(dangling) << "a dangling link is a file record";
    EXPECT_EQ(dangling->fileSize, quint64(std::strlen("nowhere")));
    // No record comes back for a missing entry, nor for a URL of another scheme.
    EXPECT_FALSE(FileHandlerLocal::localFileInfoForURL(url("missing")));
    EXPECT_FALSE(FileHandlerLocal::localFileInfoForURL(QUrl("ftp://host/a")));
    EXPECT_FALSE(store->contentOfURL(QUrl("ftp://host/")).has_value());

    // A missing folder answers an empty list, unlike the foreign scheme above, which answers no
    // value at all.
    const auto unreadable = store->localContentOfURL(url("missing-folder/"));
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_TRUE(unreadable->isEmpty());

    // The text stored in the link is returned although nothing exists there. For a plain file the
    // string is null, not merely empty.
    EXPECT_EQ(store->destinationOfSymbolicLinkAtPath(path("dangling")), "nowhere");
    EXPECT_TRUE(store->destinationOfSymbolicLinkAtPath(path("a")).isNull());
    EXPECT_EQ(store->cacheFilePath(url("a")), "");
}

// Folder records, listed, made one by one or found by a hierarchy search, have no size and no
// date; file records have both.
TEST_F(LocalListing, FolderRecordsHaveNoSizeOrDate)
{
    ASSERT_TRUE(QDir().mkpath(path("tree/inner")));
    writeFile(path("tree/inner/file.txt"), "12345");
    // A link to a folder counts as a folder, so its record must come without size and date as
    // well.
    ASSERT_EQ(::symlink("inner", QFile::encodeName(path("tree/link")).constData()), 0);
    auto store = makeStore("tree");
    // Gathers records from the three ways of making them, so that one loop can check them all.
    QList<FileInfoPtr> records = store->files();
    records << FileHandlerLocal::localDirInfoForURL(url("tree/inner"))
            << FileHandlerLocal::localFileInfoForURL(url("tree/inner/file.txt"));
    // The text "i" occurs in "inner", "link" and "file.txt", so the search can meet folders and a
    // file.
    store->filterContentForSearchTextScope("i", "Hierarchy");
    // The search runs in the background; its results are read once it is marked finished and no
    // work is left.
    ASSERT_TRUE(waitFor([&] { return store->currentSearchFinshed && !store->hasRunningWork(); }));
    settleEvents();
    const QList<FileInfoPtr> found = store->filteredFiles();
    // Without these two checks a search that found nothing would pass the loop below unnoticed.
    EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                            [](const FileInfoPtr &r) { return r->isFolder && r->fileName == "inner"; }));
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const FileInfoPtr &r) { return !r->isFolder; }));
    records << found;
    int folders = 0;
    for (const FileInfoPtr &r : records) {
        ASSERT_TRUE(r);
        SCOPED_TRACE(r->filePath.toStdString());
        if (r->isFolder) {
            ++folders;
            EXPECT_EQ(r->fileSize, 0u);
            EXPECT_FALSE(r->modificationDate.isValid());
        } else {
            // "12345" is the content of the one file in the tree, so every file record must show 5
            // bytes.
            EXPECT_EQ(r->fileSize, 5u);
            EXPECT_TRUE(r->modificationDate.isValid());
        }
    }
    // "inner" and "link" listed, "inner" made and found.
    EXPECT_GE(folders, 4);
}

TEST_F(LocalListing, ApplicationFoldersShowTheBundleName)
{
    const QString apps = StandardFolders::applicationsPath();
    auto bundle = [](const QString &folder, const QString &name, const QByteArray &plist) {
        writeFile(folder + "/" + name + "/Info.plist", plist);
    };
    // Holds both keys, to show that CFBundleDisplayName is preferred to CFBundleName.
    const QByteArray named = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleDisplayName</key><string>Shown Name</string>
<key>CFBundleName</key><string>Bundle Name</string></dict></plist>)";
    const QByteArray plain = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleName</key><string>Bundle Name</string></dict></plist>)";
    bundle(apps + "/One", "One.app", named);
    bundle(apps + "/Plain", "Plain.app", plain);
    // With two bundles in a folder neither name is taken; the folder keeps its own, even though
    // both bundles would show the same one.
    bundle(apps + "/Two", "A.app", named);
    bundle(apps + "/Two", "B.app", named);
    QDir().mkpath(apps + "/None");
    bundle(root() + "/Elsewhere", "One.app", named);

    struct Case
    {
        const char *folder;
        bool showAppNames;
        const char *display;
    };
    const Case cases[] = {
        {"One", true, "Shown Name"}, {"Plain", true, "Bundle Name"}, {"Two", true, "Two"},
        {"None", true, "None"},      {"One", false, "One"},
    };
    for (const Case &c : cases) {
        prefs().showAppNames = c.showAppNames;
        const auto info =
            FileHandlerLocal::localDirInfoForURL(QUrl::fromLocalFile(apps + "/" + c.folder), prefs());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->displayName, c.display) << c.folder;
        // Just the display name changes; fileName stays the name on disk.
        EXPECT_EQ(info->fileName, c.folder);
    }
    // The last case switched this off, and what follows needs it on.
    prefs().showAppNames = true;
    const auto elsewhere = FileHandlerLocal::localDirInfoForURL(url("Elsewhere"), prefs());
    EXPECT_EQ(elsewhere->displayName, "Elsewhere") << "only folders in the applications folder";
    // The limit to the applications folder lies in localDirInfoForURL(); appDisplayNameAtPath()
    // reads the bundle wherever it is.
    EXPECT_EQ(FileHandlerLocal::appDisplayNameAtPath(root() + "/Elsewhere"), "Shown Name");

    // The worker's listing shows the same names.
    auto holder = std::make_unique<FileHandlerLocal>(QUrl::fromLocalFile(apps + "/"));
    // Set before loading, since the wait below depends on the delegate being told of the end.
    holder->setDelegate(&delegate);
    holder->loadDirectoryURL(QUrl::fromLocalFile(apps + "/"));
    ASSERT_TRUE(waitFor([this] { return delegate.calls.contains("sortFilesAndUpdateTable"); }));
    QStringList shown;
    for (const auto &f : holder->files())
        shown << f->displayName;
    shown.sort();
    EXPECT_EQ(shown, QStringList({"Bundle Name", "None", "Shown Name", "Two"}));
}

// The free space of the status line is the file system's space for ordinary users, the
// figure df prints as "avail".
TEST_F(LocalListing, StatusLineShowsCountAndFreeSpace)
{
    if (!requireTool("df"))
        return;
    writeFile(path("a"), "a");
    writeFile(path("b"), "b");
    auto store = makeStore();
    QByteArray out;
    ASSERT_EQ(runTool("df", {"--output=avail", "-B1", root()}, &out), 0);
    // df prints a heading first, so the figure is on the second line, in bytes because of -B1.
    // Without that line value(1) is empty and the number 0.
    const quint64 dfAvail =
        QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts).value(1).trimmed().toULongLong();
    const auto free = FileHandlerLocal::freeSpaceAtPath(QFile::encodeName(root()));
    ASSERT_TRUE(free.has_value());
    const quint64 slack = quint64(256) << 20; // other processes write meanwhile
    EXPECT_LE(*free, dfAvail + slack);
    // The slack is added on the left because dfAvail - slack would wrap around in unsigned
    // arithmetic on a disk with less than 256 MiB free.
    EXPECT_GE(*free + slack, dfAvail);

    store->updateTableFooter();
    ASSERT_EQ(delegate.calls.size(), 1);
    const QString status = delegate.calls.first();
    EXPECT_TRUE(status.startsWith("updateStatus 2 Files, ")) << status.toStdString();
    EXPECT_TRUE(status.endsWith(" free")) << status.toStdString();

    delegate.calls.clear();
    QFile::remove(path("b"));
    // A new store lists the folder again, so the count reflects the removal and the singular
    // "File" is used.
    store = makeStore();
    store->updateTableFooter();
    // value(0) gives an empty string if nothing was reported, so the check fails instead of
    // reading past the list.
    EXPECT_TRUE(delegate.calls.value(0).startsWith("updateStatus 1 File, "));

    delegate.calls.clear();
    // Nothing is loaded here, and for a URL that is not local the status ends after the count,
    // without free space.
    FileHandlerLocal remote(QUrl("ftp://host/"));
    remote.setDelegate(&delegate);
    remote.updateTableFooter();
    EXPECT_EQ(delegate.calls, QStringList({"updateStatus 0 Files"}));
}

TEST_F(LocalListing, RegisteredForFileURLs)
{
    FileHandlerLocal::registerForFileURLs();
    auto handler = FileHandlerRegistry::fileHandlerForURL(folderURL());
    EXPECT_TRUE(dynamic_cast<FileHandlerLocal *>(handler.get()));
    // The registry is shared by the whole process, so the entry would otherwise outlast this test.
    FileHandlerRegistry::unregisterScheme("file");
}

// A store destroyed while its listing runs does not wait for the worker; nothing is
// delivered late.
TEST_F(LocalListing, DestroyedWhileListing)
{
    // Enough files that the listing is likely to be still running when the store is destroyed.
    for (int i = 0; i < 3000; ++i)
        writeFile(path(QStringLiteral("f%1").arg(i)), "");
    auto store = std::make_unique<FileHandlerLocal>(folderURL());
    store->setDelegate(&delegate);
    store->loadDirectoryURL(folderURL());
    store.reset();
    // Gives anything still queued the chance to arrive; without it the check below would prove
    // little.
    settleEvents();
    EXPECT_FALSE(delegate.calls.contains("sortFilesAndUpdateTable"));
}

// Two listings of one store that overlap: the newer one wins, the older one's records are
// dropped and the end of the listing is reported once.
TEST_F(LocalListing, NewerListingWins)
{
    // The older listing has far more to read, so the newer one may well finish first and the old
    // records come in after it.
    for (int i = 0; i < 2000; ++i)
        writeFile(path(QStringLiteral("old/f%1").arg(i)), "");
    writeFile(path("new/only"), "");
    auto store = std::make_unique<FileHandlerLocal>(folderURL("old"));
    store->setDelegate(&delegate);
    store->loadDirectoryURL(folderURL("old"));
    store->loadDirectoryURL(folderURL("new"));
    ASSERT_TRUE(settle(*store));
    // Two loads were started, but just one end may be reported, and the records and the folder URL
    // must both be those of the second.
    EXPECT_EQ(delegate.calls.count("sortFilesAndUpdateTable"), 1);
    EXPECT_EQ(relativePaths(store->files(), root()), QStringList{"new/only"});
    EXPECT_EQ(store->directoryURL(), folderURL("new"));
}
