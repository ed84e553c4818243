#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QSslCertificate>
#include <QSslError>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zembo {

// One HTTP/1.1 request whose body is a local file, sent on a thread of its own over plain
// TCP or TLS, the file read and written in large pieces. QtNetwork
// pulls an upload body 16 KiB at a time through its own thread, which holds large uploads
// far below the link; this sends at the link's speed. One attempt: authentication,
// certificate questions and redirects are the caller's, from the answer.
class HttpUpload
{
public:
    struct Request
    {
        QByteArray method;
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray bodyFile; // the path's bytes
        // https: the anchors the server's chain must lead to, and the certificate errors
        // the user accepted for this server.
        QList<QSslCertificate> caCertificates;
        QList<QSslError> ignoredSslErrors;
        // How long the body waits for the server's "100 Continue" (or its refusal).
        int continueWaitMs = 1000;
    };

    struct Answer
    {
        // NoError when the server answered (any status); else the failure and its text.
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;
        int status = 0;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // https: the handshake's errors (error SslHandshakeFailedError) and the server's chain.
        QList<QSslError> sslErrors;
        QList<QSslCertificate> peerChain;
        bool bodySent = false;

        QByteArray header(const QByteArray &name) const;
        QList<QByteArray> headerValues(const QByteArray &name) const;
    };

    // Called on the upload's thread: the bytes of the body handed to the connection so far.
    using Progress = std::function<void(qint64 sent, qint64 total)>;
    // Called once on the upload's thread, unless cancelled first.
    using Done = std::function<void(Answer answer)>;

    // Starts the request on a new thread; the thread ends by itself after `done` or `cancel`.
    static std::shared_ptr<HttpUpload> start(Request request, Progress progress, Done done);

    // The request line's target for `url`: its encoded path and query.
    static QByteArray requestTarget(const QUrl &url);

    // Stops the request soon and from any thread; `done` is not called after this returns.
    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    HttpUpload(Request request, Progress progress, Done done);
    void run();
    Answer exchange();
    void setSocket(int fd);

    Request m_request;
    Progress m_progress;
    Done m_done;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex; // guards m_socket and the call of m_done
    int m_socket = -1;
};

} // namespace zembo
