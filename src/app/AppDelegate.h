#pragma once

#include "platform/foundation/PlistValue.h"
#include "platform/prefs/Preferences.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/ui/Idiom.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

#include <QWidget>

namespace zembo {

class DropboxSession;
class MainWindowController;
class NavigationController;
class SideBar;
struct AlertAnswer;

// What came with the start: the URLs and files named on the command line.
struct LaunchOptions
{
    QList<QUrl> urls;
    // The layout to use; none: the command line's --idiom, else the screen's size decides.
    std::optional<Idiom::Kind> idiom;
};

// The one object that lives for the whole run: it builds the window and the main view,
// loads, registers and stores the preferences, answers URLs and files handed to the
// program, keeps the Dropbox session and follows the application's lifecycle.
//
// Launch steps that need screens of other parts call them through AppComponents; while a
// part has not registered, its step is left out (the window then shows an empty main view).
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // The delegate of the running program (null before one exists).
    static AppDelegate *shared();

    // The window's size when no screen is known, and the phone layout's window on a
    // landscape screen (at most that screen's area).
    static constexpr QSize kFallbackWindowSize{1024, 768};
    static constexpr QSize kPhoneWindowSize{414, 736};
    // Where the window goes on a screen whose area for windows is `available`: all of it,
    // except for the phone layout on a landscape screen (a phone-shaped window at its top left).
    static QRect windowGeometryForScreen(const QRect &available, Idiom::Kind idiom);

    // Platform callbacks.
    bool applicationDidFinishLaunchingWithOptions(const LaunchOptions &options);
    bool applicationHandleOpenURL(const QUrl &url) { return handleOpenURL(url); }
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void applicationWillEnterForeground();
    void applicationDidEnterBackground();
    void applicationWillTerminate();

    // URLs and handed-over files (AppDelegateURLs.cpp).
    bool handleOpenURL(const QUrl &url);
    QUrl moveInboxFileWithURL(const QUrl &url);
    void openURL(const QUrl &url);

    // Dropbox session and network activity (AppDelegateDropbox.cpp).
    void initDropBox();
    // Starts the sign-in of the cloud account of a store scheme ("dropbox", "box") and opens
    // its root in a tab once linked (the command line's --link=).
    void linkCloudAccount(const QString &scheme);
    void sessionDidReceiveAuthorizationFailureUserId(const QString &userId);
    void alertViewClickedButtonAtIndex(const AlertAnswer &answer);
    void networkRequestStarted();
    void networkRequestStopped();
    bool isNetworkActivityIndicatorVisible() const { return m_networkActivityVisible; }
    DropboxSession *dropboxSession() const { return m_dropboxSession.get(); }
    // The settings the session is configured from.
    static QString dropboxAppKeySetting() { return QStringLiteral("DropboxAppKey"); }
    static QString dropboxAppSecretSetting() { return QStringLiteral("DropboxAppSecret"); }

    // Media-library import: no such facility on Linux.
    bool existsGremlin() const { return false; }
    void importFileToIPodLib(const QString &path);

    // Side bar (pad layout) and tint colour.
    void switchView();
    void updateBookmarkWithNameURL(const QString &name, const QUrl &url);
    std::optional<QColor> currentTintColor() const;
    void updateTintColor();
    // The colour a packed TintColor value stands for (none for the "Default" value).
    static std::optional<QColor> colorFromPackedTint(qint64 packed);
    // Text and controls on a bar of this colour: white on dark, black on light.
    static QColor contrastColorFor(const QColor &barColor);

    // Preferences (AppDelegatePreferences.cpp).
    Preferences &preferences() const { return Preferences::shared(); }
    UserDefaults &userDefaults() { return m_defaults; }
    void initPreferences();
    PlistValue checkPreferenceValueWithKeyWithDefault(const QString &key, const PlistValue &defaultValue);
    void registerPreferencesForArchival();
    bool storeApplicationPreferences();

    // Well-known folders (AppDelegateFolders.cpp); paths without a trailing "/".
    static bool fixPreferences();
    static QString documentsPath();
    static QString libraryPath();
    static QString homePath();
    static QString applicationsPath();
    static QString preferencesPath();
    static QString imagesPath();
    static QString dropboxCachePath();
    static QString boxCachePath();
    static QString ftpCachePath();
    static QString webdavCachePath();
    static QString flashAirCachePath();
    static QString trashPath();
    static QString inboxPath();
    void checkLinksAndDirectories();

    QWidget *window() const { return m_window.get(); }
    MainWindowController *fileViewController() const { return m_fileView ? m_fileViewController : nullptr; }
    NavigationController *navigationController() const { return m_navigationController; }
    SideBar *sideBar() const { return m_sideBar.get(); }

    // Preferences changed since the last store are written within this time.
    static constexpr int kPreferenceSaveDelayMs = 1000;
    // True while a store of changed preferences is waiting.
    bool hasPendingPreferenceStore() const { return m_preferenceSave.isActive(); }

signals:
    void networkActivityIndicatorVisibleChanged(bool visible);

private:
    void followApplicationState();
    void preferencesChanged();
    // Stores the preferences now, keeping the real user id the process had.
    void storePendingPreferences();
    void setNetworkActivityIndicatorVisible(bool visible);
    void presentPendingAlert();

    std::unique_ptr<QWidget> m_window;
    MainWindowController *m_fileViewController = nullptr;
    QPointer<QWidget> m_fileView;
    NavigationController *m_navigationController = nullptr;
    std::unique_ptr<SideBar> m_sideBar;
    // The drive watcher of a window without a side bar.
    std::shared_ptr<void> m_driveWatch;
    std::unique_ptr<DropboxSession> m_dropboxSession;
    UserDefaults m_defaults;
    QTimer m_preferenceSave;
    QString m_relinkUserId;
    QString m_pendingConfigurationError;
    int m_networkRequests = 0;
    bool m_networkActivityVisible = false;
    bool m_terminated = false;
    int m_applicationState = -1;
};

} // namespace zembo
