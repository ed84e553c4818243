#pragma once

#include "sharing/HttpRequest.h"
#include "sharing/HttpTransaction.h"
#include "sharing/ServedPath.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <sys/stat.h>

namespace zembo {

class ServedTree;

// What browsers get: the listing page with its upload form, the six page assets, file
// downloads (with entity tags, one byte range and the conditional requests) and the upload
// of one file by a form. Runs on the listener's threads and workers.
class WebServerPages
{
public:
    static const QList<QByteArray> &assetNames();

    explicit WebServerPages(ServedTree &tree);

    std::unique_ptr<HttpTransaction> handleGetRequest(const HttpRequest &request);
    std::unique_ptr<HttpTransaction> handlePostRequest(const HttpRequest &request);

    // The listing content of a folder (heading, table, upload form) as UTF-8; remembers the
    // folder as the client's upload target.
    // None when the folder cannot be read (errno tells why).
    std::optional<QByteArray> responseIndex(const ServedPath &folder, int folderFd, const QByteArray &client);
    // The whole page for a title and content.
    static QByteArray htmlPageWithTitleContent(const QString &title, const QString &content);
    static QByteArray htmlPageWithTitleContent(const QString &title, const QByteArray &utf8Content);
    // "999 Bytes", "0.98 KB", "1.5 MB", "2 GB".
    static QString sizeText(quint64 size);
    // A download reply for an open regular file (ranges and conditions of the request); fd is
    // closed or handed to the reply, unless the file cache keeps it (`kept`). `whole`, when
    // not null, holds the file's bytes, read already.
    static HttpResponse downloadResponse(const HttpRequest &request, int fd, const struct stat &st,
                                         const QByteArray &name, bool kept = false,
                                         const QByteArray &whole = {});
    // True for types that run script in a browser (HTML, SVG, XML): sent sandboxed.
    static bool isActiveContent(const QByteArray &type);

private:
    QString songTitle(const QString &path) const;

    ServedTree &m_tree;
};

} // namespace zembo
