/*
 * Runs a real Apache WebDAV server for tests, out of one temporary folder that holds its
 * configuration, password files, lock database, logs and served tree. start() prepares the files,
 * picks loopback ports, launches the server as a foreground child and returns once the ports
 * accept connections; on failure it returns false and leaves the reason in m_error. Tests then
 * build addresses with url() and read the server's own log through requestLog(). Files a test adds
 * to the tree itself need handOver() before the server is to change them.
 */
#include "peers/ApacheDavPeer.h"

#include "peers/PeerPorts.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace zembo::test {

// The server stops first, so it no longer writes into the tree while that is removed. The rest of
// the folder goes with m_dir.
ApacheDavPeer::~ApacheDavPeer()
{
    stop();
    QProcess::execute("rm", {"-rf", "--", root()});
}

// The path follows the location directly, so it should begin with "/" and already be
// percent-encoded. It is filled in by the last arg() call, so an escape such as "%20" in it is not
// taken for a place marker.
QString ApacheDavPeer::url(const QString &path, const QString &location, bool tls) const
{
    return QString("%1://%2@127.0.0.1:%3/%4%5")
        .arg(tls ? "https" : "http", user())
        .arg(tls ? m_tlsPort : m_port)
        .arg(location, path);
}

// With -h a symbolic link changes owner itself, not the file it points to.
void ApacheDavPeer::handOver() const
{
    runTool("chown", {"-R", "-h", "www-data:www-data", "--", root()});
}

