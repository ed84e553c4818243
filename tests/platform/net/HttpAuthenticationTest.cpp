// Basic and Digest answers against the worked examples of the HTTP authentication RFCs, and
// the reading of WWW-Authenticate fields that hold several challenges.
#include "platform/net/HttpAuthentication.h"

#include <gtest/gtest.h>

namespace zembo {
namespace {

// Gives an empty value both when the answer cannot be read and when the parameter is missing, so a
// comparison with a non-empty text covers both. Quotes are gone after parsing, which lets the
// tests ignore whether a value was sent quoted.
QByteArray param(const QByteArray &authorization, const QByteArray &name)
{
    // The answer is read back with the challenge reader: its parameters look alike.
    const QList<HttpChallenge> parsed = HttpAuthentication::parseChallenges(authorization);
    return parsed.isEmpty() ? QByteArray() : parsed.first().params.value(name);
}

// The client nonce and the request count are passed in, not drawn, and that makes the response
// digest repeatable.
TEST(HttpAuthenticationTest, DigestAnswersMatchTheWorkedExamples)
{
    struct Case
    {
        const char *name;
        QByteArray field, uri, cnonce;
        QString password;
        QByteArray response;
    };
    // Copy these values exactly. The password differs between the examples in one capital letter,
    // "Of" against "of", and the digest changes with it. The qop lists come with and without a
    // space after the comma, and both must be split correctly.
    const Case cases[] = {
        {"RFC 2617",
         "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "/dir/index.html", "0a4f113b", "Circle Of Life", "6629fae49393a05397450978507c4ef1"},
        {"RFC 7616 MD5",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "Circle of Life",
         "8ca523f5e9506fed4657c9700eebdbec"},
        {"RFC 7616 SHA-256",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "Circle of Life",
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto challenge = HttpAuthentication::chooseChallenge({c.field});
        // Asserted because the challenge is dereferenced below.
        ASSERT_TRUE(challenge);
        const QByteArray answer =
            HttpAuthentication::authorization(*challenge, "GET", c.uri, "Mufasa", c.password, c.cnonce, 1);
        EXPECT_TRUE(answer.startsWith("Digest ")) << answer.toStdString();
        EXPECT_EQ(param(answer, "response"), c.response) << answer.toStdString();
        // The count 1 is written as eight digits with leading zeros.
        EXPECT_EQ(param(answer, "nc"), "00000001");
        // The server offers auth and auth-int; the answer has to name just the one it used.
        EXPECT_EQ(param(answer, "qop"), "auth");
        EXPECT_EQ(param(answer, "uri"), c.uri);
        EXPECT_EQ(param(answer, "opaque"), challenge->params.value("opaque"));
    }
}

TEST(HttpAuthenticationTest, ChoosesTheStrongestChallengeItCanAnswer)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> fields;
        // An empty scheme marks a row in which no challenge may be chosen. Otherwise the scheme is
        // expected in lower case, however the field spells it.
        QByteArray scheme, realm;
    };
    // Digest wins over Basic in whatever order or field they come, but only if it can be answered:
    // with auth-int as the sole qop, or an unknown algorithm, the choice falls back to Basic. A
    // Digest challenge without any qop is still accepted. Commas separate parameters as well as
    // challenges, but the one inside the quoted realm does neither.
    const Case cases[] = {
        {"Basic alone", {"Basic realm=\"Zembo Basic\""}, "basic", "Zembo Basic"},
        {"both in one field, Basic first",
         {"Basic realm=\"b\", Digest realm=\"d, with comma\", nonce=\"n\", qop=\"auth\""},
         "digest",
         "d, with comma"},
        {"both in two fields", {"Digest realm=\"d\", nonce=\"n\"", "Basic realm=\"b\""}, "digest", "d"},
        {"Digest only with auth-int: Basic",
         {"Digest realm=\"d\", nonce=\"n\", qop=\"auth-int\"", "Basic realm=b"},
         "basic",
         "b"},
        {"unknown algorithm: Basic",
         {"Digest realm=\"d\", nonce=\"n\", algorithm=SHA-512-256, Basic realm=\"b\""},
         "basic",
         "b"},
        {"quoted escapes", {"Basic realm=\"a \\\"quoted\\\" realm\""}, "basic", "a \"quoted\" realm"},
        {"a scheme unknown", {"Negotiate", "Bearer realm=\"x\""}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = HttpAuthentication::chooseChallenge(c.fields);
        if (c.scheme.isEmpty()) {
            EXPECT_FALSE(chosen);
            continue;
        }
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->scheme, c.scheme);
        EXPECT_EQ(chosen->realm(), QString::fromUtf8(c.realm));
    }
}

TEST(HttpAuthenticationTest, BasicIsTheUtf8PairInBase64)
{
    const auto challenge = HttpAuthentication::chooseChallenge({"Basic realm=\"r\""});
    ASSERT_TRUE(challenge);
    // Method, path, client nonce and count have no influence on a Basic answer, so the nonce can
    // stay empty.
    EXPECT_EQ(HttpAuthentication::authorization(*challenge, "PUT", "/", "Aladdin", "open sesame", {}, 1),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The euro sign has no Latin-1 code, so an answer built from Latin-1 bytes could not match
    // this one.
    EXPECT_EQ(HttpAuthentication::authorization(*challenge, "PUT", "/", QString::fromUtf8("t\xc3\xa9st"),
                                                QString::fromUtf8("\xe2\x82\xac"), {}, 1),
              "Basic " + QByteArray("t\xc3\xa9st:\xe2\x82\xac").toBase64());
}

} // namespace
} // namespace zembo
