// Packing the selection into a zip from the browser, checked with unzip -Z1.

#include "app/browser/FileBrowserView.h"
#include "app/browser/FileBrowserViewDelegate.h"
#include "app/browser/FileCell.h"
#include "core/archive/ZipUtilities.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "support/Guard.h"
#include "support/ScratchUser.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {
namespace {

// Counts the browser's reports of a finished update. The tests wait for a count above 0 together
// with !isUpdating(), because the latter alone is also true before a listing has begun.
class CountingDelegate : public FileBrowserViewDelegate
{
public:
    int updates = 0;
    void updatedBrowser(FileBrowserView *) override { ++updates; }
};

// Writes the path into the file, so two files made here never hold the same bytes.
void touch(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("contents of " + path.toUtf8());
}

// The name "[1].txt" is also a wildcard pattern that matches "1.txt". Both files exist and just
// the first is selected, so an archive that also holds "1.txt" would show that the name was taken
// as a pattern.
TEST(FileBrowserViewCompression, PacksTheSelectionIntoANamedZip)
{
    if (!test::requireTool(QStringLiteral("unzip")) || !test::requireTool(QStringLiteral("zip")))
        return;
    test::ScratchHome home;
    FileHandlerLocal::registerForFileURLs();
    ScriptedAlertPresenter alerts;
    // The presenter is shared by the whole process and this one lives on the stack, so the
    // previous one is kept and put back at the end.
    AlertPresenter *saved = AlertPresenter::setShared(&alerts);
    const QString root = home.path() + QStringLiteral("/tree");
    QDir().mkpath(root + QStringLiteral("/sub"));
    touch(root + QStringLiteral("/[1].txt"));
    touch(root + QStringLiteral("/1.txt"));
    touch(root + QStringLiteral("/sub/b.txt"));
    FileBrowserView browser(QRect(0, 0, 480, 700), nullptr);
    CountingDelegate delegate;
    browser.setDelegate(&delegate);
    browser.show();
    browser.initializeWithURL(QUrl::fromLocalFile(root + u'/'));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return delegate.updates > 0 && !browser.isUpdating(); }, test::kGuardMs));
    browser.setEditing(true, false);
    TableView *table = browser.browserTableView();
    for (const IndexPath &p : table->indexPathsForVisibleRows()) {
        auto *cell = qobject_cast<FileCell *>(table->cellForRowAtIndexPath(p));
        if (cell && (cell->fileView()->fileName() == u"[1].txt" || cell->fileView()->fileName() == u"sub"))
            browser.tableViewDidSelectRowAtIndexPath(table, p);
    }
    ASSERT_EQ(browser.selectionCount(), 2);
    // The answer is scripted before the action that raises the prompt: button 1, with "Archive" as
    // the text typed. The name has no extension, and the file expected below is Archive.zip.
    alerts.answer(FileBrowserView::kCompressAlertTag, 1, {QStringLiteral("Archive")});
    browser.compressAction();
    const QString archive = root + QStringLiteral("/Archive.zip");
    // The archive can exist while zip is still writing it, so the wait also asks for the cleared
    // selection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(archive) && browser.selectionCount() == 0; },
                                test::kGuardMs));
    const AlertRequest &prompt = alerts.presented().first();
    EXPECT_EQ(prompt.title, QStringLiteral("Create ZIP File"));
    ASSERT_EQ(prompt.textFields.size(), 1);
    // The first selected entry in listing order (folders on top) names the archive.
    EXPECT_EQ(prompt.textFields.first().text, QStringLiteral("sub"));
    QByteArray out;
    ASSERT_EQ(test::runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}, &out), 0);
    QList<QByteArray> names = out.trimmed().split('\n');
    // Sorting makes the check independent of the order inside the archive. In byte order "[" comes
    // before "s", and "sub/", the folder's own entry, before "sub/b.txt".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QList<QByteArray>{"[1].txt", "sub/", "sub/b.txt"}));
    AlertPresenter::setShared(saved);
}