// Apache logs a request when it is finished, so one still being sent is not listed yet. The path
// comes without its query string, and a log that cannot be opened gives an empty list.
QStringList ApacheDavPeer::requestLog() const
{
    QFile file(m_dir.filePath("access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool ApacheDavPeer::start(const QString &keyAndCertificate, const QString &redirectTo)
{
    const QString server = QStandardPaths::findExecutable("apache2", {"/usr/sbin"});
    const QString htpasswd = QStandardPaths::findExecutable("htpasswd");
    if (server.isEmpty() || htpasswd.isEmpty()) {
        m_error = "apache2 or htpasswd is not installed";
        return false;
    }
    if (::geteuid() != 0) {
        m_error = "apache2 as www-data needs root";
        return false;
    }
    // QTemporaryDir gives access to its owner only, but www-data has to pass through this folder
    // to reach the share.
    QFile::setPermissions(m_dir.path(),
                          QFile::permissions(m_dir.path()) | QFile::ExeOther | QFile::ReadOther);
    QDir(m_dir.path()).mkpath("share");
    QDir(m_dir.path()).mkpath("lock");
    // mod_dav_fs creates its lock database in this folder while running as www-data, so that
    // account must be able to write here.
    runTool("chown", {"www-data:www-data", "--", m_dir.filePath("lock")});
    handOver();
    QByteArray err;
    if (runTool(htpasswd, {"-b", "-c", m_dir.filePath("htpasswd"), user(), password()}, nullptr, {}, &err) !=
        0) {
        m_error = "htpasswd: " + QString::fromUtf8(err);
        return false;
    }
    // The Digest file holds "user:realm:MD5(user:realm:password)", as htdigest writes it.
    {
        // The realm is part of the hash, so digestRealm() must match the AuthName of /digest. The
        // block closes the file, and so flushes it, before the server starts.
        QFile digest(m_dir.filePath("htdigest"));
        digest.open(QIODevice::WriteOnly);
        const QByteArray prefix = (user() + ":" + digestRealm()).toUtf8();
        digest.write(
            prefix + ":" +
            QCryptographicHash::hash(prefix + ":" + password().toUtf8(), QCryptographicHash::Md5).toHex() +
            "\n");
    }
    m_port = PeerPorts::freePort();
    m_tlsPort = keyAndCertificate.isEmpty() ? 0 : PeerPorts::freePort();
    if (m_port == 0 || (!keyAndCertificate.isEmpty() && m_tlsPort == 0)) {
        m_error = "no free port";
        return false;
    }
    const QString dir = m_dir.path();
    // Four aliases lead to one folder, so a file stored through /dav is also seen under /open;
    // only the Location sections differ. The DELETE rule looks at the last path segment: it
    // refuses "/slow/a/kept.mp3" but not "/slow/a/unkept.mp3" or "/slow/kept/x".
    QString config = QString(R"(ServerRoot /usr/lib/apache2
ServerName 127.0.0.1
PidFile %1/apache.pid
DefaultRuntimeDir %1
Mutex file:%1
ErrorLog %1/error.log
LogFormat "%m %U %>s" requests
CustomLog %1/access.log requests
User www-data
Group www-data
LoadModule mpm_event_module modules/mod_mpm_event.so
LoadModule authz_core_module modules/mod_authz_core.so
LoadModule authz_user_module modules/mod_authz_user.so
LoadModule authn_core_module modules/mod_authn_core.so
LoadModule authn_file_module modules/mod_authn_file.so
LoadModule auth_basic_module modules/mod_auth_basic.so
LoadModule auth_digest_module modules/mod_auth_digest.so
LoadModule alias_module modules/mod_alias.so
LoadModule dav_module modules/mod_dav.so
LoadModule dav_fs_module modules/mod_dav_fs.so
LoadModule env_module modules/mod_env.so
LoadModule ratelimit_module modules/mod_ratelimit.so
Listen 127.0.0.1:%2
DavLockDB %1/lock/DavLock
Alias /dav %1/share
Alias /digest %1/share
Alias /open %1/share
Alias /slow %1/share
<Directory %1/share>
  Dav On
  Options None
  AllowOverride None
</Directory>
<Location /dav>
  AuthType Basic
  AuthName "%3"
  AuthBasicProvider file
  AuthUserFile %1/htpasswd
  Require valid-user
</Location>
<Location /digest>
  AuthType Digest
  AuthName "%4"
  AuthDigestProvider file
  AuthUserFile %1/htdigest
  Require valid-user
</Location>
<Location /slow>
  SetOutputFilter RATE_LIMIT
  SetEnv rate-limit 256
</Location>
<LocationMatch "^/slow/(.*/)?kept[^/]*$">
  <Limit DELETE>
    Require all denied
  </Limit>
</LocationMatch>
)")
                         .arg(dir)
                         .arg(m_port)
                         .arg(basicRealm(), digestRealm());
    // Redirect appends what follows the prefix: "/dav/away/a.mp3" goes to redirectTo followed by
    // "a.mp3".
    if (!redirectTo.isEmpty())
        config += QString("Redirect 302 /dav/away/ %1\n").arg(redirectTo);
    // The virtual host inherits the aliases, locations and log set above, so TLS serves the same
    // tree.
    if (!keyAndCertificate.isEmpty()) {
        config += QString(R"(LoadModule ssl_module modules/mod_ssl.so
LoadModule socache_shmcb_module modules/mod_socache_shmcb.so
SSLSessionCache none
Listen 127.0.0.1:%1
<VirtualHost 127.0.0.1:%1>
  SSLEngine on
  SSLCertificateFile %2
  SSLCertificateKeyFile %2
</VirtualHost>
)")
                      .arg(m_tlsPort)
                      .arg(keyAndCertificate);
    }
    QFile file(m_dir.filePath("apache2.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        m_error = "cannot write the configuration";
        return false;
    }
    file.close();
    if (!m_process.start(server, {"-f", file.fileName(), "-DFOREGROUND"}, m_dir.filePath("server.log"))) {
        m_error = "apache2 could not be started";
        return false;
    }
    // Ends the wait early when the server exits, for instance over a bad configuration, instead of
    // running into the time-out.
    const auto gone = [this] { return m_process.exited(); };
    if (!PeerPorts::waitUntilAccepting(m_port, gone) ||
        (m_tlsPort && !PeerPorts::waitUntilAccepting(m_tlsPort, gone))) {
        QFile log(m_dir.filePath("error.log")), out(m_dir.filePath("server.log"));
        log.open(QIODevice::ReadOnly);
        out.open(QIODevice::ReadOnly);
        m_error = "apache2 did not come up: " + QString::fromUtf8(out.readAll() + log.readAll());
        stop();
        return false;
    }
    return true;
}

void ApacheDavPeer::stop()
{
    m_process.stop();
}

} // namespace zembo::test
