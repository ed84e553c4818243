#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include <sys/types.h>

class QNetworkAccessManager;
class QNetworkReply;

namespace zembo {

class CloudServiceAccount;

// What the Dropbox and Box clients share of a request's life: the bearer token (only to the
// allowed bases), a refresh before the first request without one, one refresh and one retry
// after a 401, up to three retries of a 429 or 503 after their Retry-After, a download
// streamed into a file, progress, cancelling, and the network activity count. A body held in
// memory goes from CloudSyncSender's thread once the link to its host has shown it carries it
// within a few seconds. The service starts each request and reads each answer. Main thread
// only.
class CloudClient : public QObject
{
    Q_OBJECT

public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    ~CloudClient() override;

    // Aborts every cancellable request; their answers are not delivered.
    void cancelAll();

protected:
    // How a request ended, before the service reads its answer.
    enum class Outcome {
        Answered,     // a status came back (Reply::status); also 2xx downloads written whole
        NoConnection, // refused address, no connection, or a body cut off
        WriteFailed,  // the download's file could not be written
        NotStarted,   // the request could not be made (an upload's file unreadable)
        SignedOut     // no access token and none to be had (status 401)
    };
    // What an answer said besides its body: its status, the transport's error and the headers.
    struct Reply
    {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        QList<QNetworkReply::RawHeaderPair> headers;
        // The header's value; the name compared without case.
        QByteArray rawHeader(const QByteArray &name) const;
    };
    struct Request;
    using Answered = std::function<void(const std::shared_ptr<Request> &request, Outcome outcome, int status,
                                        const Reply &reply, const QByteArray &body)>;
    struct Request
    {
        QUrl url;
        QString label; // for the log: what the request does, no ids or tokens
        // Starts the prepared request (token set, redirects unfollowed); made again for a retry.
        // Null when it can't be made.
        std::function<QNetworkReply *(QNetworkAccessManager &, QNetworkRequest &)> start;
        bool withToken = true;
        int fd = -1; // a download's target: a 200's body is written there
        off_t fdStart = 0;
        bool cancellable = true;
        Progress progress;
        bool uploadProgress = false; // progress of the body sent rather than received
        // The body is in memory, this many bytes (an upload part, a small file): on a link that
        // carries it within a few seconds it goes synchronously from CloudSyncSender's thread.
        qint64 memoryBody = -1;
        // The reply holds something only for Outcome::Answered (a 401 or a 429/503 past its
        // retries included); the body is empty for a download written whole.
        Answered answered;
        int retries = 0;
        bool refreshed = false;
        QString sentToken; // the access token the last send carried
        bool writeFailed = false;
        bool cancelled = false; // sent from CloudSyncSender's thread and cancelled meanwhile
        qint64 sentAt = 0;      // ms on a steady clock, for the rate of a body in memory
    };

    // `logName` ("Dropbox", "Box") names the requests in the log.
    CloudClient(CloudServiceAccount &account, const char *logName, QObject *parent);

    void send(const std::shared_ptr<Request> &request);
    // At most this many seconds per retry wait.
    virtual int retryDelayLimit() const = 0;
    // Whether the client is still there (for work coming back from elsewhere).
    std::weak_ptr<bool> alive() const { return m_alive; }

private:
    void finished(const std::shared_ptr<Request> &request, QNetworkReply *reply);
    void sendSynchronously(const std::shared_ptr<Request> &request, const QNetworkRequest &networkRequest);
    // How a request's answer goes on once it came back.
    void conclude(const std::shared_ptr<Request> &request, const Reply &reply,
                  const std::function<QByteArray()> &readBody);
    // Notes how fast a body in memory went to the request's host.
    void noteUploadRate(const std::shared_ptr<Request> &request, qint64 elapsedMs);
    bool sendsSynchronously(const std::shared_ptr<Request> &request) const;
    void refreshAndResend(const std::shared_ptr<Request> &request);
    void endLater(const std::shared_ptr<Request> &request, Outcome outcome);
    static void end(const std::shared_ptr<Request> &request, Outcome outcome, int status = 0);
    static void end(const std::shared_ptr<Request> &request, Outcome outcome, int status, const Reply &reply,
                    const QByteArray &body);

    CloudServiceAccount &m_account;
    const char *m_logName;
    QList<QPointer<QNetworkReply>> m_running;
    QList<std::shared_ptr<Request>> m_synchronous; // on CloudSyncSender's thread
    std::shared_ptr<bool> m_alive;
};

} // namespace zembo
