#pragma once

#include "remote/CloudServiceAccount.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace zembo {

class OAuthLink;

// The program's one Box account: the client id, secret and addresses from ServiceSettings,
// the refresh token and user record in the keyring, the access token in memory only
// (CloudServiceAccount). Box hands out a new refresh token with each refresh and takes the
// old one once: the new one is saved before the new access token is used. A refused refresh
// signs the account out. Main thread only.
class BoxAccount : public CloudServiceAccount
{
    Q_OBJECT

public:
    static BoxAccount &shared();

    QString scheme() const override { return QStringLiteral("box"); }
    bool isAvailable() const override;
    void link(QWidget *parent, Completion completion) override;
    void unlink() override;

    QString userId() const { return accountId(); }
    QString clientId() const;
    QUrl apiURL() const;
    QUrl uploadURL() const;

    // Finishes a sign-in: trades the code for tokens, reads the user and saves it.
    void exchangeCode(const QString &code, const QUrl &redirect, std::function<void(bool ok)> done);

    // A sign-in of this account (not started), for the link screen.
    OAuthLink *makeLink();

protected:
    QUrl tokenURL() const override;
    Fields clientFields() const override;
    TokenAnswer readToken(const QByteArray &body) const override;
    bool takeRefresh(const TokenAnswer &answer) override;
    void refreshRefused() override;
    void readAccount(std::function<void()> done) override;

private:
    BoxAccount();
    QUrl oauthURL(const QString &endpoint) const;
};

} // namespace zembo
