// Every screen of the main window is checked for layout faults (controls overlapping, lying
// outside their parent, values cut) on both layouts, the bars in every bar colour also for the
// contrast of their controls, and a picture of each is kept under
// the build tree (screens/<layout>/<screen>.png, with a contact sheet per layout when
// ImageMagick's montage is installed) so a person can look at them all at once.
#include "HexEditorController.h"
#include "WindowTestScopes.h"
#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/attributes/AttributesScreens.h"
#include "app/attributes/AttributesViewController.h"
#include "app/browser/FileBrowserView.h"
#include "app/sidebar/PadSideBar.h"
#include "app/window/FileViewController.h"
#include "app/window/PreferencesScreen.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "core/types/ViewerHost.h"
#include "core/ui/ChoiceListViewController.h"
#include "places/BookmarksViewController.h"
#include "places/FileManagerPreferencesViewController.h"
#include "places/PreferencesServices.h"
#include "places/PreferencesViewController.h"
#include "places/ServerPreferencesViewController.h"
#include "places/ShortcutsViewController.h"
#include "places/WebServerPreferencesViewController.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/DialogAlertPresenter.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"
#include "remote/ui/ServerDetailsViewController.h"
#include "support/Guard.h"
#include "support/LayoutCheck.h"
#include "support/TestSupport.h"
#include "viewers/audio/AudioPlayerController.h"
#include "viewers/image/ImageViewController.h"
#include "viewers/pages/ImageScrollView.h"
#include "viewers/pages/NoFadeTiledLayer.h"
#include "viewers/pdf/PDFViewController.h"
#include "viewers/plist/PropertyListViewController.h"
#include "viewers/sqlite/SQLite3TableViewController.h"
#include "viewers/text/TextViewController.h"
#include "viewers/web/DocuViewController.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>

using namespace zembo;

namespace {

QString screensDir(Idiom::Kind idiom)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/screens/") +
           (idiom == Idiom::Pad ? QStringLiteral("pad") : QStringLiteral("phone"));
}

// Keeps a screen's picture for the contact sheet, written aside and renamed into place, so a
// sheet made meanwhile by another test process never reads half a picture.
void keepPicture(const QPixmap &picture, Idiom::Kind idiom, const QString &name)
{
    QSaveFile file(screensDir(idiom) + QLatin1Char('/') + name + QStringLiteral(".png"));
    if (file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG"))
        file.commit();
}

// The program's window as main() starts it on the layout: the application delegate, the
// side bar of the pad, the main window controller with its toolbar, stores and viewers.
struct ProgramWindow
{
    // The kept preferences start at their root page, and go with the test.
    test::PreferencesScreenScope preferences;
    test::ScratchHome home;
    std::unique_ptr<AppDelegate> delegate;
    FileViewController *controller = nullptr;
    Idiom::Kind idiom;

    explicit ProgramWindow(Idiom::Kind kind) : idiom(kind)
    {
        Preferences::shared().resetToDefaults();
        QDir(home.path()).mkpath(QStringLiteral("Documents"));
        QFile note(home.path() + QStringLiteral("/notes.txt"));
        EXPECT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("a few words\n");
        note.close();
        AppServices::install();
        FileViewController::registerComponents();
        PadSideBar::registerSideBar();
        delegate = std::make_unique<AppDelegate>();
        LaunchOptions options;
        options.idiom = kind;
        delegate->applicationDidFinishLaunchingWithOptions(options);
        controller = dynamic_cast<FileViewController *>(delegate->fileViewController());
        EXPECT_TRUE(controller);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return controller && controller->isVisible() && !controller->glassPane(); },
                            test::kGuardMs));
        QDir(screensDir(kind)).mkpath(QStringLiteral("."));
    }
    ~ProgramWindow()
    {
        delegate.reset();
        AppComponents::shared() = AppComponents();
        StoreServices::shared() = StoreServices{};
    }

    // The alert windows open now (alerts, and action sheets of the phone layout or beside
    // their button on the pad layout).
    static QList<AlertView *> alertViews()
    {
        auto *dialogs = dynamic_cast<DialogAlertPresenter *>(&AlertPresenter::shared());
        return dialogs ? dialogs->openViews() : QList<AlertView *>{};
    }

    // Waits until the screen settles without layout faults (animations end), keeps its
    // picture, and answers the faults still seen when the time is up. Open alert windows are
    // checked too, and drawn on the picture where they stand.
    QStringList check(const QString &name, const test::LayoutCheckOptions &options = {})
    {
        QWidget *root = controller->window();
        const auto allFaults = [&] {
            QStringList found = test::layoutFaults(root, options);
            for (AlertView *alert : alertViews())
                found << test::layoutFaults(alert, options);
            return found;
        };
        // Slides and fades end first (a spinner that turns for ever ends the wait in time).
        const bool still = QTest::qWaitFor(
            [&] {
                for (const QAbstractAnimation *motion : root->findChildren<QAbstractAnimation *>())
                    if (motion->state() == QAbstractAnimation::Running && motion->loopCount() != -1)
                        return false;
                return true;
            },
            test::kGuardMs);
        Q_UNUSED(still);
        QStringList faults;
        const bool settled = QTest::qWaitFor(
            [&] {
                faults = allFaults();
                return faults.isEmpty();
            },
            test::kGuardMs);
        Q_UNUSED(settled);
        QPixmap picture = root->grab();
        {
            QPainter painter(&picture);
            for (AlertView *alert : alertViews())
                painter.drawPixmap(root->mapFromGlobal(alert->mapToGlobal(QPoint(0, 0))), alert->grab());
        }
        keepPicture(picture, idiom, name);
        // Rows below the fold are made only when scrolled to: every table is walked down a
        // page at a time and put back.
        for (TableView *table : root->findChildren<TableView *>()) {
            if (!table->isVisibleTo(root))
                continue;
            const qreal start = table->contentOffset();
            const qreal page = std::max(20, table->viewport()->height() - 20);
            for (qreal offset = page; offset < table->contentHeight(); offset += page) {
                table->setContentOffset(offset);
                QCoreApplication::processEvents();
                for (const QString &fault : allFaults())
                    if (!faults.contains(fault))
                        faults << fault;
            }
            table->setContentOffset(start);
        }
        return faults;
    }
};