// Runs the pack against a script that never finishes by itself in the time allowed, so the archive
// is certain to be half written when Cancel is clicked.
TEST(FileBrowserViewCompression, CancelOnThePackOverlayStopsZipAndLeavesNoArchive)
{
    test::ScratchHome home;
    FileHandlerLocal::registerForFileURLs();
    ScriptedAlertPresenter alerts;
    AlertPresenter *saved = AlertPresenter::setShared(&alerts);
    const QString root = home.path() + QStringLiteral("/tree");
    QDir().mkpath(root);
    touch(root + QStringLiteral("/a.txt"));
    // A stand-in zip that writes the start of the archive, then waits to be stopped.
    const QString pidFile = home.path() + QStringLiteral("/zip.pid");
    const QString slowZip = home.path() + QStringLiteral("/zip");
    QFile script(slowZip);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script notes its process ID, writes two bytes to its fourth argument, which has to be
    // the archive path, and then becomes sleep. Because of exec the process ID stays the same, so
    // the noted number names the process that Cancel must end; without it sleep would be a
    // separate child.
    script.write(QStringLiteral("#!/bin/sh\necho $$ > '%1'\nprintf 'PK' > \"$4\"\nexec sleep 100\n")
                     .arg(pidFile)
                     .toUtf8());
    // Closed before it is run: the text must have reached the file, and Linux refuses to execute a
    // file that is open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString savedZip = ZipUtilities::zipPath();
    // zipPath() returns a reference, so this assignment redirects later packs in the process until
    // the saved path is put back.
    ZipUtilities::zipPath() = slowZip;

    FileBrowserView browser(QRect(0, 0, 480, 700), nullptr);
    CountingDelegate delegate;
    browser.setDelegate(&delegate);
    browser.show();
    browser.initializeWithURL(QUrl::fromLocalFile(root + u'/'));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return delegate.updates > 0 && !browser.isUpdating(); }, test::kGuardMs));
    browser.setEditing(true, false);
    TableView *table = browser.browserTableView();
    browser.tableViewDidSelectRowAtIndexPath(table, table->indexPathsForVisibleRows().first());
    ASSERT_EQ(browser.selectionCount(), 1);
    alerts.answer(FileBrowserView::kCompressAlertTag, 1, {QStringLiteral("Packed")});
    browser.compressAction();
    const QString archive = root + QStringLiteral("/Packed.zip");
    // The shell creates the pid file before echo fills it, hence the check on its size. Waiting
    // for the archive too matters because its absence after Cancel proves nothing unless it was
    // there before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(pidFile).size() > 0 && QFileInfo::exists(archive); },
                                test::kGuardMs));
    ASSERT_TRUE(browser.hud());
    EXPECT_TRUE(browser.hud()->allowsCancel());
    auto *cancel = browser.hud()->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->isVisible(); }, test::kGuardMs));
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t child = pid_t(pid.readAll().trimmed().toInt());
    // A failed conversion gives 0, and kill(0, 0) asks about the caller's own process group, which
    // would succeed for as long as the test runs.
    ASSERT_GT(child, 0);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Signal 0 sends nothing and just asks whether the process exists. An ended child that nobody
    // has waited for still counts as existing, so this also requires that it has been reaped.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(archive) && ::kill(child, 0) != 0; },
                                test::kGuardMs));
    // The overlay may be gone altogether or just hidden; either will do.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !browser.hud() || !browser.hud()->isVisible(); }, test::kGuardMs));
    // Only the name prompt: a cancelled run is no failure.
    EXPECT_EQ(alerts.presented().size(), 1);
    ZipUtilities::zipPath() = savedZip;
    AlertPresenter::setShared(saved);
}

