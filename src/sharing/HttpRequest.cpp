/*
 * Answers questions about a request from its stored target and header list, computed afresh on
 * each call; the body tests rest on the header lookup, and chunked coding overrides a declared
 * length.
 */
#include "sharing/HttpRequest.h"

namespace zembo {

QByteArray HttpRequest::header(QByteArrayView name) const
{
    // Walking backwards, the first match ends the search. A null value is turned into an empty
    // one, so that null can only mean an absent field.
    for (auto it = headers.crbegin(); it != headers.crend(); ++it)
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second.isNull() ? QByteArray("") : it->second;
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray HttpRequest::path() const
{
    const int q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray HttpRequest::query() const
{
    // Only the first question mark splits: "/a?b=1?c" gives "b=1?c".
    const int q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

std::optional<quint64> HttpRequest::contentLength() const
{
    if (isChunked())
        return std::nullopt;
    const QByteArray v = header("Content-Length").trimmed();
    if (v.isEmpty())
        return std::nullopt;
    // Text that is no number, or one too large for 64 bits, gives no length, while "0" gives 0.
    bool ok = false;
    const quint64 n = v.toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

bool HttpRequest::isChunked() const
{
    return header("Transfer-Encoding").trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
}

bool HttpRequest::hasBody() const
{
    if (isChunked())
        return true;
    const auto n = contentLength();
    return n && *n > 0;
}

bool HttpRequest::expectsContinue() const
{
    return header("Expect").trimmed().compare("100-continue", Qt::CaseInsensitive) == 0;
}

} // namespace zembo
