// The toolbar's delete and clipboard sheets, the trash and Home, on real folders.
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/Guard.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

using namespace zembo;

namespace {

struct Sheets
{
    test::ScratchHome home;
    MemoryPasteboard pasteboard;
    ScriptedAlertPresenter alerts;
    SavedTabs saved;
    QString folder;
    bool useTrash = true;
    std::unique_ptr<FileViewController> controller;

    Sheets()
    {
        Pasteboard::setGeneral(&pasteboard);
        FileHandlerLocal::registerForFileURLs();
        StoreServices::shared().listingPreferences = [this] {
            ListingPreferences p;
            p.useTrash = useTrash;
            return p;
        };
        folder = home.path() + "/work";
        QDir().mkpath(folder);
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            QFile f(folder + "/" + name);
            f.open(QIODevice::WriteOnly);
            f.write(name);
        }
        saved = SavedTabs{{QUrl::fromLocalFile(folder + "/").toString()}, 0, true};
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store);
        controller->resize(800, 600);
        controller->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    }
    ~Sheets()
    {
        controller.reset();
        StoreServices::shared().listingPreferences = nullptr;
        Pasteboard::setGeneral(nullptr);
    }
    FileBrowserView *tab() const { return controller->browserView(); }
    bool settled() const { return !tab()->isUpdating(); }
    void select(const QStringList &names)
    {
        tab()->reloadKeepingScrollPosition();
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, test::kGuardMs));
        controller->setEditing(true, false);
        for (const QString &name : names)
            tab()->setSelectionAtIndexPath(true, *tab()->fileHandler()->indexPathForFileName(name));
        controller->updateToolbar();
    }
    // Presses a toolbar item and answers its sheet with the button of this title.
    void press(BarItem *item, int tag, const QString &button)
    {
        ASSERT_TRUE(item->isEnabled());
        alerts.answerWithTitle(tag, button);
        QSignalSpy answered(&alerts, &ScriptedAlertPresenter::alertAnswered);
        emit item->triggered();
        ASSERT_TRUE(answered.count() > 0 || answered.wait(test::kGuardMs));
    }
    QStringList lastButtons() const { return alerts.presented().last().buttonTitles(); }
    QString trash() const { return QDir::cleanPath(StandardFolders::trashPath()); }
};

} // namespace

TEST(FileActionSheets, DeleteToTheTrashGoThereAndEmptyIt)
{
    Sheets s;
    s.select({"a.txt"});
    s.press(s.controller->deleteItem(), 1, "Move File to Trash");
    EXPECT_EQ(s.lastButtons(), (QStringList{"Move File to Trash", "Cancel"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(s.folder + "/a.txt"); }, test::kGuardMs));
    EXPECT_TRUE(QFile::exists(s.trash() + s.folder + "/a.txt"));

    // Two selected with items in the trash: tag 3.
    s.select({"b.txt", "c.txt"});
    s.press(s.controller->deleteItem(), 3, "Cancel");
    EXPECT_EQ(s.lastButtons(),
              (QStringList{"Move 2 Files to Trash", "Go to Trash", "Empty Trash", "Cancel"}));
    EXPECT_TRUE(QFile::exists(s.folder + "/b.txt"));

    // Nothing selected: Go to Trash.
    s.select({});
    s.press(s.controller->deleteItem(), 2, "Go to Trash");
    EXPECT_EQ(s.lastButtons(), (QStringList{"Go to Trash", "Empty Trash", "Cancel"}));
    EXPECT_EQ(s.tab()->currentDirectoryURL(), QUrl::fromLocalFile(s.trash() + "/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.settled(); }, test::kGuardMs));

    // Empty it from a folder inside it: the tab returns to the trash, which is empty, and a
    // link in it is removed without touching its destination.
    QFile::link(s.folder + "/c.txt", s.trash() + "/link-to-c");
    s.tab()->goToDirectoryURLAnimated(QUrl::fromLocalFile(s.trash() + s.folder + "/"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.settled(); }, test::kGuardMs));
    s.controller->updateToolbar();
    s.press(s.controller->deleteItem(), 2, "Empty Trash");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.alerts.presented().last().tag == 0; }, test::kGuardMs));
    EXPECT_EQ(s.alerts.presented().last().message, QStringLiteral("The trash got successfully emptied."));
    EXPECT_TRUE(
        QDir(s.trash()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_EQ(s.tab()->currentDirectoryURL(), QUrl::fromLocalFile(s.trash() + "/"));
    EXPECT_TRUE(QFile::exists(s.folder + "/c.txt"));
}

// A link put in the trash folder's place: Empty Trash removes nothing where it leads and
// says that the trash could not be emptied.
TEST(FileActionSheets, EmptyTrashNeverFollowsALinkInTheTrashFoldersPlace)
{
    Sheets s;
    s.select({"a.txt"});
    s.press(s.controller->deleteItem(), 1, "Move File to Trash");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(s.folder + "/a.txt"); }, test::kGuardMs));
    const QString elsewhere = s.home.path() + "/elsewhere";
    ASSERT_TRUE(QDir().rename(s.trash(), elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, s.trash()));
    const QByteArray before = [&] {
        QByteArray out;
        test::runTool("find", {elsewhere, "-printf", "%P %s\\n"}, &out);
        return out;
    }();
    ASSERT_FALSE(before.isEmpty());
    s.select({});
    s.press(s.controller->deleteItem(), 2, "Empty Trash");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.alerts.presented().last().tag == 0; }, test::kGuardMs));
    EXPECT_EQ(s.alerts.presented().last().title, QStringLiteral("Error"));
    EXPECT_EQ(s.alerts.presented().last().message,
              QStringLiteral("The trash could not be completely emptied. Please check the remaining files."));
    QByteArray after;
    test::runTool("find", {elsewhere, "-printf", "%P %s\\n"}, &after);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(QFile::exists(elsewhere + s.folder + "/a.txt"));
}

