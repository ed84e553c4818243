// The cases of the store contract: listing with hidden names by preference, folder creation,
// rename, deleting a file and a tree (a linked outside folder survives), pasting a tree in and
// out (checked with diff), the name-clash answers both ways, and Cancel in the middle of a
// transfer both ways leaving no partial target.
#include "StoreContract.h"
#include "support/Guard.h"

#include "core/store/FileHandlerRegistry.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/secrets/SecretStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <unistd.h>

namespace zembo::test {

namespace {
// Not owning: the test parameters keep these stores alive. The list lies outside the fixture
// because gtest builds a new fixture for each test, while a started peer goes on running from one
// case to the next until the suite ends.
QList<StoreUnderContract *> startedStores;
ScratchHome *scratchHome = nullptr;
} // namespace

// gtest finds this through the namespace of the pointed-to type, so a failure shows the store's
// name where it would otherwise show the shared pointer.
void PrintTo(const StoreUnderContractPtr &store, std::ostream *os)
{
    *os << store->name();
}

// The result becomes part of the test's name, so a store's name() has to keep to letters, digits
// and underscores and differ from the others in its instantiation, as "OwnServerBasic" and
// "OwnServerDigest" do.
std::string storeContractName(const ::testing::TestParamInfo<StoreUnderContractPtr> &info)
{
    return info.param->name();
}

// Runs once before the first case of an instantiation, ahead of any start() call, so peers come up
// with the scratch home already in place.
void StoreContractTest::SetUpTestSuite()
{
    if (!scratchHome)
        scratchHome = new ScratchHome;
}

// Runs once after the last case. Peers stop first and the scratch home goes last, so that no peer
// is stopped after the home it was started under is gone.
void StoreContractTest::TearDownTestSuite()
{
    // as_const keeps the range loop from detaching the Qt list.
    for (StoreUnderContract *store : std::as_const(startedStores))
        store->stop();
    // Cleared so that a later instantiation in the same process does not stop these stores a
    // second time.
    startedStores.clear();
    delete scratchHome;
    // Back to null, since SetUpTestSuite() makes a new home only when it finds none.
    scratchHome = nullptr;
}

void StoreContractTest::SetUp()
{
    // Has to come before open(), whose prepare() may save a password. Each test has its own
    // fixture and so starts with an empty secret store.
    SecretStore::setShared(&m_secrets);
    // The cases read the disk to see whether a delete took place, so the preference is set here
    // and not left to its default.
    m_prefs.prefs().useTrash = false;
}

void StoreContractTest::TearDown()
{
    // m_secrets is destroyed with the fixture, and the shared pointer would dangle into the next
    // test.
    SecretStore::setShared(nullptr);
}

// Each case calls this first and returns at once on false. A missing tool is dealt with by
// requireTool(), a peer that does not start by the expectation below, so the callers report
// nothing themselves.
bool StoreContractTest::ready()
{
    if (!kind().requiredTool().isEmpty() && !requireTool(kind().requiredTool()))
        return false;
    // Noted before start(), so a peer that fails halfway through starting is still stopped at the
    // end. The check keeps one entry per store although each case comes through here.
    if (!startedStores.contains(&kind()))
        startedStores.append(&kind());
    // Called again for each case; start() leaves a running peer as it is and returns an empty
    // text.
    const QString error = kind().start();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return error.isEmpty();
}

// Makes a new handler on the folder, owned by the caller. All handlers of a test report to the
// same m_delegate, which is why list() and paste() clear its calls before they wait on them.
std::unique_ptr<FileHandler> StoreContractTest::open(const QString &relative)
{
    const QUrl url = kind().folderURL(relative);
    // The password and the trusted certificate must be in place before the handler makes its first
    // request.
    kind().prepare(url);
    auto store = FileHandlerRegistry::fileHandlerForURL(url);
    store->setDelegate(&m_delegate);
    return store;
}

// Loading ends in a delegate call, so this runs the event loop until that call is recorded. False
// means the wait ran out; the cases assert on the result because they go on to look up files by
// name.
bool StoreContractTest::list(FileHandler &store, const QUrl &url)
{
    // A call left from an earlier listing would end the wait below before the new files are in.
    m_delegate.calls.clear();
    store.loadDirectoryURL(url);
    if (!waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); }))
        return false;
    store.setupSectionsForFiles(store.files());
    return true;
}

