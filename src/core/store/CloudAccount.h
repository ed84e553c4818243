#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace zembo {

// A signed-in account of a cloud service ("dropbox", "box"), as the main window and the
// settings page see it. The remote stores implement it and register it in
// CloudAccountRegistry, so callers above core reach it without depending on the stores.
// Main thread only.
class CloudAccount
{
public:
    // Called once when a sign-in ends: true when the account is linked.
    using Completion = std::function<void(bool linked)>;

    virtual ~CloudAccount() = default;

    // The URL scheme of the service's store ("dropbox", "box").
    virtual QString scheme() const = 0;
    // Whether the service is configured (an app key or client id is set); without it the
    // account can't be linked.
    virtual bool isAvailable() const = 0;
    // While the service is not configured: what the user must set up, as a message (empty
    // when nothing is missing or the account can't tell).
    virtual QString setUpText() const { return {}; }
    virtual bool isLinked() const = 0;
    // The linked account's display name (empty while unlinked).
    virtual QString accountName() const = 0;
    // Starts the sign-in with its waiting screen shown over parent; completion is called
    // once, when the sign-in succeeds, fails or is cancelled.
    virtual void link(QWidget *parent, Completion completion) = 0;
    // Signs out: the token is revoked at the service and removed from the keyring.
    virtual void unlink() = 0;
};

} // namespace zembo