// Labels that the screens shorten on purpose: names of files and folders in listing rows,
// and the path header.
test::LayoutCheckOptions listingOptions()
{
    test::LayoutCheckOptions options;
    options.mayElide = {QStringLiteral("textLabel"), QStringLiteral("detailTextLabel"),
                        QStringLiteral("pathLabel")};
    return options;
}

// The least contrast read in one bar colour, and where.
struct ControlContrastSummary
{
    QString control;
    double ratio = 21;
};

std::string joined(const QStringList &faults)
{
    return faults.join(QLatin1Char('\n')).toStdString();
}

// Puts the pictures kept for a layout on one contact sheet, for a person to look at.
void makeContactSheet(Idiom::Kind idiom)
{
    const QString montage = QStringLiteral("/usr/bin/montage");
    if (!QFile::exists(montage)) {
        EXPECT_FALSE(test::inCI()) << "ImageMagick's montage is missing";
        return;
    }
    const QDir dir(screensDir(idiom));
    QStringList pictures;
    for (const QString &name : dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
        if (!name.startsWith(QLatin1String("contact-sheet")))
            pictures << dir.filePath(name);
    // Made aside and renamed: the tests of both layouts run at once in other processes.
    const QString sheet = dir.filePath(QStringLiteral("contact-sheet.png"));
    const QString made =
        dir.filePath(QStringLiteral("contact-sheet-%1.png").arg(QCoreApplication::applicationPid()));
    QStringList arguments{QStringLiteral("-label"),    QStringLiteral("%t"),
                          QStringLiteral("-geometry"), QStringLiteral("320x320>+6+6"),
                          QStringLiteral("-tile"),     QStringLiteral("4x")};
    arguments << pictures << made;
    EXPECT_EQ(test::runTool(montage, arguments), 0);
    EXPECT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(sheet).constData()), 0);
    EXPECT_TRUE(QFile::exists(sheet));
}

class ScreenLayout : public ::testing::TestWithParam<Idiom::Kind>
{
protected:
    void TearDown() override { makeContactSheet(GetParam()); }
};

} // namespace

TEST_P(ScreenLayout, BrowserPreferencesAndNewTabListShowEveryValueWhole)
{
    ProgramWindow w(GetParam());
    EXPECT_TRUE(w.check(QStringLiteral("browser"), listingOptions()).isEmpty())
        << joined(w.check(QStringLiteral("browser"), listingOptions()));

    PreferencesScreen::show(w.controller);
    QPointer<NavigationController> nav = PreferencesScreen::navigationController();
    ASSERT_TRUE(nav);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->isVisible() && !nav->isAnimating(); }, test::kGuardMs));
    const QStringList rootFaults = w.check(QStringLiteral("preferences"));
    EXPECT_TRUE(rootFaults.isEmpty()) << joined(rootFaults);
    const struct
    {
        PreferencesViewController::Row row;
        const char *name;
    } pages[] = {{PreferencesViewController::FileManager, "preferences-file-manager"},
                 {PreferencesViewController::Viewers, "preferences-viewers"},
                 {PreferencesViewController::RemoteServers, "preferences-remote-servers"},
                 {PreferencesViewController::WebServer, "preferences-web-server"}};
    for (const auto &page : pages) {
        auto *root = qobject_cast<PreferencesViewController *>(nav->topScreen());
        ASSERT_TRUE(root) << page.name;
        root->selectRow(page.row);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return nav->topScreen() != root && !nav->isAnimating(); }, test::kGuardMs));
        // The shared folder is a path that may be longer than its field, which scrolls.
        test::LayoutCheckOptions options;
        options.mayElide = {QStringLiteral("sharedFolderField")};
        const QStringList faults = w.check(QString::fromLatin1(page.name), options);
        EXPECT_TRUE(faults.isEmpty()) << page.name << ":\n" << joined(faults);
        // The screens a page pushes: the sort lists of the file manager page, the saved
        // passwords of the remote servers page.
        const auto checkPushed = [&](auto select, const char *name) {
            Screen *from = nav->topScreen();
            select();
            ASSERT_TRUE(QTest::qWaitFor([&] { return nav->topScreen() != from && !nav->isAnimating(); },
                                        test::kGuardMs))
                << name;
            const QStringList pushedFaults = w.check(QString::fromLatin1(name));
            EXPECT_TRUE(pushedFaults.isEmpty()) << name << ":\n" << joined(pushedFaults);
            nav->popScreen(false);
            ASSERT_TRUE(QTest::qWaitFor([&] { return nav->topScreen() == from && !nav->isAnimating(); },
                                        test::kGuardMs))
                << name;
        };
        using FileManager = FileManagerPreferencesViewController;
        if (auto *fileManager = qobject_cast<FileManager *>(nav->topScreen())) {
            checkPushed([&] { fileManager->selectRow(FileManager::SortCriteria); }, "sort-criteria");
            checkPushed([&] { fileManager->selectRow(FileManager::SortOrder); }, "sort-order");
        }
        using Servers = ServerPreferencesViewController;
        if (auto *servers = qobject_cast<Servers *>(nav->topScreen()))
            checkPushed([&] { servers->selectRow(Servers::ShowPasswords); }, "password-list");
        // The web server page with its login on shows the login's rows too.
        if (auto *webServer = qobject_cast<WebServerPreferencesViewController *>(nav->topScreen())) {
            QTest::mouseClick(webServer->serverAuthenticationField(), Qt::LeftButton);
            ASSERT_TRUE(webServer->serverAuthenticationField()->isChecked());
            const QStringList loginFaults = w.check(QStringLiteral("preferences-web-server-login"), options);
            EXPECT_TRUE(loginFaults.isEmpty()) << "web server login:\n" << joined(loginFaults);
            QTest::mouseClick(webServer->serverAuthenticationField(), Qt::LeftButton);
        }
        nav->popScreen(false);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return nav->topScreen() == root && !nav->isAnimating(); }, test::kGuardMs));
    }
    if (GetParam() == Idiom::Pad)
        w.controller->dismissPopover();
    else
        nav->dismissScreen(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !nav || !nav->isVisible(); }, test::kGuardMs));

    w.controller->addBrowserAction();
    QWidget *list = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            list = w.controller->window()->findChild<QWidget *>(QStringLiteral("newTabList"));
            return list && list->isVisible();
        },
        test::kGuardMs));
    const QStringList listFaults = w.check(QStringLiteral("new-tab-list"));
    EXPECT_TRUE(listFaults.isEmpty()) << joined(listFaults);
}

