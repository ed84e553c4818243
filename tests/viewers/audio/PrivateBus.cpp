/*
 * Runs dbus-daemon as a child process and takes the first non-empty line it prints as its address;
 * if a step fails, the address stays empty and the variable is not touched.
 */
#include "PrivateBus.h"

#include "support/Guard.h"
#include "support/TestSupport.h"

namespace zembo::test {

PrivateBus::PrivateBus(const char *variable)
{
    if (!requireTool(QStringLiteral("dbus-daemon")))
        return;
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(test::kGuardMs))
        return;
    // Buffered lines are taken first, since waiting for new output could then last the whole
    // timeout.
    while (m_daemon.canReadLine() || m_daemon.waitForReadyRead(test::kGuardMs)) {
        const QByteArray line = m_daemon.readLine().trimmed();
        if (!line.isEmpty()) {
            m_address = line;
            break;
        }
    }
    if (!m_address.isEmpty())
        qputenv(variable, m_address);
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(test::kGuardMs);
    }
}

} // namespace zembo::test
