/*
 * Runs the application from launch to termination. The launch loads the preferences, builds the
 * main view, chooses the layout, shows the window and then starts following Qt's application
 * state. State changes are translated into lifecycle callbacks, which store preferences and switch
 * the process identity. Preference changes start a short timer, so several of them share one
 * store; leaving the foreground or quitting stores without waiting for it.
 */
#include "app/AppDelegate.h"

#include "app/AppComponents.h"
#include "app/DropboxSession.h"
#include "app/MainWindowController.h"
#include "app/SideBar.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/web/TouchWebView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QVBoxLayout>

namespace zembo {

namespace {

AppDelegate *g_shared = nullptr;

} // namespace

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    g_shared = this;
    m_preferenceSave.setSingleShot(true);
    m_preferenceSave.setInterval(kPreferenceSaveDelayMs);
    connect(&m_preferenceSave, &QTimer::timeout, this, &AppDelegate::storePendingPreferences);
}

AppDelegate::~AppDelegate()
{
    // The observer goes first, so changes made during the teardown no longer reach this object.
    // The controller pointer is only cleared, not deleted, because its lifetime is tied to the
    // main view.
    Preferences::shared().setChangeObserver({});
    m_driveWatch.reset();
    m_fileViewController = nullptr;
    m_sideBar.reset();
    m_window.reset();
    // A newer delegate may have taken the pointer over; it must then stay set.
    if (g_shared == this)
        g_shared = nullptr;
}

AppDelegate *AppDelegate::shared()
{
    return g_shared;
}

// For the phone layout, 1920x1080 gives a 414x736 window, and 1280x600 gives 414x600 because the
// height is cut to the screen. A portrait or square area is filled completely.
QRect AppDelegate::windowGeometryForScreen(const QRect &available, Idiom::Kind idiom)
{
    // The phone layout asked for on a landscape screen: a window of a phone's proportions.
    if (idiom == Idiom::Phone && available.width() > available.height())
        return QRect(available.topLeft(), kPhoneWindowSize.boundedTo(available.size()));
    return available;
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const LaunchOptions &options)
{
    initDropBox();

    auto *window = new QMainWindow;
    TouchWebView::prepareWindow(window);
    window->setWindowTitle(QStringLiteral("Zembo"));
    window->resize(kFallbackWindowSize);
    m_window.reset(window);

    initPreferences();

    // From now on every change of a preference (the tab list included) reaches the file
    // shortly after it is made, so a crash or a lost display loses at most that moment.
    QPointer<AppDelegate> self(this);
    // Set after initPreferences(), so values changed while loading do not schedule a store through
    // it.
    preferences().setChangeObserver([self] {
        runOnMain(
            [self] {
                // The call may run after the delegate has been destroyed; the QPointer is null by
                // then.
                if (self)
                    self->preferencesChanged();
            },
            false);
    });

    const AppComponents &components = AppComponents::shared();
    if (components.makeMainWindowController)
        m_fileViewController = components.makeMainWindowController(*this);
    QWidget *mainView = m_fileViewController ? m_fileViewController->view() : nullptr;
    // Tracks the view's lifetime: once the view is destroyed, fileViewController() answers null
    // instead of a dangling controller.
    m_fileView = mainView;
    // Without a main window controller the window shows an empty main view.
    auto *root = qobject_cast<Screen *>(mainView);
    // A main view that is itself a Screen becomes the root directly; any other widget is wrapped
    // in a Screen without margins.
    if (!root) {
        root = new Screen;
        if (mainView) {
            auto *layout = new QVBoxLayout(root);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(mainView);
        }
    }
    m_navigationController = new NavigationController(root);
    m_navigationController->setNavigationBarHidden(true);

    ProcessIdentity::current().actAsRoot();

    // The layout and the window follow the screen's area for windows (without the desktop's
    // panels): the window fills it, so nothing of it lies off screen.
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), kFallbackWindowSize);
    // Must precede the geometry, the side bar and the drive watcher, which all depend on the
    // chosen layout. An idiom in the options wins over the one chosen from the arguments and the
    // screen size.
    Idiom::setCurrent(options.idiom.value_or(Idiom::choose(QCoreApplication::arguments(), available.size())));
    window->setGeometry(windowGeometryForScreen(available, Idiom::current()));
    QWidget *rootView = m_navigationController;
    if (Idiom::isPad() && components.makeSideBar) {
        // The factory may return null; the navigation controller then stays the central widget and
        // the drive watcher below is started.
        m_sideBar = components.makeSideBar(*this, m_navigationController);
        if (m_sideBar)
            rootView = m_sideBar->splitView();
    }
    // USB drives are mounted in every layout: without the side bar's shortcut list, which
    // watches them on the pad, the delegate keeps the watcher.
    if (!m_sideBar && components.watchRemovableDrives)
        m_driveWatch = components.watchRemovableDrives();
    updateTintColor();

    window->setCentralWidget(rootView);
    if (QCoreApplication::arguments().contains(QStringLiteral("--fullscreen")))
        window->showFullScreen();
    else if (window->size() == available.size())
        window->showMaximized();
    else
        window->show();
    updateTintColor();

    registerPreferencesForArchival();
    checkLinksAndDirectories();

    followApplicationState();
    presentPendingAlert();
    // Only reports whether URLs came with the launch; they are not opened here.
    return !options.urls.isEmpty();
}

