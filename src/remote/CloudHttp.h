#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>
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
    // The wait in seconds a 429 or 503 asks for with its Retry-After value (1 without one), at
    // most `limit`.
    static int retryDelay(const QByteArray &retryAfter, int limit);
    // A form POST request with redirects left unfollowed.
    static QNetworkRequest formRequest(const QUrl &url);
    static QByteArray formBody(const QList<std::pair<QString, QString>> &fields);
    // The base with "/" and `path` appended to its path.
    static QUrl joined(const QUrl &base, const QString &path);

    // A download's body streamed into fd from `start` on: the file is cut back to `start` when
    // it holds more, the network thread reads at most 8 MiB ahead, and each piece goes through
    // one reused buffer. Only a 200 answer is written (another answer's body stays in the reply
    // for its error text). onWriteFailed runs once when a write fails; the reply is then aborted.
    // False when the file could not be cut back.
    static bool streamBodyToFile(QNetworkReply *reply, int fd, qint64 start,
                                 std::function<void()> onWriteFailed);
};

} // namespace zembo
