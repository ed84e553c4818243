#pragma once

#include "core/store/CloudAccount.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace zembo {

class OAuthLink;

// The program's one Dropbox account: the app key and addresses from ServiceSettings, the
// refresh token and account record in the keyring (OAuthTokenStore), the access token in
// memory only. Refreshes run one at a time; every request waiting for one gets its outcome.
// A refused refresh tells `authorizationFailure` (the application's relink question).
// Main thread only.
class DropboxAccount : public QObject, public CloudAccount
{
    Q_OBJECT

public:
    static DropboxAccount &shared();

    QString scheme() const override { return QStringLiteral("dropbox"); }
    bool isAvailable() const override;
    bool isLinked() const override;
    // The linked state as last read on the main thread; safe from any thread.
    bool wasLinked() const { return m_linkedFlag.load(); }
    QString accountName() const override;
    // Runs the sign-in through the installed link starter (the screen of the application).
    void link(QWidget *parent, Completion completion) override;
    void unlink() override;

    QString accountId() const;
    QString appKey() const;
    QUrl apiURL() const;
    QUrl contentURL() const;
    QUrl authorizeURL() const;
    QUrl redirectURI() const;

    QString accessToken() const { return m_accessToken; }
    // Forgets the access token when it is still this one (a 401 answered it).
    void invalidateAccessToken(const QString &token);
    void refreshAccessToken(std::function<void(bool ok)> done);
    // Finishes a sign-in: trades the code for tokens, reads the account and saves it.
    void exchangeCode(const QString &code, const QString &verifier, const QUrl &redirect,
                      std::function<void(bool ok)> done);

    // A sign-in of this account (not started), for the link screen.
    OAuthLink *makeLink();

    QNetworkAccessManager &network();
    // Counts requests for the network activity indicator.
    void networkActivity(bool started);

    using LinkStarter = std::function<void(QWidget *parent, DropboxAccount &account, Completion completion)>;
    void setLinkStarter(LinkStarter starter) { m_linkStarter = std::move(starter); }
    std::function<void(const QString &userId)> authorizationFailure;
    std::function<void(bool started)> networkActivityChanged;

    // Drops what is held in memory so the next use reads the keyring again (tests).
    void reload();

private:
    DropboxAccount();
    void loadSaved() const;
    QUrl tokenURL() const;
    void finishRefresh(bool ok);

    mutable bool m_loaded = false;
    mutable std::atomic<bool> m_linkedFlag{false};
    mutable QString m_refreshToken;
    mutable QString m_accountId;
    mutable QString m_accountName;
    mutable QString m_login;
    QString m_accessToken;
    bool m_refreshing = false;
    std::vector<std::function<void(bool)>> m_waiting;
    std::unique_ptr<QNetworkAccessManager> m_network;
    LinkStarter m_linkStarter;
};

} // namespace zembo
