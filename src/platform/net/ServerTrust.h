#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

namespace zembo {

// What the network stores trust besides the system's certificate authorities: the
// certificates in `$XDG_DATA_HOME/zembo/Certificates` (PEM or DER, read only) as further
// anchors, and the server certificates the user accepted for a host and port during this run
// (the SHA-256 of the leaf certificate's DER), shared by every store. Any thread.
class ServerTrust
{
public:
    static ServerTrust &shared();

    // The folder of further anchors.
    static QString certificatesFolder();
    // The DER of every certificate in that folder (files that hold none are skipped).
    QList<QByteArray> certificates() const;

    // SHA-256 of a certificate's DER.
    static QByteArray fingerprint(const QByteArray &der);
    // "AB:CD:..." as the certificate prompt shows it.
    static QString fingerprintText(const QByteArray &fingerprint);

    // The user accepted this exact certificate for the host and port.
    void acceptCertificate(const QString &host, int port, const QByteArray &fingerprint);
    std::optional<QByteArray> acceptedCertificate(const QString &host, int port) const;
    // Forgets every exception (a new run; tests).
    void forgetAccepted();

private:
    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_accepted;
};

} // namespace zembo
