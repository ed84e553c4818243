/*
 * Reads further trust anchors from a folder of certificate files and keeps the accepted
 * fingerprints per host and port in memory. The folder is read anew on each certificates() call,
 * so a changed file counts from the next call on, while accepted fingerprints stay until
 * forgetAccepted() or the end of the process. The mutex guards just that table; the file functions
 * touch no member.
 */
#include "platform/net/ServerTrust.h"

#include "platform/foundation/StandardFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace zembo {

namespace {

// Host case does not matter but the port does: "NAS.local" with 443 gives "nas.local:443", a
// different entry from port 8443.
QString exceptionKey(const QString &host, int port)
{
    return host.toLower() + QChar(':') + QString::number(port);
}

struct X509Free
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};

// Every certificate of a PEM file, or the one of a DER file.
QList<QByteArray> certificatesInFile(const QByteArray &bytes)
{
    QList<QByteArray> result;
    // Reads the bytes in place without copying them, so `bytes` must outlive it. One BIO serves
    // the whole loop because it remembers where the last certificate ended.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    if (!bio)
        return result;
    while (true) {
        std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        // Comes at the end of the data or at a block that does not parse; certificates gathered
        // before it are kept.
        if (!certificate)
            break;
        // Null makes i2d_X509 allocate the buffer itself, which is why it is released with
        // OPENSSL_free below.
        unsigned char *der = nullptr;
        const int length = i2d_X509(certificate.get(), &der);
        if (length > 0)
            result.append(QByteArray(reinterpret_cast<const char *>(der), length));
        OPENSSL_free(der);
    }
    if (result.isEmpty()) {
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
        std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &data, long(bytes.size())));
        // d2i_X509 has moved `data` past the certificate, so the difference is its length: 900
        // bytes of certificate in a file of 1000 yield the first 900.
        if (certificate)
            result.append(bytes.left(int(data - reinterpret_cast<const unsigned char *>(bytes.constData()))));
    }
    return result;
}

} // namespace

ServerTrust &ServerTrust::shared()
{
    static ServerTrust trust;
    return trust;
}

QString ServerTrust::certificatesFolder()
{
    return StandardFolders::libraryPath() + "/Certificates";
}

QList<QByteArray> ServerTrust::certificates() const
{
    QList<QByteArray> result;
    const QDir folder(certificatesFolder());
    // Sorted by name for a stable order; subfolders are not entered.
    for (const QString &name : folder.entryList(QDir::Files | QDir::Readable, QDir::Name)) {
        QFile file(folder.filePath(name));
        // Certificates are small: anything large is not one.
        if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            continue;
        result.append(certificatesInFile(file.readAll()));
    }
    return result;
}

QByteArray ServerTrust::fingerprint(const QByteArray &der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}

QString ServerTrust::fingerprintText(const QByteArray &fingerprint)
{
    // The bytes 0A FF 10 become "0A:FF:10".
    return QString::fromLatin1(fingerprint.toHex(':').toUpper());
}

void ServerTrust::acceptCertificate(const QString &host, int port, const QByteArray &fingerprint)
{
    std::lock_guard lock(m_mutex);
    // A second acceptance for the same host and port replaces the first.
    m_accepted.insert(exceptionKey(host, port), fingerprint);
}

std::optional<QByteArray> ServerTrust::acceptedCertificate(const QString &host, int port) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_accepted.constFind(exceptionKey(host, port));
    if (found == m_accepted.constEnd())
        return std::nullopt;
    // The value is copied out while the lock is still held; the iterator must not be used after
    // it.
    return *found;
}

void ServerTrust::forgetAccepted()
{
    std::lock_guard lock(m_mutex);
    m_accepted.clear();
}

} // namespace zembo
