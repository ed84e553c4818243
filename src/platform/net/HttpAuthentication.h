#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace zembo {

// One challenge of a WWW-Authenticate field: its scheme in lower case ("basic", "digest")
// and its parameters by lower-case name, unquoted.
struct HttpChallenge
{
    QByteArray scheme;
    QMap<QByteArray, QByteArray> params;
    QString realm() const { return QString::fromUtf8(params.value("realm")); }
};

// Basic and Digest (MD5, MD5-sess, SHA-256 and SHA-256-sess; "auth" protection) answers to
// an HTTP server's challenge, for requests that are not sent through QtNetwork.
class HttpAuthentication
{
public:
    // The challenges of one WWW-Authenticate field (a field may hold several).
    static QList<HttpChallenge> parseChallenges(const QByteArray &field);
    // The strongest challenge of all the fields that can be answered: Digest before Basic.
    static std::optional<HttpChallenge> chooseChallenge(const QList<QByteArray> &fields);
    // The Authorization field's value for `method` on `uri` (the request target as sent).
    // Digest uses `cnonce` and the count `nonceCount` (1 for a nonce's first use).
    static QByteArray authorization(const HttpChallenge &challenge, const QByteArray &method,
                                    const QByteArray &uri, const QString &user, const QString &password,
                                    const QByteArray &cnonce, int nonceCount);
};

} // namespace zembo
