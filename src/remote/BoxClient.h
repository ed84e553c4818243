#pragma once

#include "remote/BoxAnswer.h"
#include "remote/CloudClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QNetworkReply;

namespace zembo {

class BoxAccount;

// One store's requests to the Box API 2.0 over QtNetwork: JSON requests on the API host,
// uploads on the upload host. Every request carries the account's access token (only to the
// configured hosts; a download's redirect is followed without it, and only to https or this
// machine); a 401 brings one refresh and one retry, a 429 or 503 up to three retries after
// its Retry-After (at most 60 s). Uploads stream the file as multipart (attributes first);
// above the session threshold an upload session sends it in parts with their SHA-1 digests,
// hashed off the main thread. Answers come back on the main thread as a `Result`.
class BoxClient : public CloudClient
{
    Q_OBJECT

public:
    // Results as the store reports them: 1 success, 2 not signed in (401 after a failed
    // refresh), 3 no permission (403), 4 invalid name (400 item_name_invalid/_too_long),
    // 6 name in use (409 item_name_in_use), 8 not found (404), 9 cancelled, 11 a server
    // failure (5xx), 0 anything else; -1009 no connection.
    enum Code {
        Unknown = 0,
        Success = 1,
        NotSignedIn = 2,
        NoPermission = 3,
        InvalidName = 4,
        NameInUse = 6,
        NotFound = 8,
        Cancelled = 9,
        ServerError = 11,
        NoConnection = -1009
    };

    struct Result
    {
        int code = Unknown;
        int status = 0;
        QJsonObject json;
        QByteArray data; // the body of a thumbnail or an upload answer
        BoxAnswer::Error error;
        bool ok() const { return code == Success; }
    };
    using Done = std::function<void(const Result &)>;
    using Item = BoxAnswer::Item;

    explicit BoxClient(BoxAccount &account, QObject *parent = nullptr);
    ~BoxClient() override;

    // A request on the API host: `path` below "2.0/", a JSON body for POST and PUT.
    void request(const QByteArray &method, const QString &path, const QUrlQuery &query,
                 const QJsonObject &body, Done done, bool cancellable = true);
    // Every file and folder of a folder, following the marker to the end.
    void listFolder(const QString &folderId, std::function<void(const Result &, const QList<Item> &)> done,
                    bool cancellable = true);
    // Writes the file's bytes to `fd` (not closed) from its current offset.
    void download(const QString &fileId, int fd, Progress progress, Done done);
    // The PNG thumbnail of a file, `size` pixels.
    void thumbnail(const QString &fileId, int size, Done done);
    // Uploads a local file into the folder under the name, or as a new version of the file
    // `existingId`; a new version with `ifMatch` is taken only while the file is still at
    // that entity tag (else 412). The answer's item is in `Result::data`.
    void upload(const QString &localPath, const QString &folderId, const QString &name,
                const QString &existingId, Progress progress, Done done, const QString &ifMatch = {});
    // The text of a result for the user.
    static QString resultText(int code);
    // The result of an HTTP status with the error's code.
    static int codeFor(int status, const QString &errorCode);
    // New files larger than this go through an upload session (tests lower it).
    static void setUploadSessionThreshold(qint64 threshold);
    // At most this many seconds per retry wait (tests).
    static void setRetryDelayLimit(int seconds);

protected:
    int retryDelayLimit() const override;

private:
    struct Call : Request
    {
        QByteArray method;
        bool followRedirect = false; // downloads: a redirect is followed once, without the token
        bool wantsData = false;      // thumbnails: the body is the answer
        Done done;
    };
    struct Session;
    void send(const std::shared_ptr<Call> &call);
    void answered(const std::shared_ptr<Call> &call, Outcome outcome, int status, const Reply &reply,
                  const QByteArray &body);
    // Reads and hashes the next part unless one is read or waiting.
    void readPart(const std::shared_ptr<Session> &session);
    // Sends the part read, or waits for it.
    void sendPart(const std::shared_ptr<Session> &session);
    void commitSession(const std::shared_ptr<Session> &session);
    QUrl apiURL(const QString &path) const;
    QUrl uploadURL(const QString &path) const;

    BoxAccount &m_account;
};

} // namespace zembo
