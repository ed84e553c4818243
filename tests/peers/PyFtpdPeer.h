#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace zembo::test {

// pyftpdlib under /usr/bin/python3 on 127.0.0.1 (pyftpd_peer.py): plain, explicit or implicit
// TLS, optionally refusing MLSD, answering LIST in the Windows layout, never answering one
// command, naming another address in its PASV replies, sending downloads slowly or refusing to
// delete a file of one name; every command it receives goes
// to `commandLog()` (PASS masked).
class PyFtpdPeer
{
public:
    enum class Tls { Off, Explicit, Implicit };

    struct Options
    {
        Tls tls = Tls::Off;
        QString keyAndCertificate;
        bool refuseMLSD = false;
        bool windowsList = false;
        QString stallOn;        // a command left without an answer ("MLSD", "RETR", ...)
        QString passiveAddress; // named by PASV replies instead of 127.0.0.1; EPSV refused
        bool anonymous = false; // "anonymous" may log in and read the same folder
        bool rawNames = false;  // names go out as their bytes (not UTF-8 or "?")
        // Above 0: an upload's data connection is closed once this many bytes came, with 426.
        long long dropUploadAfter = 0;
        // Above 0: downloads go out at this many bytes a second.
        long long sendRate = 0;
        // Deleting a file of this name is refused (550), as an account that may not delete.
        QString refuseDeleteOf = {};
    };

    PyFtpdPeer() = default;
    ~PyFtpdPeer();

    bool start(const Options &options);
    bool start() { return start(Options()); }
    void stop();
    const QString &error() const { return m_error; }

    std::uint16_t port() const { return m_port; }
    QString root() const { return m_dir.filePath("home"); }
    // Scripted listings: a file NAME.list here answers LIST and MLSD of any folder named NAME
    // with its bytes as they stand.
    QString listingsFolder() const { return m_dir.filePath("listings"); }
    static QString user() { return "zembo"; }
    static QString password() { return "py pw"; }
    QString url(const QString &scheme = "ftp", const QString &path = "/") const;

    // The commands received so far, one per line.
    QStringList commandLog() const;
    void clearCommandLog() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    std::uint16_t m_port = 0;
    QString m_error;
};

} // namespace zembo::test