// Run as root for an account, what that account could not move went into root's own trash and
// was out of sight: "Go to Trash" showed only the account's trash, and Delete with nothing
// selected (so Empty Trash) was offered only while the account's trash had items. Now the
// trash shows both, place by place, every row deletable, and Empty Trash is offered while
// either holds items and empties both.
class FileActionSheetsAsRoot : public test::ScratchUserTest
{
};

TEST_F(FileActionSheetsAsRoot, RootsTrashIsShownAndOfferedForEmptying)
{
    Sheets s;
    const QString users = s.trash();
    const QString roots = QDir::cleanPath(StandardFolders::ownTrashPath());
    ASSERT_NE(users, roots);
    const auto rows = [&] {
        QStringList names;
        for (const FileInfoPtr &entry : s.tab()->fileHandler()->files())
            names << entry->fileName;
        names.sort();
        return names;
    };
    const auto filesIn = [](const QString &folder) {
        QByteArray out;
        if (QFileInfo::exists(folder)) {
            EXPECT_EQ(test::runTool("find", {folder, "-type", "f", "-printf", "%P\\n"}, &out), 0);
        }
        // In name order (find lists in the folder's order).
        QList<QByteArray> lines = out.split('\n');
        lines.removeAll(QByteArray());
        std::sort(lines.begin(), lines.end());
        return lines.isEmpty() ? QByteArray() : lines.join('\n') + '\n';
    };

    // a.txt and b.txt are root's, in a folder of root's: the account may not move them.
    s.select({"a.txt", "b.txt"});
    s.press(s.controller->deleteItem(), 1, "Move 2 Files to Trash");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(s.folder + "/b.txt"); }, test::kGuardMs));
    EXPECT_EQ(filesIn(roots), (s.folder.mid(1) + "/a.txt\n" + s.folder.mid(1) + "/b.txt\n").toUtf8());
    // The account's trash holds no item (the folders made for the move that failed go too).
    QDir(users).removeRecursively();

    // Nothing selected: Delete is offered for the trash.
    s.select({});
    s.press(s.controller->deleteItem(), 2, "Go to Trash");
    EXPECT_EQ(s.lastButtons(), (QStringList{"Go to Trash", "Empty Trash", "Cancel"}));
    // Only root's trash is there: it is shown.
    EXPECT_EQ(s.tab()->currentDirectoryURL(), QUrl::fromLocalFile(roots + "/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.settled(); }, test::kGuardMs));
    EXPECT_EQ(rows(), QStringList{s.folder.section(u'/', 1, 1)});

    // The account trashed a file of its own from the same folder.
    ASSERT_TRUE(QDir().mkpath(users + s.folder));
    {
        QFile mine(users + s.folder + "/mine.txt");
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
    }
    ASSERT_EQ(
        test::runTool("chown", {"-R", QString::number(account->uid) + ":" + QString::number(account->gid),
                                account->home + "/.local"}),
        0);
    s.select({});
    s.press(s.controller->deleteItem(), 2, "Go to Trash");
    EXPECT_EQ(s.tab()->currentDirectoryURL(), QUrl::fromLocalFile(users + "/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.settled(); }, test::kGuardMs));
    // A folder found in both trashes is one row; inside it, the items of both.
    EXPECT_EQ(rows(), QStringList{s.folder.section(u'/', 1, 1)});
    s.tab()->goToDirectoryURLAnimated(QUrl::fromLocalFile(users + s.folder + "/"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.settled(); }, test::kGuardMs));
    EXPECT_EQ(rows(), (QStringList{"a.txt", "b.txt", "mine.txt"}));
    const auto indexPath = s.tab()->fileHandler()->indexPathForFileName("a.txt");
    ASSERT_TRUE(indexPath);
    EXPECT_EQ(s.tab()->fileHandler()->fileInfoForIndexPath(*indexPath)->fileURL,
              QUrl::fromLocalFile(roots + s.folder + "/a.txt"));

    // A row of root's trash is deleted for good, as any row in the trash.
    s.select({"a.txt"});
    s.press(s.controller->deleteItem(), 3, "Move File to Trash");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(roots + s.folder + "/a.txt"); }, test::kGuardMs));
    EXPECT_EQ(filesIn(roots), (s.folder.mid(1) + "/b.txt\n").toUtf8());
    EXPECT_EQ(filesIn(users), (s.folder.mid(1) + "/mine.txt\n").toUtf8());

    // Empty Trash empties both.
    s.select({});
    s.press(s.controller->deleteItem(), 2, "Empty Trash");
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.alerts.presented().last().tag == 0; }, test::kGuardMs));
    EXPECT_EQ(s.alerts.presented().last().message, QStringLiteral("The trash got successfully emptied."));
    EXPECT_EQ(filesIn(roots), QByteArray());
    EXPECT_EQ(filesIn(users), QByteArray());
    EXPECT_EQ(s.tab()->currentDirectoryURL(), QUrl::fromLocalFile(users + "/"));
    // Nothing left in either: Delete is not offered without a selection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.settled(); }, test::kGuardMs));
    s.controller->updateToolbar();
    EXPECT_FALSE(s.controller->deleteItem()->isEnabled());
}