// Run as root in a folder of another account, Pack left an archive of root's there. Now a new
// archive belongs to the folder's owner and group with the mode the umask leaves, and an
// archive packed into again keeps its owner, group and mode.
TEST(FileBrowserViewCompression, PackedArchiveBelongsToTheFoldersOwner)
{
    if (!test::requireTool(QStringLiteral("unzip")) || !test::requireTool(QStringLiteral("zip")))
        return;
    // Without a second account there is nobody to give the folder to, and the test ends before it
    // changes any shared state.
    const test::ScratchUser *user = test::ScratchUser::shared();
    if (!user)
        return;
    test::ScratchHome home;
    FileHandlerLocal::registerForFileURLs();
    ScriptedAlertPresenter alerts;
    AlertPresenter *saved = AlertPresenter::setShared(&alerts);
    QTemporaryDir dir{test::scratchTemplate()};
    // QTemporaryDir makes its folder with access for the owner alone. The other account has to
    // pass through it to reach its own folder below.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString root = dir.path() + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(root));
    touch(root + QStringLiteral("/a.txt"));
    touch(root + QStringLiteral("/b.txt"));
    // With -j the member is stored as "a.txt" and not under its full path, so it matches the name
    // the pack gives.
    ASSERT_EQ(test::runTool(QStringLiteral("zip"), {QStringLiteral("-jq"), root + QStringLiteral("/Old.zip"),
                                                    root + QStringLiteral("/a.txt")}),
              0);
    // 0600 differs from the 0640 a new file gets below, so a kept mode can be told from a fresh
    // one.
    ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/Old.zip")).constData(), 0600), 0);
    // The empty name stands for the folder itself. Ownership is handed over last, after the files
    // have been made.
    for (const char *name : {"", "/a.txt", "/b.txt", "/Old.zip"})
        ASSERT_EQ(::chown(QFile::encodeName(root + QLatin1String(name)).constData(), user->uid, user->gid),
                  0);
    // A file asked for with 0666 comes out as 0666 & ~027 = 0640, the mode expected for New.zip.
    // The umask belongs to the process and has to be put back.
    const mode_t umask = ::umask(027);
    // A guard, because a failing ASSERT returns from the middle of the test. It is declared after
    // the presenter, so it runs before that object is destroyed.
    const auto restore = qScopeGuard([umask, saved] {
        ::umask(umask);
        AlertPresenter::setShared(saved);
    });

    FileBrowserView browser(QRect(0, 0, 480, 700), nullptr);
    CountingDelegate delegate;
    browser.setDelegate(&delegate);
    browser.show();
    browser.initializeWithURL(QUrl::fromLocalFile(root + u'/'));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return delegate.updates > 0 && !browser.isUpdating(); }, test::kGuardMs));
    browser.setEditing(true, false);
    struct Case
    {
        const char *name;
        const char *selected;
        const char *archive;
        const char *expected; // what find prints for the archive
        QList<QByteArray> members;
    };
    const QByteArray owner = QByteArray::number(user->uid) + ' ' + QByteArray::number(user->gid);
    const Case cases[] = {
        {"a new archive", "b.txt", "New", "640 New.zip", {"b.txt"}},
        {"an archive of the account's packed into", "b.txt", "Old", "600 Old.zip", {"a.txt", "b.txt"}},
    };
    // The second case goes on in the same browser, still in editing mode, and depends on the first
    // having cleared its selection. By then New.zip has joined the listing, so the row is found by
    // name and not by position.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TableView *table = browser.browserTableView();
        for (const IndexPath &p : table->indexPathsForVisibleRows()) {
            auto *cell = qobject_cast<FileCell *>(table->cellForRowAtIndexPath(p));
            if (cell && cell->fileView()->fileName() == QLatin1String(c.selected))
                browser.tableViewDidSelectRowAtIndexPath(table, p);
        }
        ASSERT_EQ(browser.selectionCount(), 1);
        alerts.answer(FileBrowserView::kCompressAlertTag, 1, {QLatin1String(c.archive)});
        browser.compressAction();
        // The selection is cleared once the archive is written and the folder listed again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser.selectionCount() == 0 && !browser.isUpdating(); },
                                    test::kGuardMs));
        QByteArray out;
        // find prints owner, group, octal mode and name, for example "1001 1001 640 New.zip". It
        // expands the \n itself, which is why the backslash is escaped here.
        ASSERT_EQ(
            test::runTool(QStringLiteral("find"),
                          {root, QStringLiteral("-name"), QLatin1String(c.archive) + QStringLiteral(".zip"),
                           QStringLiteral("-printf"), QStringLiteral("%U %G %m %f\\n")},
                          &out),
            0);
        EXPECT_EQ(out.toStdString(), (owner + ' ' + c.expected + '\n').toStdString());
        ASSERT_EQ(test::runTool(QStringLiteral("unzip"),
                                {QStringLiteral("-Z1"),
                                 root + u'/' + QLatin1String(c.archive) + QStringLiteral(".zip")},
                                &out),
                  0);
        QList<QByteArray> names = out.trimmed().split('\n');
        std::sort(names.begin(), names.end());
        // For Old.zip the list holds a.txt as well, which shows that b.txt was added to the
        // archive and did not replace its contents.
        EXPECT_EQ(names, c.members);
    }
    // No error was shown: only the two name prompts.
    EXPECT_EQ(alerts.presented().size(), 2);
}

} // namespace
} // namespace zembo
