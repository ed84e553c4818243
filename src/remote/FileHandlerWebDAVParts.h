#pragma once

// What the FileHandlerWebDAV*.cpp files share; included by them only.

#include "platform/net/WebDAVMultistatus.h"
#include "remote/CacheFileWriter.h"
#include "remote/FileHandlerWebDAV.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <optional>

namespace zembo {

namespace WebDAVStoreHelpers {

// The path's segments as bytes, each decoded on its own (an encoded "/" stays inside its
// segment); empty segments dropped.
QList<QByteArray> pathSegments(const QUrl &url);
bool sameOrigin(const QUrl &a, const QUrl &b);
std::optional<qint64> readNumber(const std::optional<QString> &text);
void addHeader(WebDAVRequest &request, const QByteArray &name, const QByteArray &value);

} // namespace WebDAVStoreHelpers

// What a request needs besides its connection: the reader of its answer, the file it
// writes, and what to do when it ends.
struct FileHandlerWebDAV::Pending
{
    QPointer<WebDAVConnection> connection;
    bool expansion = false; // a listing for the queue or a delete
    std::unique_ptr<WebDAVMultistatus> reader;
    std::vector<WebDAVResponseEntry> entries;
    bool readFailed = false;
    // Listings: the records made so far (each response becomes its record as it is read) and
    // the memory they take; whether hidden names are left out, settled once per listing.
    QList<FileInfoPtr> records;
    qint64 recordBytes = 0;
    std::optional<bool> hideHidden;
    // A member of the folder came back without readable properties, so it is not listed.
    bool leftMembersOut = false;
    // Downloads: the work file, kept for a later download to go on with when the file was
    // listed with its size and date.
    std::unique_ptr<CacheFileWriter> writer;
    QString path;
    FileInfoPtr metadata;
    qint64 offset = 0, written = 0, expected = -1;
    int reportedPermille = -1;
    bool view = false;
    // Downloads and uploads of the queue: the step they serve (0 for any other).
    QueueTicket ticket = 0;
    // Uploads: the local source (its path's bytes in sourceBytes); server copies and moves:
    // source and target.
    QString source;
    QByteArray sourceBytes;
    QUrl from, to;
    bool retried = false;
    // The removal of a cancelled upload's partial target: tries made so far.
    int cleanupTries = 0;
    std::function<void(bool ok, std::optional<qint64> size)> statDone;
    std::function<void(bool ok, std::optional<ServerVersion> version)> versionDone;
    // An upload that writes an edited cache copy back only over the version it was downloaded
    // at (If-Match): a refusal means the file changed on the server.
    bool ifMatch = false;
    // The saved password, looked up off the main thread when the server first asked.
    std::optional<QString> savedPassword;
};

} // namespace zembo
