#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QObject;

namespace zembo {

// Sends requests whose body is already in memory (an upload part, a small file) from a thread
// of its own, each as a synchronous request on that thread's QNetworkAccessManager. An
// asynchronous request hands its body to the network thread 16 KiB at a time through the
// thread that made it, one wake-up of each thread per piece; a synchronous one gives the
// network thread the whole body. Qt gives a synchronous request at most 30 seconds in all
// (it then ends with TimeoutError and no status), so callers send this way only
// what their link carries well within that, and send again asynchronously after a timeout.
// The requests run one after the other.
class CloudSyncSender
{
public:
    struct Answer
    {
        bool started = false; // false: `start` made no reply
        bool timedOut = false;
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        QList<QNetworkReply::RawHeaderPair> headers;
        QByteArray body;
        qint64 elapsedMs = 0;
    };
    using Start = std::function<QNetworkReply *(QNetworkAccessManager &, QNetworkRequest &)>;

    static CloudSyncSender &shared();

    // Runs `start` with the request (made synchronous) on the sender's thread; `start` must
    // touch nothing of another thread. `done` runs on `context`'s thread with the answer,
    // not at all once `context` is gone.
    void send(const QNetworkRequest &request, Start start, QObject *context,
              std::function<void(const Answer &)> done);

private:
    CloudSyncSender();
    ~CloudSyncSender();
    CloudSyncSender(const CloudSyncSender &) = delete;
    CloudSyncSender &operator=(const CloudSyncSender &) = delete;
    void stop();

    struct Thread;
    Thread *m_thread = nullptr;
};

} // namespace zembo
