#pragma once

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <sys/types.h>

namespace zembo::test {

// pure-ftpd on 127.0.0.1 with one virtual user, its configuration in a temporary folder,
// stopped by PID. The user's home is `root()`; files the test puts there are handed to the
// server's account with `handOver()` so that it can change them.
class PureFtpdPeer
{
public:
    enum class Tls { Off, Allowed, Required };

    struct Options
    {
        Tls tls = Tls::Off;
        QString keyAndCertificate;  // PEM with key and certificate; needed unless tls is Off
        bool showDotFiles = true;   // -D
        int listLimit = 0;          // -L files:depth when above 0
        int kilobytesPerSecond = 0; // -T: every transfer at most this fast when above 0
    };

    PureFtpdPeer() = default;
    ~PureFtpdPeer();
    PureFtpdPeer(const PureFtpdPeer &) = delete;
    PureFtpdPeer &operator=(const PureFtpdPeer &) = delete;

    // Starts the server; false (with `error()`) when the tools are missing or it did not come up.
    bool start(const Options &options);
    bool start() { return start(Options()); }
    void stop();
    const QString &error() const { return m_error; }

    std::uint16_t port() const { return m_port; }
    QString root() const { return m_dir.filePath("home"); }
    static QString user() { return "zembo"; }
    static QString password() { return "s3cret pw"; }
    // "ftp://zembo@127.0.0.1:PORT/" (no password), with the given scheme.
    QString url(const QString &scheme = "ftp", const QString &path = "/") const;

    // Gives the served tree to the server's account (files made by the test are root's).
    void handOver() const;

private:
    QTemporaryDir m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = 0;
    QString m_error;
};

} // namespace zembo::test
