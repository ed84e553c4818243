#pragma once

#include <QByteArray>
#include <QProcess>

namespace zembo::test {

// A private D-Bus daemon for the test program (session configuration), whose address is put
// into the given environment variable (DBUS_SESSION_BUS_ADDRESS, or DBUS_SYSTEM_BUS_ADDRESS
// to stand for the system bus) before Qt's first connection. Stopped when it goes.
class PrivateBus
{
public:
    explicit PrivateBus(const char *variable);
    ~PrivateBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    QByteArray address() const { return m_address; }

private:
    QProcess m_daemon;
    QByteArray m_address;
};

} // namespace zembo::test
