#pragma once

#include "core/store/CloudAccount.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace zembo {

// What the Dropbox and Box accounts share: the refresh token and account record in the
// keyring (OAuthTokenStore, one item per service), the access token in memory only, the
// network access of their clients, and the token endpoint: refreshes run one at a time and
// every request waiting for one gets its outcome, a code is traded for tokens. The service
// gives its addresses, client fields and token answer reading. Main thread only.
class CloudServiceAccount : public QObject, public CloudAccount
{
    Q_OBJECT

public:
    bool isLinked() const override;
    // The linked state as last read on the main thread; safe from any thread.
    bool wasLinked() const { return m_linkedFlag.load(); }
    QString accountName() const override;
    // The service's id of the linked account.
    QString accountId() const;

    QString accessToken() const { return m_accessToken; }
    // Forgets the access token when it is still this one (a 401 answered it).
    void invalidateAccessToken(const QString &token);
    void refreshAccessToken(std::function<void(bool ok)> done);

    QNetworkAccessManager &network();
    // Counts requests for the network activity indicator.
    void networkActivity(bool started);
    std::function<void(bool started)> networkActivityChanged;

    // Drops what is held in memory so the next use reads the keyring again (tests).
    void reload();

protected:
    // A token endpoint's answer as the service reads it.
    struct TokenAnswer
    {
        QString accessToken;
        QString refreshToken;
        QString accountId;
        QString error;
    };
    using Fields = QList<std::pair<QString, QString>>;

    // "dropbox", "box": the keyring item and the log.
    explicit CloudServiceAccount(QString service);

    virtual QUrl tokenURL() const = 0;
    // The client's own fields of a token request (id, and secret where the service takes one).
    virtual Fields clientFields() const = 0;
    virtual TokenAnswer readToken(const QByteArray &body) const = 0;
    // A refresh answered 200: false when the answer is not enough (and the refresh failed).
    virtual bool takeRefresh(const TokenAnswer &answer);
    // The service refused the refresh token (400, 401): before the waiting requests learn
    // of it, and after.
    virtual void refreshRefused() {}
    virtual void refreshRefusalReported() {}
    // Reads the signed-in account's record into setAccount, then calls done.
    virtual void readAccount(std::function<void()> done) = 0;

    // Trades a code (with its PKCE verifier, if any) for tokens, reads and saves the account.
    void exchangeCodeFields(const Fields &grant, std::function<void(bool ok)> done);
    void setAccount(const QString &id, const QString &name, const QString &login);
    void setRefreshToken(const QString &token) { m_refreshToken = token; }
    QString refreshToken() const
    {
        loadSaved();
        return m_refreshToken;
    }
    // Saves the refresh token and account record in the keyring.
    bool save();
    // Revokes nothing: removes the keyring item and forgets everything held.
    void forget();
    const QString &service() const { return m_service; }

private:
    void loadSaved() const;
    // "Dropbox", "Box".
    QString logName() const;
    void finishRefresh(bool ok);

    const QString m_service;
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
};

} // namespace zembo
