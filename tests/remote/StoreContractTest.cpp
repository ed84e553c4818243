// The store contract run against the local store and the FTP store on pure-ftpd (plain and
// explicit TLS) and on pyftpdlib (plain, explicit and implicit TLS). The FTP servers serve
// folders of this machine, so the disk is the oracle.
#include "StoreContract.h"

#include "core/local/FileHandlerLocal.h"
#include "peers/PureFtpdPeer.h"
#include "peers/PyFtpdPeer.h"
#include "peers/TestCertificateAuthority.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/net/FtpClient.h"
#include "platform/net/ServerTrust.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "remote/FileHandlerFTP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace zembo {
namespace {

using test::PureFtpdPeer;
using test::PyFtpdPeer;
using test::StoreContractTest;
using test::TestCertificateAuthority;

// Needs no server: a temporary folder is the root, reached through file URLs. diskRoot() and
// folderURL() dereference m_root, so they may be called only between start() and stop().
class LocalUnderContract : public test::StoreUnderContract
{
public:
    std::string name() const override { return "Local"; }
    bool remote() const override { return false; }
    QString start() override
    {
        FileHandlerLocal::registerForFileURLs();
        // A repeated start() keeps the folder and its files; stop() deletes them, as QTemporaryDir
        // removes its folder when destroyed.
        if (!m_root)
            m_root = std::make_unique<QTemporaryDir>();
        return {};
    }
    void stop() override { m_root.reset(); }
    QString diskRoot() const override { return m_root->path(); }
    QUrl folderURL(const QString &relative) const override
    {
        return QUrl::fromLocalFile(diskRoot() + "/" + relative + "/");
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
};

// The authority both FTP servers' certificates come from, trusted through the certificates
// folder of the scratch home.
class ContractAuthority
{
public:
    // One authority serves the whole process, so the single certificate copied by trust() covers
    // both kinds of FTP server.
    static ContractAuthority &shared()
    {
        static ContractAuthority authority;
        return authority;
    }
    QString error() const { return m_ca.error(); }
    // Remembers only success: after a failed create() the next call tries again, and error() gives
    // the reason.
    bool ready() { return m_created || (m_created = m_ca.create()); }
    TestCertificateAuthority::Issued forLoopback()
    {
        return m_ca.issue(TestCertificateAuthority::Kind::ForLoopback);
    }
    void trust() const
    {
        QDir().mkpath(ServerTrust::certificatesFolder());
        const QString target = ServerTrust::certificatesFolder() + "/contract-ca.pem";
        if (!QFile::exists(target))
            QFile::copy(m_ca.certificatePath(), target);
    }

private:
    TestCertificateAuthority m_ca;
    bool m_created = false;
};

// An FTP server serving a folder, with one user and password.
class FtpUnderContract : public test::StoreUnderContract
{
public:
    // Fixes the order for both servers: the authority must exist before it can issue the
    // certificate that startServer() gets. A server already running is kept, and no new
    // certificate is issued for it.
    QString start() override
    {
        FileHandlerFTP::registerForFTPURLs();
        if (running())
            return {};
        auto &authority = ContractAuthority::shared();
        if (!authority.ready())
            return authority.error();
        return startServer(authority.forLoopback().keyAndCertificate);
    }
    // Gives the client what it needs to log in at url: the authority to trust, and the password
    // filed in the keychain under that URL. start() has to come first, as it creates the authority
    // whose certificate is copied.
    void prepare(const QUrl &url) override
    {
        ContractAuthority::shared().trust();
        KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
        item.setObjectForKey(password(), KeychainItemWrapper::ValueData);
    }
    QString cacheRoot() const override { return StandardFolders::ftpCachePath(); }

protected:
    virtual bool running() const = 0;
    virtual QString startServer(const QString &keyAndCertificate) = 0;
    virtual QString password() const = 0;
};

// Both schemes run against the same server setup, with TLS allowed; the scheme changes only the
// reported name and the URLs handed to the store.
class PureFtpdUnderContract : public FtpUnderContract
{
public:
    explicit PureFtpdUnderContract(const char *scheme) : m_scheme(scheme) {}
    std::string name() const override { return m_scheme == "ftp" ? "PureFtpd" : "PureFtpdTLS"; }
    QString requiredTool() const override { return "pure-ftpd"; }
    void stop() override { m_server.reset(); }
    QString diskRoot() const override { return m_server->root(); }
    QUrl folderURL(const QString &relative) const override
    {
        return QUrl(m_server->url(m_scheme, "/" + relative + "/"));
    }
    void handOver() const override { m_server->handOver(); }
    // The server works as its user's account, which may not write the folder then.
    bool refuseDeleteOf(const QString &relative) override
    {
        // Deleting a file takes write permission on its folder, not on the file, so the parent is
        // changed: for "a/b.txt" that is "a" under the root. Mode 0555 still lets the folder be
        // entered and listed.
        return ::chmod(QFile::encodeName(QFileInfo(diskRoot() + "/" + relative).path()).constData(), 0555) ==
               0;
    }

protected:
    bool running() const override { return bool(m_server); }
    QString startServer(const QString &keyAndCertificate) override
    {
        auto server = std::make_unique<PureFtpdPeer>();
        if (!server->start({PureFtpdPeer::Tls::Allowed, keyAndCertificate}))
            return server->error();
        // Set only after a successful start, so after a failure running() stays false and the next
        // start() tries again.
        m_server = std::move(server);
        return {};
    }
    QString password() const override { return PureFtpdPeer::password(); }

private:
    QString m_scheme;
    std::unique_ptr<PureFtpdPeer> m_server;
};

class PyFtpdUnderContract : public FtpUnderContract
{
public:
    explicit PyFtpdUnderContract(PyFtpdPeer::Tls tls) : m_tls(tls) {}
    std::string name() const override
    {
        return m_tls == PyFtpdPeer::Tls::Off        ? "PyFtpd"
               : m_tls == PyFtpdPeer::Tls::Explicit ? "PyFtpdTLS"
                                                    : "PyFtpdImplicitTLS";
    }
    QString requiredTool() const override { return "/usr/bin/python3"; }
    bool refusesLinksOutside() const override { return true; }
    void stop() override
    {
        // The limits belong to FtpClient as a whole, not to one connection, so the defaults are
        // put back here; otherwise the implicit TLS port would outlast this server.
        m_server.reset();
        FtpClient::setLimits({});
    }
    QString diskRoot() const override { return m_server->root(); }
    QUrl folderURL(const QString &relative) const override
    {
        // Explicit and implicit TLS share the ftps scheme; the port set in prepare() tells them
        // apart.
        return QUrl(m_server->url(m_tls == PyFtpdPeer::Tls::Off ? "ftp" : "ftps", "/" + relative + "/"));
    }
    void prepare(const QUrl &url) override
    {
        FtpUnderContract::prepare(url);
        // The port of this server speaks TLS from the first byte, as 990 does.
        FtpClient::Limits limits;
        // Each call begins with default limits, so the other two modes also clear a port set
        // earlier. The port is asked of m_server, so the server must be running by now.
        if (m_tls == PyFtpdPeer::Tls::Implicit)
            limits.implicitTlsPort = m_server->port();
        FtpClient::setLimits(limits);
    }

protected:
    bool running() const override { return bool(m_server); }
    QString startServer(const QString &keyAndCertificate) override
    {
        auto server = std::make_unique<PyFtpdPeer>();
        PyFtpdPeer::Options options;
        options.tls = m_tls;
        options.keyAndCertificate = keyAndCertificate;
        if (!server->start(options))
            return server->error();
        m_server = std::move(server);
        return {};
    }
    QString password() const override { return PyFtpdPeer::password(); }

private:
    PyFtpdPeer::Tls m_tls;
    std::unique_ptr<PyFtpdPeer> m_server;
};

// Building the six stores starts nothing, as their constructors at most keep a scheme or TLS mode.
// Tests of one store share its object through the shared_ptr, so start() can meet a folder or
// server that is already there.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContractTest,
                         ::testing::Values(std::make_shared<LocalUnderContract>(),
                                           std::make_shared<PureFtpdUnderContract>("ftp"),
                                           std::make_shared<PureFtpdUnderContract>("ftps"),
                                           std::make_shared<PyFtpdUnderContract>(PyFtpdPeer::Tls::Off),
                                           std::make_shared<PyFtpdUnderContract>(PyFtpdPeer::Tls::Explicit),
                                           std::make_shared<PyFtpdUnderContract>(PyFtpdPeer::Tls::Implicit)),
                         test::storeContractName);

} // namespace
} // namespace zembo