TEST(FileActionSheets, DeleteForGoodWithoutTheTrash)
{
    Sheets s;
    s.useTrash = false;
    s.select({"a.txt", "b.txt"});
    s.press(s.controller->deleteItem(), 1, "Delete 2 Files");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(s.folder + "/b.txt"); }, test::kGuardMs));
    EXPECT_FALSE(QFile::exists(s.folder + "/a.txt"));
    EXPECT_FALSE(QFile::exists(s.trash() + s.folder + "/a.txt"));
}

TEST(FileActionSheets, ClipboardSheetCopiesAndPastes)
{
    Sheets s;
    QDir().mkpath(s.folder + "/sub");
    s.select({"a.txt"});
    s.press(s.controller->clipboardItem(), 6, "Copy/Link");
    EXPECT_EQ(s.lastButtons(), (QStringList{"Copy/Link", "Cut", "Cancel"}));
    EXPECT_EQ(s.pasteboard.urls(), QList<QUrl>{QUrl::fromLocalFile(s.folder + "/a.txt")});
    s.controller->setEditing(false, false);
    s.tab()->goToDirectoryURLAnimated(QUrl::fromLocalFile(s.folder + "/sub/"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.settled(); }, test::kGuardMs));
    s.controller->setEditing(true, false);
    s.controller->updateToolbar();
    s.press(s.controller->clipboardItem(), 5, "Paste");
    EXPECT_EQ(s.lastButtons(), (QStringList{"Paste", "Create Link", "Cancel"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(s.folder + "/sub/a.txt"); }, test::kGuardMs));
}

TEST(FileActionSheets, HomeByStore)
{
    struct Case
    {
        const char *folder;
        const char *home;
    };
    const Case cases[] = {
        {"dropbox:///Photos/", "dropbox:///"},
        {"box:///x/", "box:///"},
        {"ftp://host/pub/a/", "ftp://host/"},
        {"https://me@dav.example:8080/files/x/", "https://me@dav.example:8080/"},
        {"ftp://a%40b%3Ac%2Fd@host:2121/x/", "ftp://a%40b%3Ac%2Fd@host:2121/"},
        {"flashair://flashair/DCIM/", "flashair://flashair/"},
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> home = FileBrowserView::homeURLForFolder(QUrl(c.folder), "/home/u");
        ASSERT_TRUE(home) << c.folder;
        EXPECT_EQ(home->toString(), QString::fromUtf8(c.home)) << c.folder;
        EXPECT_EQ(home->host(), QUrl(c.folder).host()) << c.folder;
    }
    EXPECT_EQ(FileBrowserView::homeURLForFolder(QUrl::fromLocalFile("/tmp/x/"), "/home/u"),
              QUrl::fromLocalFile("/home/u/"));
    EXPECT_FALSE(FileBrowserView::homeURLForFolder(QUrl("gopher://x/"), "/home/u"));
    // A card tab's home is the card under the host name set.
    ServiceSettings::shared().setValue(ServiceSetting::FlashAirHostName, "card.local");
    const auto defaultHost =
        qScopeGuard([] { ServiceSettings::shared().setValue(ServiceSetting::FlashAirHostName, {}); });
    EXPECT_EQ(FileBrowserView::homeURLForFolder(QUrl("flashair://flashair/DCIM/"), "/home/u"),
              QUrl("flashair://card.local/"));
}

