/*
 * Runs the fake card script and talks to it through files in a temporary folder: the script
 * reports its port in one, takes its faults from another and logs requests in a third. start()
 * resets these files before launching the script, then waits for the port file and for the port to
 * accept connections. A restart therefore begins without the faults and journal of the run before.
 */
#include "peers/FakeFlashAirPeer.h"

#include "peers/PeerPorts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace zembo::test {

bool FakeFlashAirPeer::start(const QString &notation)
{
    stop();
    QDir().mkpath(root());
    const QString portFile = m_dir.filePath("port");
    // The file's existence is the sign that the script listens, so one left by an earlier run
    // would end the wait too soon.
    QFile::remove(portFile);
    setControl({});
    clearJournal();
    const QString script = QString(ZEMBO_PEERS_DIR) + "/fake_flashair.py";
    if (!m_process.start(
            "/usr/bin/python3",
            {script, root(), portFile, m_dir.filePath("journal"), m_dir.filePath("control.json"), notation},
            m_dir.filePath("peer.log"))) {
        m_error = "python3 could not be started";
        return false;
    }
    // The script writes its port once it listens.
    QDeadlineTimer deadline(kGuardMs);
    while (!QFile::exists(portFile) && !deadline.hasExpired() && !m_process.exited())
        QThread::msleep(20);
    QFile f(portFile);
    if (!f.open(QIODevice::ReadOnly)) {
        m_error = "the fake card did not start";
        return false;
    }
    // Text that is not a number reads as 0, which the next check treats as a failure.
    m_port = std::uint16_t(f.readAll().toUInt());
    if (m_port == 0 || !PeerPorts::waitUntilAccepting(m_port, [this] { return m_process.exited(); })) {
        m_error = "the fake card does not accept connections";
        return false;
    }
    return true;
}

QString FakeFlashAirPeer::url(const QString &path) const
{
    return QString("flashair://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void FakeFlashAirPeer::setControl(const QJsonObject &control)
{
    QFile f(m_dir.filePath("control.json.tmp"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(control).toJson());
        f.close();
        // QFile::rename refuses to replace an existing file, so the old one goes first. Writing
        // under another name keeps a half-written control file out of the script's sight.
        QFile::remove(m_dir.filePath("control.json"));
        QFile::rename(f.fileName(), m_dir.filePath("control.json"));
    }
}

QStringList FakeFlashAirPeer::journal() const
{
    QFile f(m_dir.filePath("journal"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void FakeFlashAirPeer::clearJournal()
{
    QFile f(m_dir.filePath("journal"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.close();
}

} // namespace zembo::test