void StoreContractTest::paste(FileHandler &store, const QList<QUrl> &sources, const QUrl &target,
                              quint32 action)
{
    // processFilesWithTargetURL() is given the target alone, so the sources and the action have to
    // be set before it.
    m_pasteboard.setFileURLs(sources);
    store.setFileAction(action);
    m_delegate.calls.clear();
    store.processFilesWithTargetURL(target);
    // Either call counts as the end of a run, because which one arrives depends on how the run
    // went.
    EXPECT_TRUE(waitFor([&] {
        return m_delegate.calls.contains("updateBrowsers") ||
               m_delegate.calls.contains("deselectAllAndUpdateBrowser");
    })) << m_delegate.calls.join('\n').toStdString();
    // The delegate can be told before the queue has drained. The result is not checked here; cases
    // that depend on an empty queue test it afterwards.
    waitFor([&] { return store.fileQueue().isEmpty(); });
    settleEvents();
}

// Serves pastes between this machine and the store. A paste within a remote store asks with the
// paste tag, which ServerSideClashAnswers names directly.
int StoreContractTest::clashTag(bool intoStore) const
{
    if (!kind().remote())
        return FileHandler::PasteExistsTag;
    return intoStore ? FileHandler::UploadExistsTag : FileHandler::DownloadExistsTag;
}

// Compares two trees with diff and records the differences as a failure itself, so a false result
// has already failed the test.
bool StoreContractTest::same(const QString &a, const QString &b) const
{
    // Links are compared as links; following them would compare what they point at, perhaps
    // outside both trees.
    QStringList arguments{"-r", "--no-dereference"};
    // The server's own files exist on its side only and would count as differences.
    for (const QString &name : kind().ownFileNames())
        arguments << "--exclude=" + name;
    QByteArray out;
    const bool equal = runTool("diff", arguments << a << b, &out) == 0;
    if (!equal)
        ADD_FAILURE() << out.toStdString();
    return equal;
}

namespace {

// Regular files below the folder whose names hold `name`, with their sizes.
QList<QPair<QString, qint64>> filesNamedLike(const QString &folder, const QString &name)
{
    QList<QPair<QString, qint64>> found;
    // A store without a cache gives an empty cacheRoot(), which has to mean no files and not
    // whatever folder Qt takes an empty path for.
    if (folder.isEmpty())
        return found;
    // Hidden files count because a work file may have a name starting with a dot. Links are left
    // out, so a size found here is that of a real file.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // An empty `name` is contained in every file name, so passing QString() collects all files
        // below the folder.
        if (info.fileName().contains(name))
            found.append({info.filePath(), info.size()});
    }
    return found;
}

} // namespace

// Lists the same folder under both values of the preference, with the expected names differing by
// ".hidden" alone.
TEST_P(StoreContractTest, ListsWithHiddenNamesByPreference)
{
    if (!ready())
        return;
    const QString base = QString("list-%1").arg(QString::fromStdString(kind().name()));
    writeFile(disk(base + "/visible.txt"), "v");
    writeFile(disk(base + "/.hidden"), "h");
    QDir().mkpath(disk(base + "/folder"));
    // Comes after the last write and before the store is opened, since the peer's account may
    // otherwise have no access to files the test made.
    kind().handOver();
    for (const bool showHidden : {false, true}) {
        m_prefs.prefs().showHiddenFiles = showHidden;
        // A new handler for each value, so nothing from the listing under the other value is
        // carried over.
        auto store = open(base);
        ASSERT_TRUE(list(*store, kind().folderURL(base)));
        QStringList names = namesOf(store->files());
        // Sorted because the server's order is not part of the contract. The dot sorts before
        // letters, which is why ".hidden" is prepended to the expected list.
        names.sort();
        QStringList expected = {"folder", "visible.txt"};
        if (showHidden)
            expected.prepend(".hidden");
        EXPECT_EQ(names, expected) << "showHidden " << showHidden;
        const FileInfoPtr folder = store->fileInfoForFileName("folder");
        // Asserted, because a missing entry would be a null pointer in the next line.
        ASSERT_TRUE(folder);
        EXPECT_TRUE(folder->isFolder);
        // The file holds the single byte "v".
        EXPECT_EQ(store->fileInfoForFileName("visible.txt")->fileSize, 1u);
    }
}

