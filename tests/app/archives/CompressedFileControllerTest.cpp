// The archive browser on archives made by the real tools, with a scripted alert presenter.

#include "ArchiveFixture.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include "app/archives/CompressedFileController.h"
#include "app/archives/CompressedFileControllerDelegate.h"
#include "core/archive/SevenZipTool.h"
#include "platform/ui/AlertRequest.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace zembo::test {
namespace {

// Tells a finished extraction from other finished work: the count rises only through
// filesExtracted.
struct CountingDelegate : CompressedFileControllerDelegate
{
    int extracted = 0;
    void filesExtracted() override { ++extracted; }
};

// Gives each test its own scripted presenter in place of the shared one, so a test queues its
// answers by alert tag before it starts an action and reads the alerts shown afterwards.
class ArchiveBrowser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Done before the check that may skip the test, because TearDown runs after a skip as well
        // and puts m_saved back.
        m_saved = AlertPresenter::setShared(&m_alerts);
        if (!ArchiveFixture::shared().ready())
            GTEST_SKIP();
    }
    void TearDown() override { AlertPresenter::setShared(m_saved); }

    // A copy of a fixture archive alone in a fresh folder.
    QString copyOf(const QString &kind, const QString &name)
    {
        ArchiveFixture &f = ArchiveFixture::shared();
        const QString folder = f.freshFolder(QStringLiteral("browser"));
        const QString path = folder + u'/' + name;
        // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(QFile::copy(f.archive(kind), path));
        return path;
    }

    // Runs the event loop until the next workFinished. The spy is connected only here, so a signal
    // sent earlier is missed: call this directly after starting the work, with no event loop run
    // in between.
    static bool waitForWork(CompressedFileController &c)
    {
        QSignalSpy spy(&c, &CompressedFileController::workFinished);
        return spy.wait(kGuardMs);
    }

    ScriptedAlertPresenter m_alerts;
    // The presenter that was shared before the test, restored in TearDown.
    AlertPresenter *m_saved = nullptr;
};

TEST_F(ArchiveBrowser, ListsATreeAndExtractsEverythingBesideTheArchive)
{
    // The upper-case extension is deliberate: the file must still count as a zip, both for listing
    // and for Delete.
    const QString archive = copyOf(QStringLiteral("zip"), QStringLiteral("Docs.ZIP"));
    CompressedFileController c(archive);
    CountingDelegate delegate;
    c.setDelegate(&delegate);
    c.updateTableContents();
    ASSERT_TRUE(waitForWork(c));
    // Top level: the folder "sub" (its two members below it) first, then the files.
    const int rows = c.tableViewNumberOfRowsInSection(c.fileTableView(), 0);
    EXPECT_EQ(size_t(rows),
              ArchiveFixture::plainNames().size() - 1 + ArchiveFixture::hostileNames().size() + 2);
    // Nothing is checked yet, and Delete needs a selection even in a zip.
    EXPECT_FALSE(c.deleteItem()->isEnabled());
    // Checking the folder row checks every member below it.
    ASSERT_EQ(c.rowName(0), QStringLiteral("sub"));
    c.toggleRow(0);
    // The count is of members, not of rows: one checked folder row gives 2.
    EXPECT_EQ(c.selectionCount(), 2);
    EXPECT_TRUE(c.deleteItem()->isEnabled()) << "ARCHIVE.ZIP with zip content allows Delete";
    c.toggleRow(0);
    EXPECT_EQ(c.selectionCount(), 0);

    // Button 0 is the sheet's extract button. The answer is queued first because unpackAction
    // raises the sheet.
    m_alerts.answer(CompressedFileController::kUnpackSheetTag, 0);
    c.unpackAction();
    ASSERT_TRUE(waitForWork(c));
    // With nothing checked the sheet offers the whole archive; a single checked file changes the
    // title to "Extract File", as the password test shows.
    EXPECT_EQ(m_alerts.presented().last().destructiveButtonTitle, QStringLiteral("Extract All Files"));
    EXPECT_EQ(delegate.extracted, 1);
    QByteArray out;
    // Compares the extracted tree with the folder the archive was made from. Symbolic links are
    // compared as links and not followed, and the archive itself is left out because it lies in
    // the same folder. Exit code 0 means no difference.
    EXPECT_EQ(runTool(QStringLiteral("diff"),
                      {QStringLiteral("-r"), QStringLiteral("--no-dereference"),
                       QStringLiteral("--exclude=Docs.ZIP"), ArchiveFixture::shared().source(),
                       QFileInfo(archive).absolutePath()},
                      &out),
              0)
        << out.constData();
}