// Qt reports just the new state, so the previous one is kept to work out which callbacks are due.
// Active to Hidden gives resign active, then enter background; Hidden to Active gives enter
// foreground, then become active.
void AppDelegate::followApplicationState()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    m_applicationState = int(app->applicationState());
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        const auto before = Qt::ApplicationState(m_applicationState);
        m_applicationState = int(state);
        const bool wasBackground = before == Qt::ApplicationHidden || before == Qt::ApplicationSuspended;
        switch (state) {
        case Qt::ApplicationActive:
            if (wasBackground)
                applicationWillEnterForeground();
            applicationDidBecomeActive();
            break;
        case Qt::ApplicationInactive:
            // Coming from the background, the application was not active, so there is nothing to
            // resign.
            if (wasBackground)
                applicationWillEnterForeground();
            else
                applicationWillResignActive();
            break;
        case Qt::ApplicationHidden:
        case Qt::ApplicationSuspended:
            if (before == Qt::ApplicationActive)
                applicationWillResignActive();
            // Moving between Hidden and Suspended stays in the background and triggers no
            // callback.
            if (!wasBackground)
                applicationDidEnterBackground();
            break;
        }
    });
    connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

void AppDelegate::preferencesChanged()
{
    // A running timer is not restarted, so steady changes cannot postpone the store: changes at 0
    // ms and 900 ms are both written at about 1000 ms. After termination no new store is
    // scheduled.
    if (!m_terminated && !m_preferenceSave.isActive())
        m_preferenceSave.start();
}

void AppDelegate::storePendingPreferences()
{
    m_preferenceSave.stop();
    ProcessIdentity &identity = ProcessIdentity::current();
    // Both ids are read before the store and put back after it, so a timer firing at any moment
    // leaves the process identity as it was.
    const uid_t real = identity.realUid();
    const uid_t effective = identity.effectiveUid();
    storeApplicationPreferences();
    identity.setReUid(real, effective);
}

void AppDelegate::applicationWillResignActive()
{
    // The window lost the user: what changed is stored before anything else can happen.
    if (m_preferenceSave.isActive())
        storePendingPreferences();
    // Comes after the pending store, which therefore starts under the identity held until now.
    ProcessIdentity::current().actForMobileUser();
    ZLOG("applicationWillResignActive:");
}

void AppDelegate::applicationDidBecomeActive()
{
    ProcessIdentity::current().actAsRoot();
    ZLOG("applicationDidBecomeActive:");
}

void AppDelegate::applicationWillEnterForeground()
{
    ZLOG("applicationWillEnterForeground:");
}