// Takes one folder through creation, rename and deletion, each checked on the disk. The operations
// finish later than the calls that start them, hence the waits.
TEST_P(StoreContractTest, CreatesRenamesAndDeletes)
{
    if (!ready() || !kind().writes())
        return;
    const QString base = QString("write-%1").arg(QString::fromStdString(kind().name()));
    writeFile(disk(base + "/old name.txt"), "o");
    writeFile(disk(base + "/tree/sub/deep.txt"), "d");
    writeFile(disk(base + "/tree/top.txt"), "t");
    // Lies outside the served root and is reached only through the link in "tree". A recursive
    // delete that followed the link would remove "precious".
    QTemporaryDir outside;
    writeFile(outside.path() + "/precious", "p");
    ::symlink(outside.path().toLocal8Bit().constData(), disk(base + "/tree/link").toLocal8Bit().constData());
    kind().handOver();
    auto store = open(base);
    const QUrl folder = kind().folderURL(base);
    ASSERT_TRUE(list(*store, folder));

    store->createDirectoryAtURLAttributes(FileHandler::urlByAppendingName(folder, "made here"), {});
    EXPECT_TRUE(waitFor([&] { return QFileInfo(disk(base + "/made here")).isDir(); }));

    // The action is state of the handler, set before the rename so that the old name goes away and
    // no copy is left.
    store->setFileAction(FileHandler::MoveAction);
    store->renameURLToURL(store->fileInfoForFileName("old name.txt")->fileURL,
                          FileHandler::urlByAppendingName(folder, "new name.txt"));
    // Both names are checked: a copy would leave the old one, a plain delete would bring no new
    // one.
    EXPECT_TRUE(waitFor([&] {
        return QFileInfo::exists(disk(base + "/new name.txt")) &&
               !QFileInfo::exists(disk(base + "/old name.txt"));
    }));

    // Listed again because the lookups below go by the handler's file list, which was loaded
    // before "new name.txt" existed.
    ASSERT_TRUE(list(*store, folder));
    store->deleteURLs(
        {store->fileInfoForFileName("new name.txt")->fileURL, store->fileInfoForFileName("tree")->fileURL});
    if (kind().refusesLinksOutside()) {
        // The server will not list the link: the delete ends with one alert, nothing lost.
        EXPECT_TRUE(waitFor([&] { return !m_alerts.presented().isEmpty(); }));
        // The alert may come up while entries are still queued, so the checks that follow wait for
        // the delete to end.
        EXPECT_TRUE(waitFor([&] { return store->deleteQueue().isEmpty(); }));
    } else {
        EXPECT_TRUE(waitFor([&] {
            return !QFileInfo::exists(disk(base + "/tree")) &&
                   !QFileInfo::exists(disk(base + "/new name.txt"));
        }));
    }
    // Holds in both branches: whether the server lists the link or not, the folder behind it keeps
    // its file.
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/precious"));
    // "made here" was not among the deleted URLs, so its survival shows that the delete kept to
    // what it was given.
    EXPECT_TRUE(QFileInfo(disk(base + "/made here")).isDir());
}

// Sends a tree to the store and fetches it back. Both results are compared with the local
// original, so an error in one direction cannot be hidden by the other.
TEST_P(StoreContractTest, PastesATreeInAndOut)
{
    if (!ready() || !kind().writes())
        return;
    const QString base = QString("paste-%1").arg(QString::fromStdString(kind().name()));
    QDir().mkpath(disk(base));
    kind().handOver();
    QTemporaryDir local;
    writeFile(local.path() + "/src/a.txt", "a");
    // 70000 bytes is more than 64 KiB (65536), so the content does not fit into a single block of
    // that size.
    writeFile(local.path() + "/src/inner/b.bin", QByteArray(70000, 'b'));
    auto store = open(base);
    const QUrl folder = kind().folderURL(base);
    ASSERT_TRUE(list(*store, folder));

    paste(*store, {QUrl::fromLocalFile(local.path() + "/src")}, folder, FileHandler::CopyAction);
    EXPECT_TRUE(same(local.path() + "/src", disk(base + "/src")));

    // "src" came with the paste, after the first listing, and can be looked up only in a new one.
    ASSERT_TRUE(list(*store, folder));
    QTemporaryDir down;
    paste(*store, {store->fileInfoForFileName("src")->fileURL}, QUrl::fromLocalFile(down.path()),
          FileHandler::CopyAction);
    EXPECT_TRUE(same(local.path() + "/src", down.path() + "/src"));
}

