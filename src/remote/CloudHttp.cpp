/*
 * Stateless helpers for cloud requests: address checks, error classification, retry waits, form
 * encoding and streamed downloads. The account code checks an address with isAllowedBase, then
 * posts a formBody through formRequest. streamBodyToFile works differently: it prepares the file
 * at once, then writes from the reply's readyRead signal, so its work goes on after it has
 * returned true.
 */
#include "remote/CloudHttp.h"

#include <memory>

#include <unistd.h>

#include <sys/stat.h>

#include <QHostAddress>

#include <algorithm>

namespace zembo {

bool CloudHttp::isAllowedBase(const QUrl &base)
{
    if (base.scheme() == QLatin1String("https"))
        return !base.host().isEmpty();
    if (base.scheme() != QLatin1String("http"))
        return false;
    const QString host = base.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

bool CloudHttp::isConnectionFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

int CloudHttp::retryDelay(const QByteArray &retryAfter, int limit)
{
    bool ok = false;
    int wait = retryAfter.trimmed().toInt(&ok);
    // A Retry-After given as a date does not parse and counts as 1 second, like a missing or
    // negative one. With a limit of 60, "120" gives 60 and "5" gives 5.
    if (!ok || wait < 0)
        wait = 1;
    return std::min(wait, limit);
}

QNetworkRequest CloudHttp::formRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QByteArray CloudHttp::formBody(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &[key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Keys and values are encoded before joining, so an & or = inside a value can't split a
        // field: a value "b&c" under "a" becomes a=b%26c.
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

QUrl CloudHttp::joined(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString prefix = url.path();
    // A base path "/2" and "oauth2/token" give "/2/oauth2/token", with or without a slash after
    // the 2. The added path should not start with one, or it is doubled.
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    url.setPath(prefix + path);
    return url;
}

bool CloudHttp::streamBodyToFile(QNetworkReply *reply, int fd, qint64 start,
                                 std::function<void()> onWriteFailed)
{
    ::lseek(fd, start, SEEK_SET);
    struct stat status
    {
    };
    // Cutting back a file that holds nothing past the start would only make its close slower.
    if (::fstat(fd, &status) == 0 && status.st_size > start && ::ftruncate(fd, start) != 0)
        return false;
    reply->setReadBufferSize(8 << 20);
    auto failed = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, fd, failed, onWriteFailed] {
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (code != 200 || *failed)
            return;
        thread_local QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 got = reply->read(buffer.data(), buffer.size());
            if (got <= 0)
                return;
            // write() may take fewer bytes than asked, so the rest of the piece is offered again
            // from where it stopped.
            for (qint64 written = 0; written < got;) {
                const ssize_t n = ::write(fd, buffer.constData() + written, size_t(got - written));
                if (n <= 0) {
                    *failed = true;
                    // Runs before abort(), which emits finished() at once: the finished handler
                    // can then already tell a failed write from a lost connection.
                    onWriteFailed();
                    reply->abort();
                    return;
                }
                written += n;
            }
        }
    });
    return true;
}

} // namespace zembo