namespace {

// The scratch home's mail program is a script that records what it is given; mails the
// selection through the toolbar item and answers the attached paths ("" when no mail came).
std::optional<QStringList> mailSelection(Sheets &s)
{
    const QString home = s.home.path();
    const QString got = home + "/got.txt";
    QFile::remove(got);
    const QString script = home + "/record-mail.sh";
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            return std::nullopt;
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                    .arg(got)
                    .toUtf8());
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    QDir().mkpath(config);
    QDir().mkpath(data + "/applications");
    {
        QFile f(data + "/applications/recordmail.desktop");
        if (!f.open(QIODevice::WriteOnly))
            return std::nullopt;
        f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Record\nExec=%1 %u\n"
                               "MimeType=x-scheme-handler/mailto;\n")
                    .arg(script)
                    .toUtf8());
    }
    {
        QFile f(config + "/mimeapps.list");
        if (!f.open(QIODevice::WriteOnly))
            return std::nullopt;
        f.write("[Default Applications]\nx-scheme-handler/mailto=recordmail.desktop\n");
    }
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":99"); // xdg-email asks the desktop's handler only with a display
    if (!s.controller->emailItem()->hasAction())
        return std::nullopt;
    emit s.controller->emailItem()->triggered();
    const bool arrived = QTest::qWaitFor([&] { return QFile::exists(got); }, test::kGuardMs);
    if (display.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
    if (!arrived)
        return std::nullopt;
    QFile f(got);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString uri = QString::fromUtf8(f.readAll()).trimmed();
    QStringList attached;
    for (const QString &part : QUrl(uri).query(QUrl::FullyDecoded).split(u'&'))
        if (part.startsWith("attach="))
            attached << part.mid(7);
    return attached;
}

} // namespace

TEST(FileActionSheets, MailAttachesTheReadableSelectedFiles)
{
    if (!test::requireTool("xdg-email"))
        return;
    Sheets s;
    QDir().mkpath(s.folder + "/folder");
    QFile::setPermissions(s.folder + "/c.txt", QFileDevice::Permissions());
    s.select({"a.txt", "b.txt", "c.txt", "folder"});
    const std::optional<QStringList> attached = mailSelection(s);
    ASSERT_TRUE(attached);
    QStringList expected{s.folder + "/a.txt", s.folder + "/b.txt"};
    if (geteuid() == 0) // root reads c.txt too (it acts for itself here)
        expected << s.folder + "/c.txt";
    EXPECT_EQ(*attached, expected);
}

// A file whose name is not UTF-8 is attached too: by its bytes, under the name its row shows.
TEST(FileActionSheets, MailAttachesAFileWhoseNameIsNotText)
{
    if (!test::requireTool("xdg-email"))
        return;
    Sheets s;
    const QByteArray odd = QFile::encodeName(s.folder) + "/caf\xe9 menu.txt";
    {
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "the odd one\n", 12), 12);
        ::close(fd);
    }
    s.tab()->reloadKeepingScrollPosition();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.settled(); }, test::kGuardMs));
    FileInfoPtr entry;
    for (const FileInfoPtr &e : s.tab()->fileHandler()->files())
        if (URLOperations::localPathBytes(e->fileURL) == odd)
            entry = e;
    ASSERT_TRUE(entry) << "the file is listed";
    s.select({"a.txt"});
    const std::optional<IndexPath> row = s.tab()->fileHandler()->indexPathForURL(entry->fileURL);
    ASSERT_TRUE(row);
    s.tab()->setSelectionAtIndexPath(true, *row);
    ASSERT_EQ(s.tab()->selectionCount(), 2);
    s.controller->updateToolbar();
    const std::optional<QStringList> attached = mailSelection(s);
    ASSERT_TRUE(attached);
    ASSERT_EQ(attached->size(), 2) << attached->join(' ').toStdString();
    EXPECT_EQ(attached->at(0), s.folder + "/a.txt");
    const QString other = attached->at(1);
    EXPECT_EQ(QFileInfo(other).fileName(), entry->sortName()) << "named as the row shows it";
    QFile copy(other);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << other.toStdString();
    EXPECT_EQ(copy.readAll(), QByteArray("the odd one\n"));
}
