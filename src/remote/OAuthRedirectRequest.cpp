/*
 * Parses the head of an HTTP GET into a decoded path and a list of query pairs, giving nothing for
 * a head it does not accept.
 */
#include "remote/OAuthRedirectRequest.h"

#include <QUrlQuery>

namespace zembo {

QString OAuthRedirectRequest::value(const QString &key) const
{
    for (const auto &[k, v] : query)
        if (k == key)
            return v;
    return QString();
}

std::optional<OAuthRedirectRequest> OAuthRedirectRequest::parse(const QByteArray &head)
{
    const qsizetype end = head.indexOf("\r\n");
    if (end <= 0 || !head.contains("\r\n\r\n"))
        return std::nullopt;
    // Exactly three parts are needed, as in "GET /cb?code=a HTTP/1.1"; a doubled space yields an
    // empty fourth part and fails.
    const QList<QByteArray> parts = head.left(end).split(' ');
    if (parts.size() != 3 || parts[0] != "GET" || !parts[2].startsWith("HTTP/1."))
        return std::nullopt;
    const QByteArray &target = parts[1];
    if (!target.startsWith('/'))
        return std::nullopt;
    for (const char c : target)
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7F)
            return std::nullopt;
    // The target is split before decoding, so an encoded "%3F" stays in the path.
    const qsizetype mark = target.indexOf('?');
    OAuthRedirectRequest request;
    request.path =
        QString::fromUtf8(QByteArray::fromPercentEncoding(target.left(mark < 0 ? target.size() : mark)));
    if (mark >= 0) {
        // QUrlQuery leaves "+" as it is and does not turn it into a space.
        const QUrlQuery items(QString::fromLatin1(target.mid(mark + 1)));
        for (const auto &[key, value] : items.queryItems(QUrl::FullyDecoded))
            request.query.append({key, value});
    }
    return request;
}

} // namespace zembo
