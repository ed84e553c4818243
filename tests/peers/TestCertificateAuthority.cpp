/*
 * Builds a throwaway certificate authority and server certificates by running the openssl tool on
 * files in one temporary folder. create() must succeed before issue(), which signs with the
 * authority's key and certificate found there. Each step stops at the first failure, and openssl's
 * own message is kept for error().
 */
#include "peers/TestCertificateAuthority.h"

#include "support/TestSupport.h"

#include <QFile>

namespace zembo::test {

bool TestCertificateAuthority::openssl(const QStringList &arguments)
{
    QByteArray out, err;
    if (runTool("openssl", arguments, &out, {}, &err) == 0)
        return true;
    m_error = "openssl " + arguments.join(' ') + ": " + QString::fromUtf8(err);
    return false;
}

bool TestCertificateAuthority::create()
{
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return false;
    }
    const QString ca = m_dir.filePath("ca");
    // The first call makes a self-signed certificate with its key, unencrypted so that later
    // signing needs no passphrase; the second writes the same certificate as DER.
    return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3", "-subj",
                    "/CN=Zembo Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign", "-keyout", ca + "-key.pem", "-out",
                    ca + ".pem"}) &&
           openssl({"x509", "-in", ca + ".pem", "-outform", "DER", "-out", ca + ".der"});
}

TestCertificateAuthority::Issued TestCertificateAuthority::issue(Kind kind)
{
    // The counter gives each certificate its own file names, server1, server2 and so on, so those
    // issued earlier stay usable.
    const QString base = m_dir.filePath(QString("server%1").arg(++m_serial));
    const QString ca = m_dir.filePath("ca");
    // SecondForLoopback takes these defaults just like ForLoopback; it differs because a new key
    // is generated on each call.
    QString subject = "/CN=127.0.0.1";
    QString altName = "IP:127.0.0.1";
    if (kind == Kind::ForOtherName) {
        subject = "/CN=other.invalid";
        altName = "DNS:other.invalid";
    }
    const QString extensions = base + ".ext";
    {
        // The inner scope closes the file, and so flushes it, before openssl reads it.
        QFile file(extensions);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(QString("subjectAltName=%1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                       .arg(altName)
                       .toUtf8());
    }
    if (!openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout",
                  base + "-key.pem", "-out", base + ".csr"}))
        return {};
    if (kind == Kind::Expired) {
        // `openssl ca` is the tool that takes explicit validity dates.
        const QString db = base + "-db";
        // openssl ca keeps its records in a database file that must exist, though it may be empty.
        QFile(db + ".txt").open(QIODevice::WriteOnly);
        QFile config(base + ".cnf");
        if (!config.open(QIODevice::WriteOnly))
            return {};
        config.write(QString("[ca]\ndefault_ca=test\n[test]\ndatabase=%1.txt\nnew_certs_dir=%2\n"
                             "certificate=%3.pem\nprivate_key=%3-key.pem\ndefault_md=sha256\npolicy=any\n"
                             "rand_serial=yes\nunique_subject=no\n[any]\ncommonName=supplied\n")
                         .arg(db, m_dir.path(), ca)
                         .toUtf8());
        config.close();
        // The validity is a single day in the past, so the signature is good and only the time
        // check can fail.
        if (!openssl({"ca", "-batch", "-config", base + ".cnf", "-startdate", "20200101000000Z", "-enddate",
                      "20200102000000Z", "-extfile", extensions, "-in", base + ".csr", "-out",
                      base + ".pem"}))
            return {};
    } else if (!openssl({"x509", "-req", "-in", base + ".csr", "-CA", ca + ".pem", "-CAkey", ca + "-key.pem",
                         "-CAcreateserial", "-days", "2", "-sha256", "-extfile", extensions, "-out",
                         base + ".pem"})) {
        return {};
    }
    // openssl ca puts a readable dump before the PEM block; passing the result through x509 leaves
    // the certificate alone.
    if (!openssl({"x509", "-in", base + ".pem", "-out", base + "-only.pem"}) ||
        !openssl({"x509", "-in", base + ".pem", "-outform", "DER", "-out", base + ".der"}))
        return {};
    QFile key(base + "-key.pem"), certificate(base + "-only.pem"), both(base + "-both.pem");
    if (!key.open(QIODevice::ReadOnly) || !certificate.open(QIODevice::ReadOnly) ||
        !both.open(QIODevice::WriteOnly))
        return {};
    both.write(key.readAll() + certificate.readAll());
    both.close();
    // The file contains the private key, so it is limited to its owner.
    both.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return {base + "-both.pem", base + "-only.pem", base + ".der"};
}

} // namespace zembo::test