// Cut on a server that refuses to delete the source, pasted on this machine: the copy arrives,
// the source stays, and the run ends failed for that file with "could not be deleted" (a single
// file, and a file inside a folder, whose folder then stays too).
TEST_P(StoreContractTest, AMoveWhoseSourceTheServerKeepsFailsForThatFile)
{
    if (!ready() || !kind().writes())
        return;
    // `pasted` is the entry cut from the listing, `refused` the file whose delete the server turns
    // down, `placed` where the copy lands below the local target. In the second case the folder
    // "tree" is cut while only "tree/kept.txt" is refused.
    struct Case
    {
        QString pasted, refused, placed;
    };
    const QList<Case> cases{{"one.txt", "one.txt", "one.txt"}, {"tree", "tree/kept.txt", "tree/kept.txt"}};
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.pasted.toStdString());
        const QString base = QString("kept-%1-%2").arg(QString::fromStdString(kind().name())).arg(i);
        writeFile(disk(base + "/" + c.refused), "the source");
        kind().handOver();
        auto store = open(base);
        ASSERT_TRUE(list(*store, kind().folderURL(base)));
        // Set up after the listing, right before the move, so that it meets the move's own delete.
        // A store that cannot refuse leaves the test here without a failure.
        if (!kind().refuseDeleteOf(base + "/" + c.refused))
            return;
        QTemporaryDir down;
        // The presenter keeps its alerts for the whole test, so the second case counts from what
        // the first one left.
        const qsizetype before = m_alerts.presented().size();
        paste(*store, {store->fileInfoForFileName(c.pasted)->fileURL}, QUrl::fromLocalFile(down.path()),
              FileHandler::MoveAction);
        // paste() waits for the delegate and the queue, not for alerts, so the alert gets a wait
        // of its own.
        ASSERT_TRUE(waitFor([&] { return m_alerts.presented().size() > before; }, test::kGuardMs))
            << m_delegate.calls.join('\n').toStdString();
        // Gives a second alert the chance to turn up before exactly one is asserted.
        settleEvents();
        ASSERT_EQ(m_alerts.presented().size(), before + 1);
        // The message has the bare file name: for "tree/kept.txt" it reads "The file kept.txt
        // could not be deleted."
        EXPECT_EQ(m_alerts.presented().last().message,
                  QString("The file %1 could not be deleted.").arg(QFileInfo(c.refused).fileName()));
        // Copy and source both hold the bytes: the refused delete must not undo the copy, nor the
        // move lose the source.
        EXPECT_EQ(readFile(down.path() + "/" + c.placed), "the source");
        EXPECT_EQ(readFile(disk(base + "/" + c.refused)), "the source");
        EXPECT_TRUE(store->fileQueue().isEmpty());
        EXPECT_TRUE(!store->hud() || !store->hud()->isVisible());
    }
}

