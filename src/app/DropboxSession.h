#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace zembo {

// The application's settings of the Dropbox client: the key and secret are the user's own
// (settings "DropboxAppKey" and "DropboxAppSecret" of the preference file, no built-in
// value); the root is the whole Dropbox.
struct DropboxConfiguration
{
    QString appKey;
    QString appSecret;
    QString root;

    // The link scheme the service calls back with: "db-" followed by the key.
    QString linkScheme() const { return QStringLiteral("db-") + appKey; }
};

// What the application delegate needs of the shared Dropbox session. The Dropbox store
// registers a factory in AppComponents; the session reports authorization failures through
// AppDelegate::sessionDidReceiveAuthorizationFailureUserId and its network requests through
// networkRequestStarted / networkRequestStopped.
class DropboxSession
{
public:
    virtual ~DropboxSession() = default;

    // Completes an account link from a "db-" URL; false when the URL is not the session's.
    // QUrl writes the service's numeric host "1" ("db-KEY://1/connect") as "0.0.0.1".
    virtual bool handleOpenURL(const QUrl &url) = 0;
    virtual bool isLinked() const = 0;
    // Asks the user to sign in again for userId, presenting the sign-in screen over parent.
    virtual void linkUserId(const QString &userId, QWidget *parent) = 0;
    // Starts an account link over parent; completion tells whether an account is linked
    // now (false also for a cancelled or failed link). A session without a client answers
    // false at once.
    virtual void link(QWidget *parent, std::function<void(bool linked)> completion)
    {
        (void)parent;
        completion(false);
    }
    virtual void unlinkAll() {}
};

} // namespace zembo
