/*
 * Runs rclone as a WebDAV server on a loopback port picked beforehand, serving a folder inside the
 * object's temporary one. start() prepares the folder and configuration, launches the process and
 * returns once the port accepts connections; url() relies on the port it stored.
 */
#include "peers/RcloneDavPeer.h"

#include "peers/PeerPorts.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace zembo::test {

QString RcloneDavPeer::url(const QString &path) const
{
    return QString("http://%1@127.0.0.1:%2%3").arg(user()).arg(m_port).arg(path);
}

bool RcloneDavPeer::start()
{
    const QString rclone = QStandardPaths::findExecutable("rclone");
    if (rclone.isEmpty()) {
        m_error = "rclone is not installed";
        return false;
    }
    QDir(m_dir.path()).mkpath("share");
    // Opening for writing creates the empty file, which keeps the user's own rclone configuration
    // out of the test.
    QFile(m_dir.filePath("rclone.conf")).open(QIODevice::WriteOnly);
    m_port = PeerPorts::freePort();
    if (m_port == 0) {
        m_error = "no free port";
        return false;
    }
    if (!m_process.start(rclone,
                         {"serve", "webdav", root(), "--addr", QString("127.0.0.1:%1").arg(m_port), "--user",
                          user(), "--pass", password(), "--config", m_dir.filePath("rclone.conf"),
                          // Tests change the served tree behind the server's back.
                          "--dir-cache-time", "0s"},
                         m_dir.filePath("server.log"))) {
        m_error = "rclone could not be started";
        return false;
    }
    // The callback ends the wait early when rclone has already exited, for example because the
    // port was taken meanwhile.
    if (!PeerPorts::waitUntilAccepting(m_port, [this] { return m_process.exited(); })) {
        QFile log(m_dir.filePath("server.log"));
        log.open(QIODevice::ReadOnly);
        m_error = "rclone did not come up: " + QString::fromUtf8(log.readAll());
        stop();
        return false;
    }
    return true;
}

} // namespace zembo::test
