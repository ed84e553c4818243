/*
 * Asks the session's screen saver service to hold off idling and keeps the cookie it answers,
 * which the destructor hands back to end the request. A cookie of 0 means no request is held, so a
 * missing bus, a missing service or a failed call leaves nothing to undo.
 */
#include "platform/device/IdleInhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace zembo {

namespace {
const char *kService = "org.freedesktop.ScreenSaver";
const char *kPath = "/org/freedesktop/ScreenSaver";
} // namespace

IdleInhibitor::IdleInhibitor(const QString &reason)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusInterface screenSaver(kService, kPath, kService, bus);
    if (!screenSaver.isValid())
        return;
    const QDBusReply<unsigned> reply =
        screenSaver.call(QStringLiteral("Inhibit"), QCoreApplication::applicationName(), reason);
    if (reply.isValid())
        m_cookie = reply.value();
}

IdleInhibitor::~IdleInhibitor()
{
    if (!m_cookie)
        return;
    QDBusInterface screenSaver(kService, kPath, kService, QDBusConnection::sessionBus());
    if (screenSaver.isValid())
        screenSaver.call(QStringLiteral("UnInhibit"), m_cookie);
}

} // namespace zembo
