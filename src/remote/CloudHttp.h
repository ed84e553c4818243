#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <utility>

namespace zembo {

// What the cloud service clients share of HTTP: which bases may carry a token, which reply
// errors mean "no connection", how long a 429/503 asks to wait, and the form posts of the
// OAuth token endpoints.
class CloudHttp
{
public:
    // Whether a base address may carry the token: https, or http to a loopback host.
    static bool isAllowedBase(const QUrl &base);
    // Host not found, refused, timeout, TLS failure and the like.
    static bool isConnectionFailure(QNetworkReply::NetworkError error);
    // The wait in seconds a 429 or 503 asks for (its Retry-After, 1 without one), at most
    // `limit`.
    static int retryDelay(const QNetworkReply &reply, int limit);
    // A form POST request with redirects left unfollowed.
    static QNetworkRequest formRequest(const QUrl &url);
    static QByteArray formBody(const QList<std::pair<QString, QString>> &fields);
    // The base with "/" and `path` appended to its path.
    static QUrl joined(const QUrl &base, const QString &path);
};

} // namespace zembo
