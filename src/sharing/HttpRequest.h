#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

namespace zembo {

// One request as the handlers see it: the request line as sent (the target undecoded, with
// its query), the header fields in order and the client's address. Header names are looked
// up without regard to case.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray peerAddress;
    // False when the request line held more than one blank between method and target.
    bool singleSpaced = true;
    // The handler's `takeChanges` ran after the whole request had come: what changed on
    // disk before is known without looking again.
    bool changesTaken = false;

    // The value of the last field of that name; null when there is none.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The target without its query, and the query alone (both undecoded).
    QByteArray path() const;
    QByteArray query() const;
    // The declared body length; none for a chunked body or without the field.
    std::optional<quint64> contentLength() const;
    bool isChunked() const;
    // Whether a body follows the header (declared length above 0, or chunked).
    bool hasBody() const;
    bool expectsContinue() const;
};

} // namespace zembo
