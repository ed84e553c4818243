#pragma once

#include "peers/ChildProcess.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdint>

namespace zembo::test {

// `rclone serve webdav` on 127.0.0.1 with Basic login, serving `root()` from a temporary
// folder with an empty configuration.
class RcloneDavPeer
{
public:
    RcloneDavPeer() = default;
    ~RcloneDavPeer() { stop(); }

    bool start();
    void stop() { m_process.stop(); }
    const QString &error() const { return m_error; }
    std::uint16_t port() const { return m_port; }
    QString root() const { return m_dir.filePath("share"); }
    static QString user() { return "zembo"; }
    static QString password() { return "rclone pw"; }
    QString url(const QString &path = "/") const;

private:
    QTemporaryDir m_dir;
    ChildProcess m_process;
    std::uint16_t m_port = 0;
    QString m_error;
};

} // namespace zembo::test