TEST_P(ScreenLayout, AttributesShowEveryValueWhole)
{
    ProgramWindow w(GetParam());
    FileBrowserView *browser = w.controller->browserView();
    ASSERT_TRUE(browser);
    const FileInfoPtr entry = browser->fileHandler()->fileInfoForFileName(QStringLiteral("notes.txt"));
    ASSERT_TRUE(entry);
    QPointer<AttributesViewController> screen = AttributesScreens::showAttributesForEntry(browser, entry);
    ASSERT_TRUE(screen);
    QSignalSpy summed(screen.data(), &AttributesViewController::md5SumUpdated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, test::kGuardMs));
    ASSERT_TRUE(summed.count() > 0 || summed.wait(test::kGuardMs))
        << "the MD5 row is checked with the sum in it";
    const QStringList faults = w.check(QStringLiteral("attributes"));
    EXPECT_TRUE(faults.isEmpty()) << joined(faults);
}

TEST_P(ScreenLayout, TabOverviewShowsEveryValueWhole)
{
    ProgramWindow w(GetParam());
    ASSERT_TRUE(
        w.controller->addBrowserWithURL(QUrl::fromLocalFile(w.home.path() + QStringLiteral("/Documents/"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller->isUpdating(); }, test::kGuardMs));
    w.controller->toggleTabOverview();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.controller->isOverviewShown() && !w.controller->isTransitioning(); }, test::kGuardMs));
    // The folder line of the middle picture is shortened in the middle by design.
    test::LayoutCheckOptions options;
    options.mayElide = {QStringLiteral("tabrolaSubtitle")};
    const QStringList faults = w.check(QStringLiteral("tab-overview"), options);
    EXPECT_TRUE(faults.isEmpty()) << joined(faults);
}

namespace {

class QuietHost : public ViewerHost
{
public:
    void fileUpdated(const QString &) override {}
    void filesDeleted() override {}
    void directoryUpdated() override {}
    void filesExtracted() override {}
    QPProgressHUD *viewerOverlay() override { return nullptr; }
    void goToDirectoryURLAnimated(const QUrl &, bool) override {}
    void deselectViewedRow(bool) override {}
    void movieStateChangedAction(int) override {}
    void movieFinishedAction(const QString &) override {}
};

} // namespace

// Viewers, editors and forms, each in a navigation controller of the layout's size, as the
// window presents them.
TEST_P(ScreenLayout, ViewersAndFormsShowEveryValueWhole)
{
    ProgramWindow w(GetParam());
    const QString notes = w.home.path() + QStringLiteral("/notes.txt");
    QuietHost host;
    const struct
    {
        const char *name;
        std::function<Screen *()> make;
    } screens[] = {
        {"text-viewer", [&]() -> Screen * { return new TextViewController(notes, &host); }},
        {"hex-editor", [&]() -> Screen * { return new byteloom::HexEditorController(notes); }},
        {"server-form", []() -> Screen * { return new ServerDetailsViewController(QStringLiteral("FTP")); }},
        {"shortcuts", []() -> Screen * { return new ShortcutsViewController; }},
    };
    const QSize size = w.controller->window()->size();
    w.controller->window()->hide();

    for (const auto &screen : screens) {
        auto nav = std::make_unique<NavigationController>(screen.make());
        nav->resize(size);
        nav->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return nav->isVisible() && !nav->isAnimating(); }, test::kGuardMs));
        if (auto *text = qobject_cast<TextViewController *>(nav->topScreen())) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return text->isLoaded(); }, test::kGuardMs));
        }
        QStringList faults;
        const bool settled = QTest::qWaitFor(
            [&] {
                faults = test::layoutFaults(nav.get(), listingOptions());
                return faults.isEmpty();
            },
            test::kGuardMs);
        Q_UNUSED(settled);
        keepPicture(nav->grab(), w.idiom, QString::fromLatin1(screen.name));
        EXPECT_TRUE(faults.isEmpty()) << screen.name << ":\n" << joined(faults);
    }
}

namespace {

// Files of each kind a viewer shows, made by the tools that make such files.
struct ViewerFiles
{
    QString pdf, picture, song, clip, database, plist;