void AppDelegate::applicationDidEnterBackground()
{
    ZLOG("applicationDidEnterBackground:");
    // The store below covers any pending change, so the timer need not fire as well.
    m_preferenceSave.stop();
    storeApplicationPreferences();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    // Set before the work starts, so a repeated call returns early and preference changes made
    // while unmounting start no timer.
    m_terminated = true;
    ZLOG("applicationWillTerminate:");
    // No drive is mounted any more once everything is being unmounted.
    m_driveWatch.reset();
    if (const auto &unmount = AppComponents::shared().unmountRemovableDrives)
        unmount();
    // A timer started before termination may still be running; the final store replaces it.
    m_preferenceSave.stop();
    storeApplicationPreferences();
}

void AppDelegate::importFileToIPodLib(const QString &)
{
    // The media-library import does not exist on Linux; like a missing framework, the
    // request is dropped silently.
}

void AppDelegate::switchView()
{
    if (!m_sideBar)
        return;
    MainWindowController *controller = fileViewController();
    // A controller without a location is sent to the documents folder, so that the bookmark update
    // below has a folder to name.
    if (controller && controller->getCurrentURL().isEmpty())
        controller->setCurrentURL(QUrl::fromLocalFile(documentsPath() + u'/'));
    switch (m_sideBar->selectedSegment()) {
    case 1:
        m_sideBar->showBookmarksAtFolderUUID(preferences().bookmarkFolderUUID());
        break;
    case 0:
        m_sideBar->showShortcuts();
        break;
    default:
        // Any other segment leaves without touching the bookmark.
        return;
    }
    // Read only now, so a location set above is picked up. cleanPath matters for the name: "/a/b/"
    // becomes "/a/b" and yields "b", where the uncleaned path would yield an empty name.
    const QUrl current = controller ? controller->getCurrentURL() : QUrl();
    // A folder's URL ends in "/": its name is the last component before it.
    updateBookmarkWithNameURL(QFileInfo(QDir::cleanPath(current.path())).fileName(), current);
}

void AppDelegate::updateBookmarkWithNameURL(const QString &name, const QUrl &url)
{
    if (m_sideBar)
        m_sideBar->updateBookmarkWithNameURL(name, url);
}

std::optional<QColor> AppDelegate::colorFromPackedTint(qint64 packed)
{
    // Compared at full 64-bit width, before the value is cut to its low 32 bits.
    if (packed == PreferenceTable::kTintDefault)
        return std::nullopt;
    // Red sits in the highest byte and alpha in the lowest: 0xFF8000FF gives red 255, green 128,
    // blue 0, alpha 255.
    const quint32 rgba = quint32(quint64(packed) & 0xFFFFFFFFu);
    return QColor(int((rgba >> 24) & 0xFF), int((rgba >> 16) & 0xFF), int((rgba >> 8) & 0xFF),
                  int(rgba & 0xFF));
}

// Uses the plain mean of the three channels and ignores alpha. Pure red has a mean of 0.33 and
// gets white; yellow has 0.67 and gets black; exactly 0.5 counts as dark.
QColor AppDelegate::contrastColorFor(const QColor &barColor)
{
    const double mean = (barColor.redF() + barColor.greenF() + barColor.blueF()) / 3.0;
    return mean <= 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

std::optional<QColor> AppDelegate::currentTintColor() const
{
    return colorFromPackedTint(preferences().tintColor());
}

void AppDelegate::updateTintColor()
{
    const std::optional<QColor> color = currentTintColor();
    // The controller is given the empty value too, so returning to the default clears an earlier
    // tint.
    if (MainWindowController *controller = fileViewController())
        controller->setTintColor(color);
    if (!m_sideBar)
        return;
    // Without a tint the bars turn white and no contrast colour is passed.
    if (color)
        m_sideBar->setBarColors(color, contrastColorFor(*color));
    else
        m_sideBar->setBarColors(QColor(Qt::white), std::nullopt);
}

} // namespace zembo
