#pragma once

#include "peers/ChildProcess.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdint>

namespace zembo::test {

// apache2 with mod_dav on 127.0.0.1, configured in a temporary folder, serving one folder
// (`root()`) three ways: "/dav/" with Basic login, "/digest/" with Digest login, both on
// `port()`, and "/dav/" over TLS on `tlsPort()` with the given certificate; besides, "/open/"
// without login and "/slow/" without login, sending at 256 KiB a second and refusing to delete
// names that start with "kept". Every request line goes to `requestLog()`. Runs as www-data,
// which is handed the served files.
class ApacheDavPeer
{
public:
    ApacheDavPeer() = default;
    ~ApacheDavPeer();

    // `keyAndCertificate`: PEM of key and certificate for the TLS port (none: no TLS port);
    // `redirectTo`: where "/dav/away/" sends its requests (a 302 before any login).
    bool start(const QString &keyAndCertificate = QString(), const QString &redirectTo = QString());
    void stop();
    const QString &error() const { return m_error; }

    std::uint16_t port() const { return m_port; }
    std::uint16_t tlsPort() const { return m_tlsPort; }
    QString root() const { return m_dir.filePath("share"); }
    static QString user() { return "zembo"; }
    static QString password() { return "dav pw"; }
    static QString basicRealm() { return "Zembo Basic"; }
    static QString digestRealm() { return "Zembo Digest"; }
    // "http://zembo@127.0.0.1:PORT/dav/PATH" and the like; `location` "dav" (Basic),
    // "digest" (Digest), "open" (the same folder without login) or "slow" (see above).
    QString url(const QString &path = "/", const QString &location = "dav", bool tls = false) const;

    // Gives the served tree to the server's account after a test put files there.
    void handOver() const;
    // The request lines received so far ("METHOD PATH STATUS").
    QStringList requestLog() const;

private:
    QTemporaryDir m_dir;
    ChildProcess m_process;
    std::uint16_t m_port = 0;
    std::uint16_t m_tlsPort = 0;
    QString m_error;
};

} // namespace zembo::test