    explicit ViewerFiles(const QString &folder)
        : pdf(folder + QStringLiteral("/Report.pdf")), picture(folder + QStringLiteral("/Picture.png")),
          song(folder + QStringLiteral("/Song.mp3")), clip(folder + QStringLiteral("/Clip.avi")),
          database(folder + QStringLiteral("/People.sqlite")),
          plist(folder + QStringLiteral("/Settings.plist"))
    {
        {
            QPdfWriter writer(pdf);
            writer.setTitle(QStringLiteral("Report"));
            QPainter painter(&writer);
            painter.drawText(QPointF(200, 400), QStringLiteral("First page"));
            writer.newPage();
            painter.drawText(QPointF(200, 400), QStringLiteral("Second page"));
        }
        EXPECT_EQ(test::runTool(QStringLiteral("ffmpeg"),
                                {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "color=c=darkcyan:size=320x240", "-frames:v", "1", picture}),
                  0);
        EXPECT_EQ(
            test::runTool(QStringLiteral("ffmpeg"),
                          {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                           "-metadata", "title=A Song With A Rather Long Title", "-metadata",
                           "artist=Some Artist", "-metadata", "album=An Album", song}),
            0);
        EXPECT_EQ(test::runTool(QStringLiteral("ffmpeg"),
                                {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=duration=2:size=160x120:rate=10", "-c:v", "mjpeg", clip}),
                  0);
        EXPECT_EQ(test::runTool(QStringLiteral("sqlite3"),
                                {database,
                                 "CREATE TABLE people(name TEXT, age INTEGER, town TEXT);"
                                 "INSERT INTO people VALUES('Ada', 36, 'London'), ('Alan', 41, 'Wilmslow');"
                                 "CREATE TABLE notes(body TEXT);"}),
                  0);
        QFile xml(plist + QStringLiteral(".xml"));
        EXPECT_TRUE(xml.open(QIODevice::WriteOnly));
        xml.write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>Name</key><string>Zembo</string><key>Count</key><integer>3</integer>"
            "<key>Enabled</key><true/><key>Items</key><array><string>one</string><string>two</string></array>"
            "</dict></plist>\n");
        xml.close();
        EXPECT_EQ(
            test::runTool(QStringLiteral("plistutil"), {"-i", xml.fileName(), "-o", plist, "-f", "bin"}), 0);
        QFile::remove(xml.fileName());
    }
};

} // namespace

// Every viewer as the browser opens it from its row, and the lists a viewer or the browser
// shows over it (the text viewer's encodings, "Open with...").
TEST_P(ScreenLayout, FileViewersShowEveryValueWhole)
{
    for (const char *tool : {"ffmpeg", "sqlite3", "plistutil"})
        if (!test::requireTool(QString::fromLatin1(tool)))
            return;
    ProgramWindow w(GetParam());
    const ViewerFiles files(w.home.path());
    FileBrowserView *browser = w.controller->browserView();
    ASSERT_TRUE(browser);
    // The new files get their rows (the viewer sheet stands beside the row).
    browser->reloadKeepingScrollPosition();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->isUpdating(); }, test::kGuardMs));
    // Opens the file from its row; where more than one viewer can show it, the sheet of
    // viewers is checked (once) and the named viewer chosen.
    bool sheetChecked = false;
    const auto open = [&](const QString &path, const QString &viewer) {
        const QString type =
            MimeTypes::sharedInstance()->mimeTypeForExtension(QFileInfo(path).suffix().toLower());
        browser->viewFileAtURLWithMimeTypeAndOrigin(QUrl::fromLocalFile(path), type, UrlOrigin::User);
        const auto presented = [&] {
            return w.controller->presentedScreen() && w.controller->presentedScreen()->isVisible();
        };
        if (!QTest::qWaitFor([&] { return presented() || !ProgramWindow::alertViews().isEmpty(); },
                             test::kGuardMs))
            return false;
        if (!presented()) {
            AlertView *sheet = ProgramWindow::alertViews().constFirst();
            if (!std::exchange(sheetChecked, true)) {
                const QStringList faults = w.check(QStringLiteral("viewer-sheet"));
                EXPECT_TRUE(faults.isEmpty()) << "viewer-sheet:\n" << joined(faults);
            }
            const int index = sheet->request().indexOfButton(viewer);
            EXPECT_GE(index, 0) << viewer.toStdString();
            sheet->clickButtonAtIndex(index);
        }
        return QTest::qWaitFor(presented, test::kGuardMs);
    };
    const auto close = [&] {
        w.controller->dismissModalScreen();
        return QTest::qWaitFor([&] { return !w.controller->presentedScreen(); }, test::kGuardMs);
    };
    // Each viewer is pictured once what it shows has loaded.
    const auto shown = [&](auto *viewer, auto loaded) {
        return [&w, loaded] {
            auto *screen = w.controller->window()->findChild<std::remove_pointer_t<decltype(viewer)> *>();
            return screen && loaded(screen);
        };
    };
    const struct
    {
        const char *name;
        QString path;
        const char *viewer;
        std::function<bool()> ready;
    } viewers[] = {
        {"pdf-viewer", files.pdf, "PDF Viewer",
         shown((PDFViewController *)nullptr, [](PDFViewController *v) { return v->isLoaded(); })},
        {"image-viewer", files.picture, "Image Viewer",
         shown((ImageViewController *)nullptr,
               // The picture is drawn in tiles on other threads once the page has it.
               [](ImageViewController *v) {
                   ImageScrollView *page = v->currentImageView();
                   return page && page->hasImage() && page->tiledLayer() && page->tiledLayer()->isComplete();
               })},
        {"audio-player", files.song, "Audio Player",
         shown((AudioPlayerController *)nullptr,
               [](AudioPlayerController *v) { return v->isPlaylistReady(); })},
        {"video-player", files.clip, "Video Player", [] { return true; }},
        {"sqlite-browser", files.database, "SQLite3 Editor",
         shown((SQLite3TableViewController *)nullptr,
               [](SQLite3TableViewController *v) { return v->tableNames().size() == 2; })},
        {"property-list", files.plist, "Property List Viewer",
         shown((PropertyListViewController *)nullptr,
               [](PropertyListViewController *v) { return v->document().isLoaded(); })},
    };
    // Each viewer in another bar colour: the controls of its bars stand out at least 3:1.
    const auto &colours = FileManagerPreferencesViewController::colors();
    qsizetype colour = 0;
    for (const auto &viewer : viewers) {
        const auto &named = colours[++colour % colours.size()];
        Preferences::shared().setTintColor(named.value);
        w.delegate->updateTintColor();
        ASSERT_TRUE(open(viewer.path, QString::fromLatin1(viewer.viewer))) << viewer.name;
        EXPECT_TRUE(QTest::qWaitFor(viewer.ready, test::kGuardMs)) << viewer.name << " shows nothing";
        const QStringList faults = w.check(QString::fromLatin1(viewer.name), listingOptions());
        EXPECT_TRUE(faults.isEmpty()) << viewer.name << ":\n" << joined(faults);
        for (const test::ControlContrast &r : test::barControlContrasts(w.controller->window()))
            EXPECT_GE(r.ratio, 3.0) << viewer.name << " in " << named.name << ": " << r.control.toStdString()
                                    << " draws " << r.ink.name().toStdString() << " on "
                                    << r.paper.name().toStdString();
        ASSERT_TRUE(close()) << viewer.name;
    }

    // The text viewer's list of encodings, over the viewer.
    ASSERT_TRUE(open(w.home.path() + QStringLiteral("/notes.txt"), QStringLiteral("Text Viewer")));
    TextViewController *text = w.controller->window()->findChild<TextViewController *>();
    ASSERT_TRUE(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->isLoaded(); }, test::kGuardMs));
    text->showEncodings();
    QWidget *encodings = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto *nav = text->navigationController();
            encodings = nav && nav->topScreen() != text ? nav->topScreen() : text->presentedScreen();
            return encodings && encodings->isVisible();
        },
        test::kGuardMs));
    // The list lays itself out in calls it queued on showing.
    ASSERT_TRUE(test::queuedEventsHandled());
    const QStringList encodingFaults = w.check(QStringLiteral("encoding-list"));
    EXPECT_TRUE(encodingFaults.isEmpty()) << joined(encodingFaults);
    ASSERT_TRUE(close());

    // "Open with..." for a file of the listing.
    browser->selectFileURL(QUrl::fromLocalFile(w.home.path() + QStringLiteral("/notes.txt")));
    browser->chooseViewer();
    // On the pad a popover at the row, on the phone a screen of its own.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return GetParam() == Idiom::Pad ? w.controller->isPopOverVisible()
                                            : bool(w.controller->presentedScreen());
        },
        test::kGuardMs));
    const QStringList chooserFaults = w.check(QStringLiteral("open-with"));
    EXPECT_TRUE(chooserFaults.isEmpty()) << joined(chooserFaults);
    if (GetParam() == Idiom::Pad) {
        Popover *popover = w.controller->currentPopOverController();
        ASSERT_TRUE(popover);
        EXPECT_EQ(popover->popoverContentSize().width(), 320);
        const std::optional<IndexPath> row = browser->browserTableView()->indexPathForSelectedRow();
        ASSERT_TRUE(row);
        TableView *table = browser->browserTableView();
        const QRectF r = table->rectForRowAtIndexPath(*row).translated(0, -table->contentOffset());
        const QRect rowInWindow(table->viewport()->mapTo(w.controller->window(), r.topLeft().toPoint()),
                                r.size().toSize());
        const QRect panel = popover->panelGeometry();
        // The panel stands beside or just over or under the row, never across the window.
        EXPECT_LE(std::abs(panel.center().y() - rowInWindow.center().y()),
                  panel.height() / 2 + rowInWindow.height() + 20);
        EXPECT_FALSE(w.controller->presentedScreen()) << "no form sheet";
        w.controller->dismissPopover();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller->isPopOverVisible(); }, test::kGuardMs));
    } else {
        ASSERT_TRUE(close());
    }
}

