// The peers themselves, checked with curl as the client: each serves its folder, TLS with the
// test authority's certificates verifies where it should and fails where it should not.
#include "peers/PureFtpdPeer.h"
#include "peers/PyFtpdPeer.h"
#include "peers/TestCertificateAuthority.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

// A failed ASSERT leaves this helper but not the test that called it, which goes on with the
// failure recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString withPassword(const QString &url, const QString &user, const QString &password)
{
    QString result = url;
    return result.replace(user + "@", user + ":" + QString(password).replace(' ', "%20") + "@");
}

// One server set to allow TLS must serve the same file both in plain text and encrypted.
TEST(PeersTest, PureFtpdServesPlainAndTls)
{
    if (!requireTool("pure-ftpd") || !requireTool("curl") || !requireTool("openssl"))
        return;
    TestCertificateAuthority ca;
    ASSERT_TRUE(ca.create()) << ca.error().toStdString();
    const auto good = ca.issue(TestCertificateAuthority::Kind::ForLoopback);
    ASSERT_FALSE(good.keyAndCertificate.isEmpty()) << ca.error().toStdString();

    PureFtpdPeer peer;
    ASSERT_TRUE(peer.start({PureFtpdPeer::Tls::Allowed, good.keyAndCertificate}))
        << peer.error().toStdString();
    writeFile(peer.root() + "/hello.txt", "hello\n");
    // The file was just written by the test's own account, root, while the server reads as another
    // one; handing over comes after the last write.
    peer.handOver();
    const QString url = withPassword(peer.url("ftp", "/hello.txt"), peer.user(), peer.password());
    QByteArray out;
    EXPECT_EQ(runTool("curl", {"-s", url}, &out), 0);
    EXPECT_EQ(out, "hello\n");
    // Emptied so that the second comparison can't pass on the bytes of the first transfer.
    out.clear();
    // --ssl-reqd makes curl fail instead of falling back to plain text, so success here proves
    // that TLS was used and the certificate verified.
    EXPECT_EQ(runTool("curl", {"-s", "--ssl-reqd", "--cacert", ca.certificatePath(), url}, &out), 0);
    EXPECT_EQ(out, "hello\n");
    // A wrong password is refused with 530 (curl's exit 67).
    EXPECT_EQ(runTool("curl", {"-s", withPassword(peer.url("ftp", "/"), peer.user(), "wrong")}), 67);
}

// Each certificate the authority issues verifies, or fails to, as its kind says.
TEST(PeersTest, CertificateKinds)
{
    if (!requireTool("/usr/bin/python3") || !requireTool("curl") || !requireTool("openssl"))
        return;
    TestCertificateAuthority ca;
    ASSERT_TRUE(ca.create()) << ca.error().toStdString();
    using Kind = TestCertificateAuthority::Kind;
    // Each pair holds a certificate kind and whether curl must accept it: the two loopback kinds
    // pass, the expired one and the one for another name fail.
    for (const auto &[kind, verifies] :
         {std::pair{Kind::ForLoopback, true}, std::pair{Kind::SecondForLoopback, true},
          std::pair{Kind::Expired, false}, std::pair{Kind::ForOtherName, false}}) {
        // Names the kind by its number in a failure message, as the loop runs the same checks for
        // each.
        SCOPED_TRACE(int(kind));
        const auto issued = ca.issue(kind);
        ASSERT_FALSE(issued.keyAndCertificate.isEmpty()) << ca.error().toStdString();
        PyFtpdPeer peer;
        ASSERT_TRUE(peer.start({PyFtpdPeer::Tls::Explicit, issued.keyAndCertificate, false, false, {}, {}}))
            << peer.error().toStdString();
        const QString url = withPassword(peer.url(), peer.user(), peer.password());
        // Compares "curl succeeded" with the expectation, so for the kinds that must fail a
        // nonzero exit of whatever sort will do.
        EXPECT_EQ(runTool("curl", {"-s", "--ssl-reqd", "--cacert", ca.certificatePath(), url}) == 0,
                  verifies);
        // Without the authority nothing verifies.
        EXPECT_NE(runTool("curl", {"-s", "--ssl-reqd", url}), 0);
    }
}

// Three servers run side by side on ports of their own: one without TLS and with a different
// listing style, one with implicit and one with explicit TLS.
TEST(PeersTest, PyFtpdlibVariants)
{
    if (!requireTool("/usr/bin/python3") || !requireTool("curl") || !requireTool("openssl"))
        return;
    TestCertificateAuthority ca;
    ASSERT_TRUE(ca.create()) << ca.error().toStdString();
    const auto good = ca.issue(TestCertificateAuthority::Kind::ForLoopback);

    PyFtpdPeer windows;
    ASSERT_TRUE(windows.start({PyFtpdPeer::Tls::Off, {}, true, true, {}, {}}))
        << windows.error().toStdString();
    writeFile(windows.root() + "/a b.txt", "12345");
    const QString url = withPassword(windows.url(), windows.user(), windows.password());
    QByteArray out;
    EXPECT_EQ(runTool("curl", {"-s", url}, &out), 0);
    // The 5 is the size of "12345", right-aligned in its column; the spaces before it are part of
    // what is checked, as is the space in the file name.
    EXPECT_TRUE(out.contains("              5 a b.txt")) << out.toStdString();
    // -X replaces the listing command curl would send. This server must refuse MLSD, so that a
    // client has to make do with LIST.
    EXPECT_NE(runTool("curl", {"-s", "-X", "MLSD", url}), 0);
    // The log must show that a password was sent, but not the password itself.
    EXPECT_TRUE(windows.commandLog().contains("PASS ****"));

    PyFtpdPeer implicit;
    ASSERT_TRUE(implicit.start({PyFtpdPeer::Tls::Implicit, good.keyAndCertificate, false, false, {}, {}}))
        << implicit.error().toStdString();
    writeFile(implicit.root() + "/x", "x");
    const QString implicitUrl = withPassword(implicit.url("ftps"), implicit.user(), implicit.password());
    // The ftps scheme begins TLS as soon as the connection stands, so --ssl-reqd is not needed as
    // it is for explicit TLS below.
    EXPECT_EQ(runTool("curl", {"-s", "--cacert", ca.certificatePath(), "-X", "MLSD", implicitUrl}, &out), 0);
    // An MLSD line is a list of facts, each ended by a semicolon, then a space and the name; "; x"
    // thus matches the entry for the file x.
    EXPECT_TRUE(out.contains("; x")) << out.toStdString();

    PyFtpdPeer explicitTls;
    ASSERT_TRUE(explicitTls.start({PyFtpdPeer::Tls::Explicit, good.keyAndCertificate, false, false, {}, {}}))
        << explicitTls.error().toStdString();
    const QString explicitUrl = withPassword(explicitTls.url(), explicitTls.user(), explicitTls.password());
    EXPECT_EQ(runTool("curl", {"-s", "--ssl-reqd", "--cacert", ca.certificatePath(), explicitUrl}), 0);
}

} // namespace
} // namespace zembo::test
