#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace zembo::test {

// A private Secret Service for tests: gnome-keyring on a session bus of its own, started
// with dbus-run-session in scratch HOME and runtime folders, unlocked with a throw-away
// password. `start()` points this process's session bus at it; the destructor stops it.
class SecretServicePeer
{
public:
    SecretServicePeer() = default;
    ~SecretServicePeer();

    // False (with `error()` set) when the tools are missing or the service did not come up.
    bool start();
    // The one peer of the test program, started at the first call and kept until the program
    // ends: libsecret and GLib keep their connection to the first session bus they reach for
    // the whole process, so a peer stopped by one test would leave the next with a closed
    // bus. Each call clears the items of the program's schemas, so that a test finds none an
    // earlier one saved. Null (with a test failure added) when it could not start.
    static SecretServicePeer *shared();
    const QString &error() const { return m_error; }
    const QString &busAddress() const { return m_address; }

private:
    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_process;
    QString m_address;
    QString m_error;
};

} // namespace zembo::test
