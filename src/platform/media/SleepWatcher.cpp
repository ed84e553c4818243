/*
 * Subscribes to logind's sleep signal once, at construction, and turns its boolean into one of two
 * Qt signals.
 */
#include "platform/media/SleepWatcher.h"

#include "platform/foundation/Log.h"

#include <QDBusConnection>

namespace zembo {

SleepWatcher::SleepWatcher(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // The slot is found by its signature string at run time, so renaming it or changing its
    // argument breaks this without a compile error.
    m_connected =
        bus.isConnected() &&
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
    if (!m_connected) {
        // Shared by all instances: later failures stay silent.
        static bool logged = false;
        if (!logged)
            ZLOG("No system bus: sleep does not pause playback.");
        logged = true;
    }
}

void SleepWatcher::prepareForSleep(bool sleeping)
{
    // True arrives before sleep, false after waking.
    if (sleeping)
        emit interruptionBegan();
    else
        emit interruptionEnded();
}

} // namespace zembo