TEST_F(ArchiveBrowser, RowNamesAreNotDrawnBlackOnBlack)
{
    const QString archive = copyOf(QStringLiteral("zip"), QStringLiteral("rows.zip"));
    CompressedFileController c(archive);
    // The controller is shown at a real size so that the table lays out rows and has a cell to
    // give.
    c.resize(414, 600);
    c.show();
    c.updateTableContents();
    ASSERT_TRUE(waitForWork(c));
    TableViewCell *cell = nullptr;
    // The condition also stores the cell, which is null until the table has made that row.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (cell = c.fileTableView()->cellForRowAtIndexPath(IndexPath{0, 1})) != nullptr;
        },
        test::kGuardMs));
    const QImage row = cell->grab().toImage();
    // The row's ground behind its name is not the screen's black.
    const QColor ground = row.pixelColor(row.width() / 2, 4);
    // Lightness runs from 0 to 255, so this asks for the brighter half. The sample is taken at
    // half the width, 4 pixels below the top edge.
    EXPECT_GT(ground.lightness(), 128) << ground.name().toStdString();
}

TEST_F(ArchiveBrowser, AsksThePasswordAgainUntilItIsRight)
{
    const QString archive = copyOf(QStringLiteral("zip-P"), QStringLiteral("secret.zip"));
    CompressedFileController c(archive);
    // The answers are used in the order they were queued, so the first prompt gets "wrong" and the
    // second "pw". Button 1 confirms the text.
    m_alerts.answer(CompressedFileController::kPasswordTag, 1, {QStringLiteral("wrong")});
    m_alerts.answer(CompressedFileController::kPasswordTag, 1, {QStringLiteral("pw")});
    // Connected before the listing starts, so that the signal cannot be missed.
    QSignalSpy listed(&c, &CompressedFileController::contentsChanged);
    c.updateTableContents();
    ASSERT_TRUE(listed.wait(test::kGuardMs));
    int prompts = 0;
    for (const AlertRequest &r : m_alerts.presented()) {
        if (r.tag == CompressedFileController::kPasswordTag) {
            ++prompts;
            ASSERT_EQ(r.textFields.size(), 1);
            // The typed password must be masked at each prompt, the repeated one included.
            EXPECT_TRUE(r.textFields.first().secure);
        }
    }
    // One prompt for each queued answer; a third would mean that the right password was not
    // accepted.
    EXPECT_EQ(prompts, 2);
    EXPECT_FALSE(c.files().empty());
    // Extraction uses the accepted password.
    c.toggleRow(c.tableViewNumberOfRowsInSection(c.fileTableView(), 0) - 1);
    m_alerts.answer(CompressedFileController::kUnpackSheetTag, 0);
    c.unpackAction();
    ASSERT_TRUE(waitForWork(c));
    EXPECT_EQ(m_alerts.presented().last().destructiveButtonTitle, QStringLiteral("Extract File"));
    // The archive and the one extracted file. Hidden files are counted too, so a leftover under a
    // dot name would be noticed.
    EXPECT_EQ(QDir(QFileInfo(archive).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A zip made by "zip -P" whose members have two passwords: the listing takes the first one;
// extracting the other member asks again, and each answer runs the extraction again (with the
// selection kept), not the listing, until the right password extracts it.
TEST_F(ArchiveBrowser, AWrongPasswordAtUnpackRetriesTheExtraction)
{
    const QString folder = ArchiveFixture::shared().freshFolder(QStringLiteral("retry"));
    const QString archive = folder + QStringLiteral("/two.zip");
    const QString work = folder + QStringLiteral("/work");
    QDir().mkpath(work);
    for (const char *name : {"a.txt", "b.txt"}) {
        QFile file(work + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each file names itself in its content, so the check at the end can tell which member was
        // extracted.
        file.write(QByteArray("content of ") + name);
    }
    QByteArray out;
    // In "sh -c" the argument after the script is $0, so the work folder is $1 and the archive $2.
    // The second zip call adds to the archive made by the first, which gives each member its own
    // password. The sources are removed afterwards.
    ASSERT_EQ(
        runTool(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("cd \"$1\" && zip -q -P one \"$2\" a.txt && zip -q -P two \"$2\" b.txt && "
                                "rm a.txt b.txt"),
                 QStringLiteral("sh"), work, archive},
                &out),
        0)
        << out.constData();
    CompressedFileController c(archive);
    CountingDelegate delegate;
    c.setDelegate(&delegate);
    // Only the password of the first member is queued for the listing.
    m_alerts.answer(CompressedFileController::kPasswordTag, 1, {QStringLiteral("one")});
    QSignalSpy listed(&c, &CompressedFileController::contentsChanged);
    c.updateTableContents();
    ASSERT_TRUE(listed.wait(test::kGuardMs));
    ASSERT_EQ(listed.count(), 1);
    int row = -1;
    // The row is looked up by name, so the test does not depend on the order of the files.
    for (int i = 0; i < c.tableViewNumberOfRowsInSection(c.fileTableView(), 0); ++i) {
        if (c.rowName(i) == u"b.txt")
            row = i;
    }
    ASSERT_GE(row, 0);
    c.toggleRow(row);
    m_alerts.answer(CompressedFileController::kUnpackSheetTag, 0);
    // The accepted "one" does not fit b.txt, so the extraction prompts: "bad" fails and prompts
    // again, then "two" fits.
    m_alerts.answer(CompressedFileController::kPasswordTag, 1, {QStringLiteral("bad")});
    m_alerts.answer(CompressedFileController::kPasswordTag, 1, {QStringLiteral("two")});
    c.unpackAction();
    // Waits for the delegate's count and not for workFinished, since failed tries come before the
    // successful one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.extracted == 1; }, test::kGuardMs));
    int prompts = 0;
    for (const AlertRequest &r : m_alerts.presented())
        prompts += r.tag == CompressedFileController::kPasswordTag ? 1 : 0;
    // One prompt for the listing and two for the extraction.
    EXPECT_EQ(prompts, 3);
    // An answer that ran the listing would test "two" against the first member and ask again.
    QFile b(folder + QStringLiteral("/b.txt"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("content of b.txt"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/a.txt"))) << "only the selected member";
}

TEST_F(ArchiveBrowser, DeletesSelectedMembersOfAZipOnly)
{
    const QString archive = copyOf(QStringLiteral("zip"), QStringLiteral("t.zip"));
    CompressedFileController c(archive);
    c.updateTableContents();
    ASSERT_TRUE(waitForWork(c));
    // Kept to show that exactly one member goes, however many the fixture holds.
    const size_t before = c.files().size();
    int row = -1;
    for (int i = 0; i < c.tableViewNumberOfRowsInSection(c.fileTableView(), 0); ++i) {
        // As a wildcard pattern "[1].txt" matches "1.txt". Deleting by pattern would therefore
        // remove the wrong member, which is why both names are checked below.
        if (c.rowName(i) == u"[1].txt")
            row = i;
    }
    ASSERT_GE(row, 0);
    c.toggleRow(row);
    EXPECT_EQ(c.selectionCount(), 1);
    m_alerts.answer(CompressedFileController::kDeleteSheetTag, 0);
    c.deleteAction();
    ASSERT_TRUE(waitForWork(c));
    // The list is already up to date when the work ends, and the selection has been emptied with
    // it.
    EXPECT_EQ(c.files().size(), before - 1);
    EXPECT_EQ(c.selectionCount(), 0);
    EXPECT_FALSE(c.deleteItem()->isEnabled());
    QByteArray out;
    // "-Z1" prints one member name on each line, read from the archive itself and not from the
    // controller.
    ASSERT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}, &out), 0);
    const QList<QByteArray> names = out.split('\n');
    EXPECT_TRUE(names.contains("1.txt"));
    EXPECT_FALSE(names.contains("[1].txt"));

    const QString tarball = copyOf(QStringLiteral("tar.gz"), QStringLiteral("t.tar.gz"));
    CompressedFileController t(tarball);
    t.updateTableContents();
    ASSERT_TRUE(waitForWork(t));
    t.toggleRow(0);
    // Members of a tar.gz can be selected for extraction, but Delete stays off.
    EXPECT_TRUE(t.hasSelections());
    EXPECT_FALSE(t.deleteItem()->isEnabled());
}

// A zip bomb on a small tmpfs: Unpack is refused with what it needs and what is free, and
// nothing but the archive is left.
TEST_F(ArchiveBrowser, UnpackingMoreThanFitsIsRefusedWithTheSizes)
{
    if (::geteuid() != 0) {
        // A skip in CI would hide that this case no longer runs, so it fails there; elsewhere it
        // is skipped.
        if (inCI())
            FAIL() << "CI runs as root: the tmpfs mount is needed";
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const QString small = ArchiveFixture::shared().freshFolder(QStringLiteral("small"));
    ASSERT_EQ(
        runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=4m"), QStringLiteral("tmpfs"), small}),
        0);
    // Unmounts at the end of the test, also when an ASSERT returns early. It is declared after the
    // path it points to and before the controller, so the controller is gone before the unmount.
    const std::unique_ptr<const QString, void (*)(const QString *)> mounted(
        &small, [](const QString *point) { runTool(QStringLiteral("umount"), {*point}); });
    const QString bomb = small + QStringLiteral("/bomb.zip");
    // 64 << 20 is 67108864 bytes, the 64 MB named in the message, against a file system of 4 MB.
    ASSERT_EQ(runTool(QStringLiteral("python3"), {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("zip64"),
                                                  bomb, QString::number(64 << 20)}),
              0);
    CompressedFileController c(bomb);
    c.updateTableContents();
    ASSERT_TRUE(waitForWork(c));
    m_alerts.answer(CompressedFileController::kUnpackSheetTag, 0);
    c.unpackAction();
    ASSERT_TRUE(waitForWork(c));
    // Only the start is compared, because the free space that follows depends on the file system.
    EXPECT_TRUE(m_alerts.presented().last().message.startsWith(
        QStringLiteral("The files could not be extracted: they need 64 MB, but only ")))
        << m_alerts.presented().last().message.toStdString();
    // Hidden and system entries are listed too, so partly written files of any name would be
    // found.
    EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("bomb.zip")});
}

TEST_F(ArchiveBrowser, InvalidArchiveShowsTheError)
{
    const QString folder = ArchiveFixture::shared().freshFolder(QStringLiteral("bad"));
    QFile bad(folder + QStringLiteral("/bad.zip"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not an archive at all");
    // Closing writes the buffered text to disk before the controller opens the file.
    bad.close();
    CompressedFileController c(bad.fileName());
    c.updateTableContents();
    ASSERT_TRUE(waitForWork(c));
    ASSERT_FALSE(m_alerts.presented().isEmpty());
    EXPECT_EQ(m_alerts.presented().last().message, QStringLiteral("The ZIP file is not valid."));
    EXPECT_TRUE(c.files().empty());
}

TEST_F(ArchiveBrowser, MissingSevenZipIsNamedWhenListingAndWhenUnpacking)
{
    const QString message = QStringLiteral(
        "The 7z executable is not installed. Please install it using \n'apt-get install p7zip-full'.");
    const QString archive = copyOf(QStringLiteral("7z-p"), QStringLiteral("e.7z"));
    // executablePath() returns a reference to a value shared by the whole process, so it is saved
    // here and put back later.
    const QString saved = SevenZipTool::executablePath();
    SevenZipTool::executablePath() = QStringLiteral("/nonexistent/7z");
    {
        CompressedFileController c(archive);
        c.updateTableContents();
        ASSERT_TRUE(waitForWork(c));
        ASSERT_FALSE(m_alerts.presented().isEmpty());
        EXPECT_EQ(m_alerts.presented().last().message, message);
    }
    // Listed while the tool was there, unpacked after it went.
    SevenZipTool::executablePath() = saved;
    // A new controller, whose listing works with the tool restored, so that the next failure can
    // come only from unpacking.
    CompressedFileController c(archive);
    m_alerts.answer(CompressedFileController::kPasswordTag, 1, {QStringLiteral("pw")});
    QSignalSpy listed(&c, &CompressedFileController::contentsChanged);
    c.updateTableContents();
    ASSERT_TRUE(listed.wait(test::kGuardMs));
    ASSERT_FALSE(c.files().empty());
    SevenZipTool::executablePath() = QStringLiteral("/nonexistent/7z");
    m_alerts.answer(CompressedFileController::kUnpackSheetTag, 0);
    c.unpackAction();
    ASSERT_TRUE(waitForWork(c));
    SevenZipTool::executablePath() = saved;
    EXPECT_EQ(m_alerts.presented().last().message, message);
}

// The archive is listed whenever the screen is shown (a member added by zip meanwhile
// appears), but not on the way back from one of its folder levels, whose selection stays.
TEST_F(ArchiveBrowser, ListsAgainWheneverShownButNotBackFromAFolderLevel)
{
    if (!requireTool(QStringLiteral("zip")))
        return;
    const QString archive = copyOf(QStringLiteral("zip"), QStringLiteral("Docs.zip"));
    auto *c = new CompressedFileController(archive);
    auto *nav = new NavigationController(c);
    const auto cleanup = qScopeGuard([nav] { delete nav; });
    nav->resize(600, 800);
    // Connected before show(), because showing the screen starts the listing; nothing here calls
    // updateTableContents.
    QSignalSpy listed(c, &CompressedFileController::workFinished);
    nav->show();
    ASSERT_TRUE(listed.wait(test::kGuardMs));
    const int rows = c->tableViewNumberOfRowsInSection(c->fileTableView(), 0);
    const auto addMember = [&](const QString &name) {
        const QString file = QFileInfo(archive).absolutePath() + u'/' + name;
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("new");
        f.close();
        // "-j" stores the file without its folder, so the member appears at the top level and adds
        // one row there.
        ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-qj"), archive, file}), 0);
    };

    // Back from a folder level: the selection made there stays, nothing is listed.
    addMember(QStringLiteral("added-1.txt"));
    ASSERT_EQ(c->rowName(0), QStringLiteral("sub"));
    c->openFolderRow(0);
    auto *level = qobject_cast<CompressedFileController *>(nav->topScreen());
    // The folder level is a second controller on top of the first, not the first one with other
    // content.
    ASSERT_TRUE(level && level != c);
    level->toggleRow(0);
    // The level and the controller below it share one selection: a member checked in the level
    // counts here.
    EXPECT_EQ(c->selectionCount(), 1);
    nav->popScreen(false);
    ASSERT_EQ(nav->topScreen(), c);
    EXPECT_EQ(c->selectionCount(), 1);
    // "added-1.txt" is already in the archive, so an unchanged number of rows proves that it was
    // not read again.
    EXPECT_EQ(c->tableViewNumberOfRowsInSection(c->fileTableView(), 0), rows);

    // Shown again after a screen over it: listed again, both new members there.
    addMember(QStringLiteral("added-2.txt"));
    // Taken before the other screen appears, so that a listing started at any point after it is
    // counted.
    const int before = int(listed.size());
    c->presentScreen(new Screen, false);
    c->dismissScreen(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed.size() > before; }, test::kGuardMs));
    // Two more rows: "added-1.txt", passed over on the way back from the folder, and
    // "added-2.txt".
    EXPECT_EQ(c->tableViewNumberOfRowsInSection(c->fileTableView(), 0), rows + 2);
    // A new listing drops the selection, unlike the return from a folder level above.
    EXPECT_EQ(c->selectionCount(), 0);
}

} // namespace
} // namespace zembo::test