// Two names taken at the target, pasted in and out: Cancel changes nothing, Rename keeps both
// sides, Overwrite asks for each name, Overwrite all once for the run.
TEST_P(StoreContractTest, NameClashAnswersInAndOut)
{
    if (!ready() || !kind().writes())
        return;
    // `buttons` has one entry per question expected: 0 cancels, 1 renames, 2 overwrites, 3
    // overwrites all. Two names clash, so Rename and Overwrite are asked twice, while Cancel and
    // Overwrite all settle the run at the first question. `files` is the count at the target
    // afterwards: Rename gives 4, two old and two new.
    const struct
    {
        const char *answer;
        QList<int> buttons;
        bool replaced;
        int files;
    } cases[] = {
        {"Cancel", {0}, false, 2},
        {"Rename", {1, 1}, false, 4},
        {"Overwrite", {2, 2}, true, 2},
        {"OverwriteAll", {3}, true, 2},
    };
    for (const bool intoStore : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(intoStore ? "in, " : "out, ") + c.answer);
            // Peer and served folder outlast a single round, so each round has a folder of its
            // own, such as "clash-OwnServerBasic-Cancel-1" for the way in.
            const QString base =
                QString("clash-%1-%2-%3").arg(QString::fromStdString(kind().name()), c.answer).arg(intoStore);
            QTemporaryDir local;
            const QString storeSide = disk(base), localSide = local.path();
            // From here on the checks use `from` and `to` and hold for both directions.
            const QString from = intoStore ? localSide : storeSide, to = intoStore ? storeSide : localSide;
            for (const char *name : {"a.txt", "b.txt"}) {
                // The contents name their side and file, so a mix-up of the two files shows as
                // well as a wrong overwrite.
                writeFile(from + "/" + name, QByteArray("new ") + name);
                writeFile(to + "/" + name, QByteArray("old ") + name);
            }
            kind().handOver();
            auto store = open(base);
            const QUrl folder = kind().folderURL(base);
            ASSERT_TRUE(list(*store, folder));
            QList<QUrl> sources;
            for (const char *name : {"a.txt", "b.txt"})
                sources << (intoStore ? QUrl::fromLocalFile(localSide + "/" + name)
                                      : store->fileInfoForFileName(name)->fileURL);
            const int asked = m_alerts.presented().size();
            // Scripted before the paste, because the questions come up while paste() is still
            // waiting for the run.
            for (const int button : c.buttons)
                m_alerts.answer(clashTag(intoStore), button);
            paste(*store, sources, intoStore ? folder : QUrl::fromLocalFile(localSide),
                  FileHandler::CopyAction);

            // A question too many or too few fails here, even if the files happen to end up right.
            EXPECT_EQ(m_alerts.presented().size() - asked, c.buttons.size());
            for (const int tag : m_alerts.presentedTags().mid(asked))
                EXPECT_EQ(tag, clashTag(intoStore));
            // After Rename the original names must still hold the old bytes; the new ones are
            // looked for under the other names below.
            for (const char *name : {"a.txt", "b.txt"})
                EXPECT_EQ(readFile(to + "/" + name), QByteArray(c.replaced ? "new " : "old ") + name) << name;
            const QStringList present = QDir(to).entryList(QDir::Files | QDir::Hidden);
            // Hidden files are counted too, so a work file left at the target breaks the expected
            // number.
            EXPECT_EQ(present.size(), c.files) << present.join(", ").toStdString();
            if (c.files == 4) {
                QByteArrayList contents;
                // Looks for the contents, not the names; which name is picked is pinned by
                // RenameWhenTheNextNameIsTaken.
                for (const QString &name : present)
                    contents << readFile(to + "/" + name);
                EXPECT_TRUE(contents.contains("new a.txt") && contents.contains("new b.txt"));
            }
            EXPECT_TRUE(store->fileQueue().isEmpty());
            if (c.buttons == QList<int>{3}) {
                // Overwrite all lasted for that run only: the next one asks again.
                const int before = m_alerts.presented().size();
                // Cancel at the first of the two clashes ends this run, so one answer is enough
                // and one more alert is expected.
                m_alerts.answer(clashTag(intoStore), 0);
                paste(*store, sources, intoStore ? folder : QUrl::fromLocalFile(localSide),
                      FileHandler::CopyAction);
                EXPECT_EQ(m_alerts.presented().size(), before + 1);
            }
        }
    }
}

// Rename when the next name is taken too: the file goes to the first name free at the target,
// and the files already there keep their bytes.
TEST_P(StoreContractTest, RenameWhenTheNextNameIsTaken)
{
    if (!ready() || !kind().writes())
        return;
    for (const bool intoStore : {true, false}) {
        SCOPED_TRACE(intoStore ? "in" : "out");
        const QString base =
            QString("rename-taken-%1-%2").arg(QString::fromStdString(kind().name())).arg(intoStore);
        QTemporaryDir local;
        const QString storeSide = disk(base), localSide = local.path();
        const QString from = intoStore ? localSide : storeSide, to = intoStore ? storeSide : localSide;
        writeFile(from + "/same.txt", "new");
        writeFile(to + "/same.txt", "old");
        // Takes the first name Rename would try, so the pasted file has to land on "same (2).txt".
        writeFile(to + "/same (1).txt", "old one");
        kind().handOver();
        auto store = open(base);
        const QUrl folder = kind().folderURL(base);
        ASSERT_TRUE(list(*store, folder));
        const QUrl source = intoStore ? QUrl::fromLocalFile(localSide + "/same.txt")
                                      : store->fileInfoForFileName("same.txt")->fileURL;
        const int asked = m_alerts.presented().size();
        // One answer only: the clash with "same (1).txt" has to be passed over without a second
        // question.
        m_alerts.answer(clashTag(intoStore), 1);
        paste(*store, {source}, intoStore ? folder : QUrl::fromLocalFile(localSide), FileHandler::CopyAction);

        EXPECT_EQ(m_alerts.presented().size() - asked, 1);
        EXPECT_EQ(readFile(to + "/same.txt"), "old");
        EXPECT_EQ(readFile(to + "/same (1).txt"), "old one");
        EXPECT_EQ(readFile(to + "/same (2).txt"), "new");
        QStringList present = QDir(to).entryList(QDir::Files | QDir::Hidden);
        present.sort();
        // The full list shows that no fourth file was left. The space sorts before the dot, so
        // "same.txt" comes last.
        EXPECT_EQ(present, QStringList({"same (1).txt", "same (2).txt", "same.txt"}));
        EXPECT_TRUE(store->fileQueue().isEmpty());
    }
}

