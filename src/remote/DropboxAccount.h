#pragma once

#include "remote/CloudServiceAccount.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace zembo {

class OAuthLink;

// The program's one Dropbox account: the app key and addresses from ServiceSettings, the
// refresh token and account record in the keyring, the access token in memory only
// (CloudServiceAccount). A refused refresh tells `authorizationFailure` (the application's
// relink question). Main thread only.
class DropboxAccount : public CloudServiceAccount
{
    Q_OBJECT

public:
    static DropboxAccount &shared();

    QString scheme() const override { return QStringLiteral("dropbox"); }
    bool isAvailable() const override;
    QString setUpText() const override;
    // Runs the sign-in through the installed link starter (the screen of the application).
    void link(QWidget *parent, Completion completion) override;
    void unlink() override;

    QString appKey() const;
    QUrl apiURL() const;
    QUrl contentURL() const;
    QUrl authorizeURL() const;
    QUrl redirectURI() const;

    // Finishes a sign-in: trades the code for tokens, reads the account and saves it.
    void exchangeCode(const QString &code, const QString &verifier, const QUrl &redirect,
                      std::function<void(bool ok)> done);

    // A sign-in of this account (not started), for the link screen.
    OAuthLink *makeLink();

    using LinkStarter = std::function<void(QWidget *parent, DropboxAccount &account, Completion completion)>;
    void setLinkStarter(LinkStarter starter) { m_linkStarter = std::move(starter); }
    std::function<void(const QString &userId)> authorizationFailure;

protected:
    QUrl tokenURL() const override;
    Fields clientFields() const override;
    TokenAnswer readToken(const QByteArray &body) const override;
    void refreshRefusalReported() override;
    void readAccount(std::function<void()> done) override;

private:
    DropboxAccount();

    LinkStarter m_linkStarter;
};

} // namespace zembo
