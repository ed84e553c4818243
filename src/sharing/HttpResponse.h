#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <ctime>
#include <functional>
#include <memory>

namespace zembo {

// One reply: a status, header fields and a body that is a buffer, a part of an open file
// (sent by the kernel) or a stream produced piece by piece (sent chunked).
struct HttpResponse
{
    // Fills buf with at most max bytes; 0 or less ends the stream.
    using Producer = std::function<qint64(char *buf, size_t max)>;

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A file part: the descriptor is owned by the reply and closed with it.
    int fileDescriptor = -1;
    quint64 fileOffset = 0;
    quint64 fileLength = 0;
    std::shared_ptr<Producer> producer;
    // Close the connection after this reply.
    bool closeConnection = false;

    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const;

    // A reply whose body is text of a type ("text/html; charset=utf-8" and the like).
    static HttpResponse withBody(int status, const QByteArray &body, const QByteArray &type);
    // The error reply of the server: the status and "<p>message.</p>\n" as HTML.
    static HttpResponse error(int status, const QString &message);
    // A reply without a body.
    static HttpResponse empty(int status);
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since the epoch; empty outside years 1-9999.
QByteArray httpDate(time_t seconds);

} // namespace zembo
