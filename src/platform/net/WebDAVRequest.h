#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace zembo {

// Everything needed to send one WebDAV request, and to send it again after a question to the
// user: method, URL, headers, and the body as bytes or as a local file that is read as it
// is sent (opened anew for every attempt).
struct WebDAVRequest
{
    quint32 serviceType = 0;
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body read from this file: its path as the bytes the system sees.
    QByteArray bodyFile;
    int timeoutMs = 0; // 0: none
};

} // namespace zembo