// The image viewer and the web viewer in every bar colour: their bars take the browser's bar
// colour (the web viewer's bars are its own, not a navigation controller's) and what they show
// stands out at least 3:1, the image viewer's two-line title (name and size) included.
TEST_P(ScreenLayout, ImageAndWebViewerBarsTakeEveryBarColour)
{
    if (!test::requireTool(QStringLiteral("ffmpeg")))
        return;
    ProgramWindow w(GetParam());
    const ViewerFiles files(w.home.path());
    const QString page = w.home.path() + QStringLiteral("/Page.html");
    {
        QFile html(page);
        ASSERT_TRUE(html.open(QIODevice::WriteOnly));
        html.write("<html><head><title>A Page</title></head><body><p>Some words.</p></body></html>");
    }
    FileBrowserView *browser = w.controller->browserView();
    ASSERT_TRUE(browser);
    browser->reloadKeepingScrollPosition();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->isUpdating(); }, test::kGuardMs));
    const auto open = [&](const QString &path, const QString &viewer) {
        const QString type =
            MimeTypes::sharedInstance()->mimeTypeForExtension(QFileInfo(path).suffix().toLower());
        browser->viewFileAtURLWithMimeTypeAndOrigin(QUrl::fromLocalFile(path), type, UrlOrigin::User);
        const auto presented = [&] {
            return w.controller->presentedScreen() && w.controller->presentedScreen()->isVisible();
        };
        if (!QTest::qWaitFor([&] { return presented() || !ProgramWindow::alertViews().isEmpty(); },
                             test::kGuardMs))
            return false;
        if (!presented()) {
            AlertView *sheet = ProgramWindow::alertViews().constFirst();
            sheet->clickButtonAtIndex(sheet->request().indexOfButton(viewer));
        }
        return QTest::qWaitFor(presented, test::kGuardMs);
    };
    const auto close = [&] {
        w.controller->dismissModalScreen();
        return QTest::qWaitFor([&] { return !w.controller->presentedScreen(); }, test::kGuardMs);
    };
    // The controls the bars show stand out, and those named were among them.
    const auto read = [&](const QString &where, const QStringList &expected) {
        QList<test::ControlContrast> readings;
        QStringList missing;
        const bool measured = QTest::qWaitFor(
            [&] {
                readings = test::barControlContrasts(w.controller->window());
                missing.clear();
                for (const QString &text : expected)
                    if (std::none_of(readings.cbegin(), readings.cend(),
                                     [&](const auto &r) { return r.control.contains(text); }))
                        missing << text;
                return missing.isEmpty();
            },
            test::kGuardMs);
        EXPECT_TRUE(measured) << where.toStdString() << ": " << missing.join(", ").toStdString()
                              << " not measured";
        for (const test::ControlContrast &r : readings)
            EXPECT_GE(r.ratio, 3.0) << where.toStdString() << ": " << r.control.toStdString() << " draws "
                                    << r.ink.name().toStdString() << " on " << r.paper.name().toStdString();
    };
    for (const auto &colour : FileManagerPreferencesViewController::colors()) {
        const QString name = QString::fromLatin1(colour.name);
        const QString file = name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        Preferences::shared().setTintColor(colour.value);
        w.delegate->updateTintColor();

        ASSERT_TRUE(open(files.picture, QStringLiteral("Image Viewer"))) << colour.name;
        auto *image = w.controller->window()->findChild<ImageViewController *>();
        ASSERT_TRUE(image);
        ASSERT_TRUE(QTest::qWaitFor([&] { return image->sizeText() == QStringLiteral("320 x 240"); },
                                    test::kGuardMs));
        // The bars stay while they are read.
        image->invalidateScreenTimer();
        const std::optional<QColor> tint = image->navigationController()->navigationBar()->barTintColor();
        read(name + QStringLiteral(" image viewer"),
             {QStringLiteral("\"Picture\""), QStringLiteral("\"320 x 240\"")});
        const QStringList imageFaults = w.check(QStringLiteral("image-viewer-") + file, listingOptions());
        EXPECT_TRUE(imageFaults.isEmpty()) << joined(imageFaults);
        ASSERT_TRUE(close());

        ASSERT_TRUE(open(page, QStringLiteral("Web Viewer"))) << colour.name;
        auto *web = w.controller->window()->findChild<DocuViewController *>();
        ASSERT_TRUE(web);
        EXPECT_EQ(web->navBar()->barTintColor(), tint) << colour.name;
        EXPECT_EQ(web->toolbar()->barTintColor(), tint) << colour.name;
        read(name + QStringLiteral(" web viewer"), {QStringLiteral("\"Done\"")});
        const QStringList webFaults = w.check(QStringLiteral("web-viewer-") + file, listingOptions());
        EXPECT_TRUE(webFaults.isEmpty()) << joined(webFaults);
        ASSERT_TRUE(close());
    }
}

