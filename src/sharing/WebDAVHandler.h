#pragma once

#include "sharing/HttpConditions.h"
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

// The WebDAV methods (class 1 and 2) beneath the served root: PUT, OPTIONS, PROPFIND,
// PROPPATCH, COPY, MOVE, DELETE, MKCOL, LOCK and UNLOCK. Runs on the listener's threads and workers.
class WebDAVHandler
{
public:
    // The limit of an XML body (PROPFIND, PROPPATCH, LOCK).
    static constexpr qint64 maxXmlBody = 1024 * 1024;

    static bool handles(const QByteArray &method);

    explicit WebDAVHandler(ServedTree &tree);
    std::unique_ptr<HttpTransaction> handle(const HttpRequest &request);

    using IfCondition = HttpConditions::IfCondition;
    using IfList = HttpConditions::IfList;

    // The response element of one resource for a PROPFIND (names empty: all properties;
    // namesOnly: names without values).
    QByteArray propertiesResponse(const ServedPath &path, int rootFd,
                                  const QList<QPair<QString, QString>> &names, bool namesOnly);

private:
    std::unique_ptr<HttpTransaction> handlePut(const HttpRequest &request, const ServedPath &path);
    std::unique_ptr<HttpTransaction> handlePropFind(const HttpRequest &request, const ServedPath &path);
    std::unique_ptr<HttpTransaction> handlePropPatch(const HttpRequest &request, const ServedPath &path);
    std::unique_ptr<HttpTransaction> handleCopyOrMove(const HttpRequest &request, const ServedPath &path);
    std::unique_ptr<HttpTransaction> handleDelete(const HttpRequest &request, const ServedPath &path);
    std::unique_ptr<HttpTransaction> handleMkcol(const HttpRequest &request, const ServedPath &path);
    std::unique_ptr<HttpTransaction> handleLock(const HttpRequest &request, const ServedPath &path);
    std::unique_ptr<HttpTransaction> handleUnlock(const HttpRequest &request, const ServedPath &path);

    // 412 when the request's conditions (If-Match, If-None-Match, If-Unmodified-Since, If)
    // fail for the resource; 423 when a lock on it (or below it, for a tree) has no token
    // in the request. Nothing when the request may go on.
    std::optional<HttpResponse> checkConditions(const HttpRequest &request, const ServedPath &path,
                                                bool wholeTree);
    QList<QByteArray> submittedTokens(const HttpRequest &request) const;
    QByteArray lockDiscovery(const ServedPath &path);

    ServedTree &m_tree;
};

} // namespace zembo
