#pragma once

#include "remote/CloudClient.h"
#include "remote/DropboxAnswer.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace zembo {

class DropboxAccount;

// One store's requests to the Dropbox API v2 over QtNetwork: RPC calls on the API host,
// downloads and uploads on the content host. Every request carries the account's access
// token (only to the configured hosts); a 401 brings one refresh and one retry, a 429 or
// 503 up to three retries after its Retry-After (at most 60 s). Answers come back on the
// main thread as a `Result`; nothing here touches widgets or files other than those given.
class DropboxClient : public CloudClient
{
    Q_OBJECT

public:
    // Codes of a result: 0 success, -1009 no connection (host not found, refused, timeout,
    // TLS failure), -999 cancelled, 400 a name already taken (409 with a conflict summary),
    // else the HTTP status.
    enum Code { Success = 0, NoConnection = -1009, Cancelled = -999, NameTaken = 400 };

    struct Result
    {
        int code = Success;
        int status = 0;
        QJsonObject json;     // the answer's JSON (RPC) or Dropbox-API-Result (content)
        QString errorSummary; // of a 409
        QByteArray data;      // bytes of a thumbnail
        bool ok() const { return code == Success; }
    };
    using Done = std::function<void(const Result &)>;

    // An item of a listing or a metadata answer. Names come from the service and are
    // checked by the store.
    using Metadata = DropboxAnswer::Metadata;

    explicit DropboxClient(DropboxAccount &account, QObject *parent = nullptr);
    ~DropboxClient() override;

    // An RPC call on the API host ("files/list_folder", …) with a JSON argument.
    void call(const QString &endpoint, const QJsonObject &arg, Done done, bool cancellable = true);
    // Every entry of a folder, following the cursor to the end.
    void listFolder(const QString &path, std::function<void(const Result &, const QList<Metadata> &)> done,
                    bool cancellable = true);
    // Writes the file's bytes to `fd` (not closed) from its current offset.
    void download(const QString &path, int fd, Progress progress, Done done);
    // Uploads a local file; `mode` is "add", "overwrite" or {".tag": "update", "update": rev}.
    // Above the session threshold the file goes through an upload session in chunks.
    void upload(const QString &localPath, const QString &path, const QJsonValue &mode, Progress progress,
                Done done);
    // The shared link of a path: a new one, or, when the path has one already, that one
    // (from the conflict's answer, else from the path's list of links). The link is an
    // http(s) URL; none on failure.
    void sharedLink(const QString &path, std::function<void(const Result &, const QUrl &link)> done);
    // The link of a shared-link answer (its "url"), when it is an http(s) URL.
    static QUrl linkOf(const QJsonObject &sharedLinkMetadata);
    // A PNG thumbnail, "w32h32" or "w64h64".
    void thumbnail(const QString &path, const QString &size, Done done);
    // The Dropbox-API-Arg header: compact JSON with every character above 0x7E as \uXXXX.
    static QByteArray apiArgHeader(const QJsonObject &arg);
    // Uploads larger than this go through a session, in chunks of chunkSize (tests lower them).
    static void setUploadSessionParameters(qint64 threshold, qint64 chunkSize);
    // 1 s per retry wait instead of Retry-After (tests).
    static void setRetryDelayLimit(int seconds);

protected:
    int retryDelayLimit() const override;

private:
    // One request as this service describes it: an RPC call with a JSON body, or a content
    // call with its Dropbox-API-Arg and a download target, an upload body or neither.
    struct Call
    {
        bool content = false;
        QString endpoint;
        QByteArray argHeader; // content endpoints
        QByteArray jsonBody;  // RPC endpoints
        QString filePath;     // upload body: the file from offset, length bytes
        qint64 offset = 0;
        qint64 length = -1;
        bool inMemory = false;  // the body is read whole before it is sent
        int fd = -1;            // download target
        bool wantsData = false; // thumbnails: the body is the answer
        bool cancellable = true;
        Progress progress;
        Done done;
    };
    void send(Call call);
    static Result resultOf(const Request &request, bool resultHeader, bool wantsData, Outcome outcome,
                           int status, const Reply &reply, const QByteArray &body);
    void uploadChunk(const std::shared_ptr<struct UploadState> &state);
    QUrl endpointURL(bool content, const QString &endpoint) const;

    DropboxAccount &m_account;
};

} // namespace zembo