// The window's popovers and sheets: bookmarks, the clipboard sheet, the new-item screen and
// the web server screen.
TEST_P(ScreenLayout, PopoversAndSheetsShowEveryValueWhole)
{
    ProgramWindow w(GetParam());
    const auto closeAll = [&] {
        for (AlertView *alert : ProgramWindow::alertViews())
            alert->reject();
        w.controller->dismissPopover();
        if (w.controller->presentedScreen())
            w.controller->dismissModalScreen();
        return QTest::qWaitFor(
            [&] {
                return ProgramWindow::alertViews().isEmpty() && !w.controller->isPopOverVisible() &&
                       !w.controller->presentedScreen();
            },
            test::kGuardMs);
    };

    // Bookmarks: the side bar's second page on the pad, the toolbar's list on the phone.
    if (GetParam() == Idiom::Pad) {
        SegmentedControl *pages = nullptr;
        for (SegmentedControl *control : w.controller->window()->findChildren<SegmentedControl *>())
            if (control->isVisible() && control->titles().contains(QStringLiteral("Bookmarks")))
                pages = control;
        ASSERT_TRUE(pages);
        QTest::mouseClick(pages->segmentWidget(int(pages->titles().indexOf(QStringLiteral("Bookmarks")))),
                          Qt::LeftButton);
    } else {
        w.controller->bookmarksItem()->trigger();
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto *list = w.controller->window()->findChild<BookmarksViewController *>();
            return list && list->isVisible();
        },
        test::kGuardMs));
    const QStringList bookmarkFaults = w.check(QStringLiteral("bookmarks"));
    EXPECT_TRUE(bookmarkFaults.isEmpty()) << joined(bookmarkFaults);
    ASSERT_TRUE(closeAll());

    // The clipboard sheet for a selected file.
    FileBrowserView *browser = w.controller->browserView();
    w.controller->setEditing(true, false);
    const std::optional<IndexPath> row =
        browser->fileHandler()->indexPathForFileName(QStringLiteral("notes.txt"));
    ASSERT_TRUE(row);
    browser->setSelectionAtIndexPath(true, *row);
    ASSERT_EQ(browser->selectionCount(), 1);
    w.controller->updateToolbar(); // as a tap on the row does
    ASSERT_TRUE(w.controller->clipboardItem()->isEnabled());
    w.controller->clipboardItem()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ProgramWindow::alertViews().isEmpty(); }, test::kGuardMs));
    const QStringList sheetFaults = w.check(QStringLiteral("clipboard-sheet"), listingOptions());
    EXPECT_TRUE(sheetFaults.isEmpty()) << joined(sheetFaults);
    ASSERT_TRUE(closeAll());
    w.controller->setEditing(false, false);

    // The screen that makes a new folder or file.
    w.controller->addItem()->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.controller->window()->findChild<AttributesViewController *>(); }, test::kGuardMs));
    const QStringList newFaults = w.check(QStringLiteral("new-item"));
    EXPECT_TRUE(newFaults.isEmpty()) << joined(newFaults);
    ASSERT_TRUE(closeAll());

    // The web server screen (serving on a free port of the loopback address).
    Preferences::shared().setServerPort(0);
    w.controller->wifiItem()->setEnabled(true);
    w.controller->wifiItem()->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.controller->presentedScreen() && w.controller->presentedScreen()->isVisible(); },
        test::kGuardMs));
    const QStringList serverFaults = w.check(QStringLiteral("web-server"));
    EXPECT_TRUE(serverFaults.isEmpty()) << joined(serverFaults);
    ASSERT_TRUE(closeAll());
}

