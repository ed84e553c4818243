/*
 * Adapts the shared DropboxAccount to the DropboxSession interface. Linking and unlinking go
 * straight to the account, and its events come back through two callbacks that the constructor
 * sets and the destructor clears. The link state stays in the account, so the session has no
 * fields of its own.
 */
#include "app/DropboxAccountSession.h"

#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "remote/DropboxAccount.h"

#include <QPointer>

namespace zembo {

DropboxAccountSession::DropboxAccountSession(AppDelegate &delegate)
{
    DropboxAccount &account = DropboxAccount::shared();
    // The callbacks capture a guarded pointer, so a call after the delegate is destroyed does
    // nothing.
    QPointer<AppDelegate> app(&delegate);
    account.authorizationFailure = [app](const QString &userId) {
        if (app)
            app->sessionDidReceiveAuthorizationFailureUserId(userId);
    };
    account.networkActivityChanged = [app](bool started) {
        if (!app)
            return;
        if (started)
            app->networkRequestStarted();
        else
            app->networkRequestStopped();
    };
}

DropboxAccountSession::~DropboxAccountSession()
{
    // The callbacks live in the shared account, so left set they would outlast this session.
    DropboxAccount::shared().authorizationFailure = nullptr;
    DropboxAccount::shared().networkActivityChanged = nullptr;
}

void DropboxAccountSession::registerSession()
{
    AppComponents::shared().makeDropboxSession = [](AppDelegate &delegate, const DropboxConfiguration &) {
        return std::unique_ptr<DropboxSession>(new DropboxAccountSession(delegate));
    };
}

bool DropboxAccountSession::handleOpenURL(const QUrl &)
{
    return false;
}

bool DropboxAccountSession::isLinked() const
{
    return DropboxAccount::shared().isLinked();
}

void DropboxAccountSession::linkUserId(const QString &, QWidget *parent)
{
    DropboxAccount::shared().link(parent, {});
}

void DropboxAccountSession::link(QWidget *parent, std::function<void(bool linked)> completion)
{
    DropboxAccount::shared().link(parent, std::move(completion));
}

void DropboxAccountSession::unlinkAll()
{
    DropboxAccount::shared().unlink();
}

} // namespace zembo
