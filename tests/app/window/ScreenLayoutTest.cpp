// Every screen of the main window is checked for layout faults (controls overlapping, lying
// outside their parent, values cut) on both layouts, and a picture of each is kept under
// the build tree (screens/<layout>/<screen>.png, with a contact sheet per layout when
// ImageMagick's montage is installed) so a person can look at them all at once.
#include "HexEditorController.h"
#include "app/attributes/AttributesScreens.h"
#include "app/attributes/AttributesViewController.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "app/window/PreferencesScreen.h"
#include "core/local/FileHandlerLocal.h"
#include "core/types/ViewerHost.h"
#include "places/PreferencesServices.h"
#include "places/PreferencesViewController.h"
#include "places/ShortcutsViewController.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "remote/ui/PasswordViewController.h"
#include "remote/ui/ServerDetailsViewController.h"
#include "support/LayoutCheck.h"
#include "support/TestSupport.h"
#include "viewers/image/ImageViewController.h"
#include "viewers/text/TextViewController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTest>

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

struct Window
{
    test::ScratchHome home;
    SavedTabs saved;
    std::unique_ptr<FileViewController> controller;
    Idiom::Kind idiom;

    explicit Window(Idiom::Kind kind) : idiom(kind)
    {
        Idiom::setCurrent(kind);
        Preferences::shared().resetToDefaults();
        // No program services of an earlier test's application (gone by now) are called.
        PreferencesServices::shared() = PreferencesServices{};
        QDir(home.path()).mkpath(QStringLiteral("Documents"));
        QFile note(home.path() + QStringLiteral("/notes.txt"));
        EXPECT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("a few words\n");
        note.close();
        saved = SavedTabs{{QUrl::fromLocalFile(home.path() + "/").toString()}, 0, true};
        FileHandlerLocal::registerForFileURLs();
        FileViewController::Services services;
        services.showPreferences = [](FileViewController *w) { PreferencesScreen::show(w); };
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store, services);
        if (kind == Idiom::Pad)
            controller->resize(1024, 768);
        else
            controller->resize(414, 736);
        controller->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, 5000));
        QDir(screensDir(kind)).mkpath(QStringLiteral("."));
    }

    // Waits until the screen settles without layout faults (animations end), keeps its
    // picture, and answers the faults still seen when the time is up.
    QStringList check(const QString &name, const test::LayoutCheckOptions &options = {})
    {
        QWidget *root = controller->window();
        QStringList faults;
        const bool settled = QTest::qWaitFor(
            [&] {
                faults = test::layoutFaults(root, options);
                return faults.isEmpty();
            },
            1500);
        Q_UNUSED(settled);
        keepPicture(root->grab(), idiom, name);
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
                for (const QString &fault : test::layoutFaults(root, options))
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
    Window w(GetParam());
    EXPECT_TRUE(w.check(QStringLiteral("browser"), listingOptions()).isEmpty())
        << joined(w.check(QStringLiteral("browser"), listingOptions()));

    PreferencesScreen::show(w.controller.get());
    QPointer<NavigationController> nav = PreferencesScreen::navigationController();
    ASSERT_TRUE(nav);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->isVisible() && !nav->isAnimating(); }, 3000));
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return nav->topScreen() != root && !nav->isAnimating(); }, 3000));
        // The shared folder is a path that may be longer than its field, which scrolls.
        test::LayoutCheckOptions options;
        options.mayElide = {QStringLiteral("sharedFolderField")};
        const QStringList faults = w.check(QString::fromLatin1(page.name), options);
        EXPECT_TRUE(faults.isEmpty()) << page.name << ":\n" << joined(faults);
        nav->popScreen(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return nav->topScreen() == root && !nav->isAnimating(); }, 3000));
    }
    if (GetParam() == Idiom::Pad)
        w.controller->dismissPopover();
    else
        nav->dismissScreen(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !nav || !nav->isVisible(); }, 3000));

    w.controller->addBrowserAction();
    QWidget *list = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            list = w.controller->window()->findChild<QWidget *>(QStringLiteral("newTabList"));
            return list && list->isVisible();
        },
        3000));
    const QStringList listFaults = w.check(QStringLiteral("new-tab-list"));
    EXPECT_TRUE(listFaults.isEmpty()) << joined(listFaults);
}

TEST_P(ScreenLayout, AttributesShowEveryValueWhole)
{
    Window w(GetParam());
    FileBrowserView *browser = w.controller->browserView();
    ASSERT_TRUE(browser);
    const FileInfoPtr entry = browser->fileHandler()->fileInfoForFileName(QStringLiteral("notes.txt"));
    ASSERT_TRUE(entry);
    QPointer<AttributesViewController> screen = AttributesScreens::showAttributesForEntry(browser, entry);
    ASSERT_TRUE(screen);
    QSignalSpy summed(screen.data(), &AttributesViewController::md5SumUpdated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, 3000));
    ASSERT_TRUE(summed.count() > 0 || summed.wait(10000)) << "the MD5 row is checked with the sum in it";
    const QStringList faults = w.check(QStringLiteral("attributes"));
    EXPECT_TRUE(faults.isEmpty()) << joined(faults);
}

TEST_P(ScreenLayout, TabOverviewShowsEveryValueWhole)
{
    Window w(GetParam());
    ASSERT_TRUE(
        w.controller->addBrowserWithURL(QUrl::fromLocalFile(w.home.path() + QStringLiteral("/Documents/"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller->isUpdating(); }, 5000));
    w.controller->toggleTabOverview();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.controller->isOverviewShown() && !w.controller->isTransitioning(); }, 5000));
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
    Window w(GetParam());
    const QString notes = w.home.path() + QStringLiteral("/notes.txt");
    const QString picture = w.home.path() + QStringLiteral("/picture.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture));
    QuietHost host;
    const struct
    {
        const char *name;
        std::function<Screen *()> make;
    } screens[] = {
        {"text-viewer", [&]() -> Screen * { return new TextViewController(notes, &host); }},
        {"hex-editor", [&]() -> Screen * { return new byteloom::HexEditorController(notes); }},
        {"image-viewer", [&]() -> Screen * { return new ImageViewController(picture, {picture}); }},
        {"server-form", []() -> Screen * { return new ServerDetailsViewController(QStringLiteral("FTP")); }},
        {"password-list", []() -> Screen * { return new PasswordViewController; }},
        {"shortcuts", []() -> Screen * { return new ShortcutsViewController; }},
    };
    const QSize size = w.controller->size();
    w.controller->hide();
    for (const auto &screen : screens) {
        auto nav = std::make_unique<NavigationController>(screen.make());
        nav->resize(size);
        nav->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return nav->isVisible() && !nav->isAnimating(); }, 3000));
        QStringList faults;
        const bool settled = QTest::qWaitFor(
            [&] {
                faults = test::layoutFaults(nav.get(), listingOptions());
                return faults.isEmpty();
            },
            1500);
        Q_UNUSED(settled);
        keepPicture(nav->grab(), w.idiom, QString::fromLatin1(screen.name));
        EXPECT_TRUE(faults.isEmpty()) << screen.name << ":\n" << joined(faults);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, ScreenLayout, ::testing::Values(Idiom::Pad, Idiom::Phone),
                         [](const ::testing::TestParamInfo<Idiom::Kind> &info) {
                             return info.param == Idiom::Pad ? std::string("Pad") : std::string("Phone");
                         });