// The bars in every colour the settings offer: the layout holds, and the text or picture of
// every control of the navigation bars, toolbars, search bar (with its scope buttons) and the
// pad's side bar stands out from what is behind it at least 3:1, in the listing, while
// searching and while editing with a selected row.
TEST_P(ScreenLayout, BarControlsStandOutInEveryBarColour)
{
    ProgramWindow w(GetParam());
    FileBrowserView *browser = w.controller->browserView();
    ASSERT_TRUE(browser);
    QWidget *root = w.controller->window();
    const bool pad = GetParam() == Idiom::Pad;
    const auto settled = [&] {
        return QTest::qWaitFor(
            [&] {
                for (const QAbstractAnimation *motion : root->findChildren<QAbstractAnimation *>())
                    if (motion->state() == QAbstractAnimation::Running && motion->loopCount() != -1)
                        return false;
                return true;
            },
            test::kGuardMs);
    };
    // The controls each state must show (a witness that the check read them), and the faults.
    const auto read = [&](const QString &where, const QStringList &expected, QStringList *faults,
                          ControlContrastSummary *worst) {
        EXPECT_TRUE(settled()) << where.toStdString();
        // The side bar takes touches (and drops its veil) once the tabs are loaded.
        QList<test::ControlContrast> readings;
        QStringList missing;
        const bool seen = QTest::qWaitFor(
            [&] {
                readings = test::barControlContrasts(root);
                missing.clear();
                for (const QString &name : expected)
                    if (std::none_of(readings.cbegin(), readings.cend(), [&](const auto &r) {
                            return r.control.contains(QStringLiteral("\"%1\"").arg(name));
                        }))
                        missing << name;
                return missing.isEmpty();
            },
            test::kGuardMs);
        if (!seen)
            *faults << QStringLiteral("%1: %2 not measured").arg(where, missing.join(QStringLiteral(", ")));
        for (const test::ControlContrast &r : readings) {
            if (r.ratio < worst->ratio)
                *worst = {where + QStringLiteral(" ") + r.control, r.ratio};
            if (r.ratio < 3.0)
                *faults << QStringLiteral("%1: %2 draws %3 on %4, contrast %5")
                               .arg(where, r.control, r.ink.name(), r.paper.name())
                               .arg(r.ratio, 0, 'f', 2);
        }
    };
    QStringList faults;
    for (const auto &colour : FileManagerPreferencesViewController::colors()) {
        const QString name = QString::fromLatin1(colour.name);
        const QString file = name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        Preferences::shared().setTintColor(colour.value);
        w.delegate->updateTintColor();
        // The web server item counts too (it waits for a network otherwise).
        w.controller->wifiItem()->setEnabled(true);
        ControlContrastSummary worst;

        // The listing.
        const QStringList layout = w.check(QStringLiteral("bars-") + file, listingOptions());
        for (const QString &fault : layout)
            faults << name + QStringLiteral(": ") + fault;
        QStringList listing{QStringLiteral("Settings"), QStringLiteral("Web Server"), QStringLiteral("Tabs"),
                            QStringLiteral("Edit")};
        if (pad)
            listing << QStringLiteral("Shortcuts") << QStringLiteral("Bookmarks");
        else
            listing << QStringLiteral("Home");
        read(name, listing, &faults, &worst);

        // Searching: the scope buttons and Cancel on the search bar.
        browser->searchBarShouldBeginEditing(browser->searchbar());
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isSearching(); }, test::kGuardMs))
            << file.toStdString();
        const QStringList searching = w.check(QStringLiteral("search-") + file, listingOptions());
        for (const QString &fault : searching)
            faults << name + QStringLiteral(" searching: ") + fault;
        read(name + QStringLiteral(" searching"),
             {QStringLiteral("Directory"), QStringLiteral("Hierarchy"), QStringLiteral("Cancel")}, &faults,
             &worst);
        browser->searchBarCancelButtonClicked(browser->searchbar());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->isSearching(); }, test::kGuardMs))
            << file.toStdString();

        // Editing with a selected row: the file actions of the toolbar.
        w.controller->setEditing(true, false);
        // The listing comes back from its worker after the search.
        std::optional<IndexPath> row;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                row = browser->fileHandler()->indexPathForFileName(QStringLiteral("notes.txt"));
                return row.has_value() && !w.controller->isUpdating();
            },
            test::kGuardMs))
            << file.toStdString();
        browser->setSelectionAtIndexPath(true, *row);
        ASSERT_EQ(browser->selectionCount(), 1);
        w.controller->updateToolbar();
        read(name + QStringLiteral(" editing"), {QStringLiteral("Done"), QStringLiteral("Clipboard")},
             &faults, &worst);
        w.controller->setEditing(false, false);

        std::printf("bar colour %-10s worst %.2f:1 (%s)\n", qPrintable(name), worst.ratio,
                    qPrintable(worst.control));
    }
    EXPECT_TRUE(faults.isEmpty()) << joined(faults);
}

// The check itself, on small widget trees: each case builds one and names the fault that must
// be reported (or none).
TEST(LayoutCheck, ReportsCutOverlappingAndOutsideControlsOnly)
{
    const struct
    {
        const char *what;
        std::function<void(QWidget *)> build;
        const char *fault; // a part of the one fault line expected; empty: none
    } cases[] = {
        {"a back button narrower than its title",
         [](QWidget *root) {
             auto *back = new QToolButton(root);
             back->setText(QStringLiteral("\u2039 Preferences"));
             back->setGeometry(6, 4, 40, 36);
         },
         "is cut"},
        {"a button that fits its title",
         [](QWidget *root) {
             auto *back = new QToolButton(root);
             back->setText(QStringLiteral("\u2039 Back"));
             back->setGeometry(6, 4, back->sizeHint().width(), 36);
         },
         ""},
        {"two labels whose texts cover each other",
         [](QWidget *root) {
             auto *a = new QLabel(QStringLiteral("First"), root);
             auto *b = new QLabel(QStringLiteral("Second"), root);
             a->setGeometry(10, 10, 120, 20);
             b->setGeometry(10, 16, 120, 20);
         },
         "overlaps"},
        {"two lines whose frames meet only where no glyph is drawn",
         [](QWidget *root) {
             auto *a = new QLabel(QStringLiteral("Artist"), root);
             auto *b = new QLabel(QStringLiteral("Title"), root);
             a->setGeometry(0, 10, 220, a->fontMetrics().height());
             b->setGeometry(0, 10 + a->fontMetrics().height() - 2, 220, b->fontMetrics().height());
         },
         ""},
        {"a label whose text runs past its parent's edge",
         [](QWidget *root) { (new QLabel(QStringLiteral("Away"), root))->setGeometry(280, 10, 80, 20); },
         "lies outside its parent"},
        {"a wrapped value taller than the row it stands in",
         [](QWidget *root) {
             auto *row = new QWidget(root);
             auto *value = new QLabel(QStringLiteral("Sort by Name"), row);
             // The row is as high as one line of the value needs.
             row->setGeometry(0, 0, 300, value->fontMetrics().height() + 17);
             value->setWordWrap(true);
             value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
             const int width = value->fontMetrics().horizontalAdvance(QStringLiteral("Sort by")) + 4;
             value->setGeometry(150, 7, width, value->heightForWidth(width) + 10);
         },
         "lies outside its parent"},
        {"a picture covering its whole parent behind a button",
         [](QWidget *root) {
             auto *backdrop = new QLabel(root);
             QPixmap picture(root->size());
             picture.fill(Qt::darkGray);
             backdrop->setPixmap(picture);
             backdrop->setGeometry(root->rect());
             (new QPushButton(QStringLiteral("Play"), root))->setGeometry(100, 40, 80, 30);
         },
         ""},
    };
    for (const auto &c : cases) {
        QWidget root;
        root.resize(300, 120);
        c.build(&root);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root)) << c.what;
        const QStringList faults = test::layoutFaults(&root);
        if (*c.fault) {
            ASSERT_EQ(faults.size(), 1) << c.what << ":\n" << joined(faults);
            EXPECT_TRUE(faults.first().contains(QLatin1String(c.fault))) << c.what << ": " << joined(faults);
        } else {
            EXPECT_TRUE(faults.isEmpty()) << c.what << ":\n" << joined(faults);
        }
    }
}

