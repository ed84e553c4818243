/*
 * Sets up the Dropbox session from the stored settings, links cloud accounts, asks about relinking
 * and counts network requests. initDropBox stores a configuration error that presentPendingAlert
 * shows later, since the check itself opens no alert. An authorization failure takes two steps:
 * the user id is kept in m_relinkUserId while the question is open, and the answer then uses and
 * clears it. The request count drives the activity indicator, and its return to zero also
 * dismisses a popover once an account is linked.
 */
#include "app/AppDelegate.h"

#include "app/AppComponents.h"
#include "app/DropboxSession.h"
#include "app/MainWindowController.h"

#include "core/store/CloudAccount.h"
#include "core/store/CloudAccountRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"

namespace zembo {

namespace {

constexpr int kRelinkAlertTag = 30;

// Tests by Unicode class, so letters outside ASCII pass too. Empty text passes as well, so a key
// without a secret raises no error.
bool onlyLettersAndDigits(const QString &text)
{
    for (const QChar c : text)
        if (!c.isLetterOrNumber())
            return false;
    return true;
}

} // namespace

void AppDelegate::initDropBox()
{
    // The key and secret are the user's own settings; with no key set Dropbox stays off
    // and no session is made.
    m_defaults.load();
    DropboxConfiguration config;
    config.appKey = m_defaults.objectForKey(dropboxAppKeySetting()).toString();
    config.appSecret = m_defaults.objectForKey(dropboxAppSecretSetting()).toString();
    config.root = QStringLiteral("dropbox");
    if (config.appKey.isEmpty())
        return;

    if (!onlyLettersAndDigits(config.appKey))
        m_pendingConfigurationError =
            QStringLiteral("Make sure you set the app key correctly in AppDelegate");
    else if (!onlyLettersAndDigits(config.appSecret))
        m_pendingConfigurationError =
            QStringLiteral("Make sure you set the app secret correctly in AppDelegate");
    else if (config.root.isEmpty())
        m_pendingConfigurationError =
            QStringLiteral("Set your root to use either App Folder of full Dropbox");

    // With no factory registered m_dropboxSession stays as it was, which is why its users test it
    // for null first.
    if (const auto &make = AppComponents::shared().makeDropboxSession)
        m_dropboxSession = make(*this, config);
}

void AppDelegate::linkCloudAccount(const QString &scheme)
{
    CloudAccount *account = CloudAccountRegistry::account(scheme);
    if (!account || !account->isAvailable()) {
        ZLOG("%s can't be linked: its app key or client id is not set.", qPrintable(scheme));
        return;
    }
    // Linking may finish after the delegate is destroyed; the QPointer is null then and the
    // callback does nothing.
    QPointer<AppDelegate> self(this);
    account->link(window(), [self, scheme](bool linked) {
        if (self && linked)
            self->openURL(QUrl(scheme + QStringLiteral(":///")));
    });
}

void AppDelegate::presentPendingAlert()
{
    if (m_pendingConfigurationError.isEmpty())
        return;
    AlertRequest request;
    request.title = QStringLiteral("Error Configuring Session");
    request.message = m_pendingConfigurationError;
    request.cancelButtonTitle = QStringLiteral("OK");
    // Cleared once copied into the request, so a second call shows nothing.
    m_pendingConfigurationError.clear();
    AlertPresenter::shared().present(request, window(), {});
}

void AppDelegate::sessionDidReceiveAuthorizationFailureUserId(const QString &userId)
{
    m_relinkUserId = userId;
    AlertRequest request;
    request.tag = kRelinkAlertTag;
    request.title = localizedString("Dropbox Session Ended");
    request.message = localizedString("Do you want to relink?");
    request.cancelButtonTitle = localizedString("Cancel");
    request.otherButtonTitles = {localizedString("Relink")};
    QPointer<AppDelegate> self(this);
    AlertPresenter::shared().present(request, window(), [self](const AlertAnswer &answer) {
        if (self)
            self->alertViewClickedButtonAtIndex(answer);
    });
}

void AppDelegate::alertViewClickedButtonAtIndex(const AlertAnswer &answer)
{
    // The cancel button of an alert is always index 0.
    if (answer.buttonIndex == 0) {
        m_relinkUserId.clear();
        return;
    }
    if (answer.tag != kRelinkAlertTag)
        return;
    if (m_dropboxSession)
        m_dropboxSession->linkUserId(m_relinkUserId, window());
    m_relinkUserId.clear();
}

void AppDelegate::networkRequestStarted()
{
    if (m_networkRequests++ == 0)
        setNetworkActivityIndicatorVisible(true);
}

void AppDelegate::networkRequestStopped()
{
    // The old value is compared: with two requests running, the first stop sees 2 and returns, the
    // second sees 1, leaves 0 and hides the indicator.
    if (m_networkRequests-- != 1)
        return;
    setNetworkActivityIndicatorVisible(false);
    if (m_dropboxSession && m_dropboxSession->isLinked())
        if (MainWindowController *controller = fileViewController())
            controller->dismissPopover();
}

void AppDelegate::setNetworkActivityIndicatorVisible(bool visible)
{
    if (m_networkActivityVisible == visible)
        return;
    m_networkActivityVisible = visible;
    emit networkActivityIndicatorVisibleChanged(visible);
}

} // namespace zembo
