#pragma once

#include "core/store/CloudAccount.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace zembo {

class OAuthLink;

// The program's one Box account: the client id, secret and addresses from ServiceSettings,
// the refresh token and user record in the keyring (OAuthTokenStore), the access token in
// memory only. Refreshes run one at a time; every request waiting for one gets its outcome.
// Box hands out a new refresh token with each refresh and takes the old one once: the new
// one is saved before the new access token is used. A refused refresh signs the account out.
// Main thread only.
class BoxAccount : public QObject, public CloudAccount
{
    Q_OBJECT

public:
    static BoxAccount &shared();

    QString scheme() const override { return QStringLiteral("box"); }
    bool isAvailable() const override;
    bool isLinked() const override;
    // The signed-in state as last read on the main thread; safe from any thread.
    bool wasLinked() const { return m_linkedFlag.load(); }
    QString accountName() const override;
    void link(QWidget *parent, Completion completion) override;
    void unlink() override;

    QString userId() const;
    QString clientId() const;
    QUrl apiURL() const;
    QUrl uploadURL() const;

    QString accessToken() const { return m_accessToken; }
    // Forgets the access token when it is still this one (a 401 answered it).
    void invalidateAccessToken(const QString &token);
    void refreshAccessToken(std::function<void(bool ok)> done);
    // Finishes a sign-in: trades the code for tokens, reads the user and saves it.
    void exchangeCode(const QString &code, const QUrl &redirect, std::function<void(bool ok)> done);

    // A sign-in of this account (not started), for the link screen.
    OAuthLink *makeLink();

    QNetworkAccessManager &network();
    void networkActivity(bool started);
    std::function<void(bool started)> networkActivityChanged;

    // Drops what is held in memory so the next use reads the keyring again (tests).
    void reload();

private:
    BoxAccount();
    void loadSaved() const;
    QUrl oauthURL(const QString &endpoint) const;
    void finishRefresh(bool ok);
    void forget();
    bool save();

    mutable bool m_loaded = false;
    mutable std::atomic<bool> m_linkedFlag{false};
    mutable QString m_refreshToken;
    mutable QString m_userId;
    mutable QString m_name;
    mutable QString m_login;
    QString m_accessToken;
    bool m_refreshing = false;
    std::vector<std::function<void(bool)>> m_waiting;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace zembo