// The contrast reading itself: known ratios, and pictures whose ink is known.
TEST(LayoutCheck, ReadsTheContrastOfWhatAControlDraws)
{
    EXPECT_NEAR(test::contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(test::contrastRatio(QColor(0, 122, 255), Qt::white), 4.02, 0.01);
    EXPECT_NEAR(test::contrastRatio(QColor(0x66, 0x66, 0x66), Qt::white), 5.74, 0.01);
    const struct
    {
        const char *what;
        QColor paper;
        QColor ink;
        int strayPixels; // > 0: only that many pixels of ink, no text
        double low, high;
    } cases[] = {
        {"white text on white", Qt::white, Qt::white, 0, 1.0, 1.0},
        {"black text on yellow", QColor(0xF2, 0xBD, 0x0F), Qt::black, 0, 11.5, 12.5},
        {"dark grey text on night blue", QColor(0x00, 0x13, 0x54), QColor(0x23, 0x26, 0x29), 0, 1.0, 1.6},
        {"white text on brown", QColor(0x52, 0x0F, 0x00), Qt::white, 0, 12.0, 15.0},
        {"two stray black pixels on white", Qt::white, Qt::black, 2, 1.0, 1.0},
    };
    for (const auto &c : cases) {
        QImage picture(120, 40, QImage::Format_RGB32);
        picture.fill(c.paper);
        QPainter painter(&picture);
        if (c.strayPixels > 0) {
            painter.setPen(c.ink);
            for (int i = 0; i < c.strayPixels; ++i)
                painter.drawPoint(40 + i * 9, 20);
        } else {
            QFont font;
            font.setPixelSize(16);
            painter.setFont(font);
            painter.setPen(c.ink);
            painter.drawText(QRect(0, 0, 120, 40), Qt::AlignCenter, QStringLiteral("Hierarchy"));
        }
        painter.end();
        const test::ControlContrast reading = test::drawnContrast(picture, QRect(10, 5, 100, 30));
        EXPECT_EQ(reading.paper, c.paper) << c.what;
        EXPECT_GE(reading.ratio, c.low - 0.01) << c.what;
        EXPECT_LE(reading.ratio, c.high + 0.01) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, ScreenLayout, ::testing::Values(Idiom::Pad, Idiom::Phone),
                         [](const ::testing::TestParamInfo<Idiom::Kind> &info) {
                             return info.param == Idiom::Pad ? std::string("Pad") : std::string("Phone");
                         });

// Row accessory, Attributes, "Open with...", a viewer, Done: the listing answers again, and a
// tap on a row opens the file once more (nothing of the attributes route is left over it).
TEST_P(ScreenLayout, OpenWithFromTheAttributesScreenReturnsToALiveListing)
{
    ProgramWindow w(GetParam());
    FileBrowserView *browser = w.controller->browserView();
    ASSERT_TRUE(browser);
    const FileInfoPtr entry = browser->fileHandler()->fileInfoForFileName(QStringLiteral("notes.txt"));
    ASSERT_TRUE(entry);
    // The row's accessory button.
    const std::optional<IndexPath> accessory =
        browser->fileHandler()->indexPathForFileName(QStringLiteral("notes.txt"));
    ASSERT_TRUE(accessory);
    browser->tableViewAccessoryButtonTappedForRowWithIndexPath(browser->browserTableView(), *accessory);
    QPointer<AttributesViewController> attributes;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            attributes = w.controller->window()->findChild<AttributesViewController *>();
            return attributes && attributes->isVisible();
        },
        test::kGuardMs));
    attributes->selectRow(AttributesLayout::Row::OpenWith);
    QPointer<ChoiceListViewController> list;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto *shown : w.controller->window()->findChildren<ChoiceListViewController *>())
                if (shown->isVisible() && shown->title() == QStringLiteral("Open with..."))
                    list = shown;
            return list && !list->navigationController()->isAnimating();
        },
        test::kGuardMs));
    const qsizetype row = list->choices().indexOf(QStringLiteral("Text Viewer"));
    ASSERT_GE(row, 0);
    // The pick, as the list reports a tap on the row.
    ASSERT_TRUE(list->delegate().choiceSelected);
    list->delegate().choiceSelected(list->choices().at(row));
    QPointer<TextViewController> text;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            text = w.controller->window()->findChild<TextViewController *>();
            return text && text->isVisible();
        },
        test::kGuardMs));
    text->doneAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text && !w.controller->presentedScreen(); }, test::kGuardMs));
    EXPECT_FALSE(list) << "the list went with the attributes screen";
    EXPECT_FALSE(attributes);
    EXPECT_FALSE(w.controller->isPopOverVisible());

    // The row of the file is what lies under the finger now, and a tap on it opens the file.
    const std::optional<IndexPath> path =
        browser->fileHandler()->indexPathForFileName(QStringLiteral("notes.txt"));
    ASSERT_TRUE(path);
    TableView *table = browser->browserTableView();
    const QRectF rect = table->rectForRowAtIndexPath(*path);
    QWidget *root = w.controller->window();
    const QPoint at = table->viewport()->mapTo(
        root, QPointF(rect.center().x() - 60, rect.center().y() - table->contentOffset()).toPoint());
    QWidget *hit = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            hit = root->childAt(at);
            return hit && (hit == table->viewport() || table->viewport()->isAncestorOf(hit));
        },
        test::kGuardMs))
        << "covered by " << (hit ? hit->metaObject()->className() : "nothing") << " "
        << (hit ? hit->objectName().toStdString() : std::string());
    const QPoint local = hit->mapFrom(root, at);
    QTest::mousePress(hit, Qt::LeftButton, {}, local);
    QTest::mouseRelease(hit, Qt::LeftButton, {}, local);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return (w.controller->presentedScreen() && w.controller->presentedScreen()->isVisible()) ||
                   !ProgramWindow::alertViews().isEmpty();
        },
        test::kGuardMs))
        << "a second tap opens the file again";
    for (AlertView *alert : ProgramWindow::alertViews())
        alert->reject();
    w.controller->dismissModalScreen();
}
