#pragma once

#include <QString>
#include <QTemporaryDir>

namespace zembo::test {

// A certificate authority made with openssl at test time, and server certificates it signs.
// Each server certificate is written as one PEM file holding key and certificate (the form
// FTP servers read) beside the certificate alone.
class TestCertificateAuthority
{
public:
    enum class Kind {
        ForLoopback,       // subject and alternative name IP 127.0.0.1
        ForOtherName,      // for the host name "other.invalid" only
        Expired,           // for 127.0.0.1, valid in 2020 only
        SecondForLoopback, // another key and certificate for 127.0.0.1
    };

    struct Issued
    {
        QString keyAndCertificate; // PEM: key, then certificate
        QString certificate;       // PEM: certificate only
        QString der;               // DER of the certificate
    };

    // Makes the authority's key and certificate; false (with `error()`) when openssl fails.
    bool create();
    const QString &error() const { return m_error; }
    // The authority's certificate (PEM).
    QString certificatePath() const { return m_dir.filePath("ca.pem"); }
    QString certificateDerPath() const { return m_dir.filePath("ca.der"); }

    // Issues a server certificate of that kind; empty paths on failure.
    Issued issue(Kind kind);

private:
    bool openssl(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_error;
    int m_serial = 0;
};

} // namespace zembo::test