// Cut from one folder of the server and pasted into another that holds the same two names:
// Cancel moves nothing, Rename moves each file under the next free name beside the one there,
// Overwrite replaces after each question, Overwrite all after the first.
TEST_P(StoreContractTest, ServerSideClashAnswers)
{
    // Only for remote stores, as both folders lie on the server.
    if (!ready() || !kind().writes() || !kind().remote())
        return;
    // `atTarget` is in sorted order to match the sorted listing; "m (1).txt" stands before "m.txt"
    // because a space sorts before a dot.
    const struct
    {
        const char *answer;
        QList<int> buttons;
        QStringList atTarget;
        bool replaced;
    } cases[] = {
        {"Cancel", {0}, {"m.txt", "n.txt"}, false},
        {"Rename", {1, 1}, {"m (1).txt", "m.txt", "n (1).txt", "n.txt"}, false},
        {"Overwrite", {2, 2}, {"m.txt", "n.txt"}, true},
        {"OverwriteAll", {3}, {"m.txt", "n.txt"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        const QString base =
            QString("server-clash-%1-%2").arg(QString::fromStdString(kind().name()), c.answer);
        for (const char *name : {"m.txt", "n.txt"}) {
            writeFile(disk(base + "/a/") + name, QByteArray("new ") + name);
            writeFile(disk(base + "/b/") + name, QByteArray("old ") + name);
        }
        kind().handOver();
        auto store = open(base + "/a");
        const QUrl from = kind().folderURL(base + "/a");
        ASSERT_TRUE(list(*store, from));
        const QList<QUrl> sources = {store->fileInfoForFileName("m.txt")->fileURL,
                                     store->fileInfoForFileName("n.txt")->fileURL};
        const int asked = m_alerts.presented().size();
        // Neither end is on this machine, so the question has the paste tag and not the upload or
        // download one.
        for (const int button : c.buttons)
            m_alerts.answer(FileHandler::PasteExistsTag, button);
        paste(*store, sources, kind().folderURL(base + "/b"), FileHandler::MoveAction);

        // Checks number and kind at once: for Rename the list has to be exactly two paste tags,
        // for Cancel one.
        EXPECT_EQ(m_alerts.presentedTags().mid(asked),
                  QList<int>(c.buttons.size(), FileHandler::PasteExistsTag));
        QStringList atTarget = QDir(disk(base + "/b")).entryList(QDir::Files);
        atTarget.sort();
        EXPECT_EQ(atTarget, c.atTarget);
        for (const char *name : {"m.txt", "n.txt"}) {
            // Cuts off ".txt", so "m.txt" gives "m" and the renamed file is looked for as "m
            // (1).txt".
            const QString stem = QString(name).chopped(4);
            EXPECT_EQ(readFile(disk(base + "/b/") + name), QByteArray(c.replaced ? "new " : "old ") + name);
            if (c.atTarget.size() == 4) {
                EXPECT_EQ(readFile(disk(base + "/b/") + stem + " (1).txt"), QByteArray("new ") + name);
            }
            // What was moved left its folder; what was not stays there.
            EXPECT_EQ(QFileInfo::exists(disk(base + "/a/") + name), c.buttons == QList<int>{0}) << name;
        }
        EXPECT_TRUE(store->fileQueue().isEmpty());
    }
}

// A large file pasted in and out, cancelled once its bytes move: the target folder holds no
// part of it afterwards (a copy that finished before the Cancel is whole).
TEST_P(StoreContractTest, CancelMidTransferLeavesNoPartialTarget)
{
    if (!ready() || !kind().writes())
        return;
    // 256 MiB, 268435456 bytes, so that the transfer is likely to be still running when the Cancel
    // comes.
    constexpr qint64 kSize = 256LL << 20;
    for (const bool intoStore : {true, false}) {
        SCOPED_TRACE(intoStore ? "in" : "out");
        const QString base =
            QString("cancel-%1-%2").arg(QString::fromStdString(kind().name())).arg(intoStore);
        QTemporaryDir local;
        const QString storeSide = disk(base), localSide = local.path();
        const QString from = intoStore ? localSide : storeSide, to = intoStore ? storeSide : localSide;
        QDir().mkpath(to);
        QDir().mkpath(from);
        {
            // resize() sets the length without writing the content. The enclosing block closes the
            // file before it is handed over and read.
            QFile big(from + "/big.bin");
            ASSERT_TRUE(big.open(QIODevice::WriteOnly));
            ASSERT_TRUE(big.resize(kSize));
        }
        kind().handOver();
        auto store = open(base);
        const QUrl folder = kind().folderURL(base);
        ASSERT_TRUE(list(*store, folder));
        const QUrl source = intoStore ? QUrl::fromLocalFile(localSide + "/big.bin")
                                      : store->fileInfoForFileName("big.bin")->fileURL;
        // A cache copy another case or store left behind would look like bytes moving.
        for (const auto &file : filesNamedLike(kind().cacheRoot(), "big.bin"))
            QFile::remove(file.first);
        // The steps of paste() without its waiting: paste() returns only after the run, too late
        // to cancel it.
        m_pasteboard.setFileURLs({source});
        store->setFileAction(FileHandler::CopyAction);
        m_delegate.calls.clear();
        store->processFilesWithTargetURL(intoStore ? folder : QUrl::fromLocalFile(localSide));
        // Files the server keeps beside what it serves (its property stores) are not targets.
        const auto ownFile = [&](const QString &path) {
            // The slashes on both sides match a folder of that name on the path, not a file whose
            // name merely contains it.
            for (const QString &name : kind().ownFileNames())
                if (path.contains("/" + name + "/"))
                    return true;
            return false;
        };
        // Bytes arrive: any file in the target folder (a server may take an upload in under a
        // name of its own) or the copy in the cache.
        const auto moving = [&] {
            for (const auto &file : filesNamedLike(to, QString()))
                if (file.second > 0 && !ownFile(file.first))
                    return true;
            for (const auto &file : filesNamedLike(kind().cacheRoot(), "big.bin"))
                if (file.second > 0)
                    return true;
            return false;
        };
        // Cancelling before any byte has arrived would pass without testing anything, so the case
        // stops here if none is seen.
        ASSERT_TRUE(waitFor(moving));
        store->hudGotCancelled(nullptr);
        // Holds when nothing is there or only the complete file: "big.bin" at full size passes,
        // "big.bin" at 100 MiB fails, and so does a longer name containing "big.bin" at any size.
        const auto noPartialTarget = [&] {
            for (const auto &file : filesNamedLike(to, "big.bin"))
                if (!ownFile(file.first) &&
                    (file.second != kSize || QFileInfo(file.first).fileName() != "big.bin"))
                    return false;
            return true;
        };
        // A server notices the dropped upload and lets go of its target in its own time: long
        // on a busy machine.
        EXPECT_TRUE(waitFor(noPartialTarget)) << [&] {
            // Runs only when the expectation fails, and then lists the leftovers with their sizes.
            QStringList shown;
            for (const auto &file : filesNamedLike(to, "big.bin"))
                shown << QString("%1 (%2)").arg(file.first).arg(file.second);
            return shown.join(", ").toStdString();
        }();
        EXPECT_TRUE(waitFor([&] { return store->fileQueue().isEmpty(); }));
        settleEvents();
        // Asked again once the queue is empty and late events have run, since the wait above could
        // have been met before a last write reached the target.
        EXPECT_TRUE(noPartialTarget());
    }
}

} // namespace zembo::test
