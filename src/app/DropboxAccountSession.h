#pragma once

#include "app/DropboxSession.h"

namespace zembo {

class AppDelegate;

// The application's Dropbox session over the program's `DropboxAccount`: linking runs the
// browser sign-in (no "db-" link scheme is answered), a refused token refresh reaches the
// delegate's relink question, and the account's requests drive the network activity count.
class DropboxAccountSession : public DropboxSession
{
public:
    explicit DropboxAccountSession(AppDelegate &delegate);
    ~DropboxAccountSession() override;

    // Registers the session factory in AppComponents.
    static void registerSession();

    bool handleOpenURL(const QUrl &url) override;
    bool isLinked() const override;
    void linkUserId(const QString &userId, QWidget *parent) override;
    void link(QWidget *parent, std::function<void(bool linked)> completion) override;
    void unlinkAll() override;
};

} // namespace zembo
