#include "platform/net/WebDAVConnection.h"

#include "platform/net/ServerTrust.h"

#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

// Bytes an answer may hold in memory before they are handed on. QtNetwork reads the socket on
// a thread of its own and stops once this much waits for the main thread: the main thread
// must run at least once per this many bytes, and on a busy machine each wait for it costs
// milliseconds, so a small bound throttles downloads well below the link.
constexpr qint64 ReadBufferSize = 8 << 20;
// The most handed on at a time, read into one buffer that is used again.
constexpr qint64 PieceSize = 1 << 20;

} // namespace

WebDAVConnection *WebDAVConnection::connectionWithRequestDelegate(QNetworkAccessManager *manager,
                                                                  const WebDAVRequest &request,
                                                                  QObject *parent)
{
    auto *connection = new WebDAVConnection(manager, request, parent);
    connection->send();
    return connection;
}

WebDAVConnection::WebDAVConnection(QNetworkAccessManager *manager, const WebDAVRequest &request,
                                   QObject *parent)
    : QObject(parent), m_manager(manager), m_request(request)
{}

WebDAVConnection::~WebDAVConnection()
{
    dropReply();
}

int WebDAVConnection::statusCode() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray WebDAVConnection::headerField(const QByteArray &name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

void WebDAVConnection::holdForAnswer()
{
    m_held = true;
}

void WebDAVConnection::dropReply()
{
    if (m_reply) {
        m_reply->disconnect(this);
        // The reply may still read the body it is sending until it is stopped: the file goes
        // with the reply.
        if (m_bodyStream)
            m_bodyStream.release()->setParent(m_reply);
        // Not from inside the reply's own signal: it is stopped once control is back.
        QPointer<QNetworkReply> reply = m_reply;
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply && !reply->isFinished())
                    reply->abort();
                if (reply)
                    reply->deleteLater();
            },
            Qt::QueuedConnection);
    }
    m_reply = nullptr;
    m_bodyStream.reset();
}

bool WebDAVConnection::send()
{
    dropReply();
    m_held = false;
    m_headReported = false;
    m_credentialsWithheld = false;
    QNetworkRequest request(m_request.url);
    for (const auto &[name, value] : m_request.headers)
        request.setRawHeader(name, value);
    // Redirects stay with the server that was asked: credentials never travel elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (m_request.timeoutMs > 0)
        request.setTransferTimeout(m_request.timeoutMs);
    if (m_request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        // The certificates of the trusted folder are anchors besides the system's.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> anchors = tls.caCertificates();
        for (const QByteArray &der : ServerTrust::shared().certificates())
            anchors += QSslCertificate(der, QSsl::Der);
        tls.setCaCertificates(anchors);
        request.setSslConfiguration(tls);
    }
    if (!m_request.bodyFile.isEmpty()) {
        m_bodyStream = std::make_unique<QFile>();
        const int fd = ::open(m_request.bodyFile.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !m_bodyStream->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            m_bodyStream.reset();
            return false;
        }
        m_reply = m_manager->sendCustomRequest(request, m_request.method, m_bodyStream.get());
    } else if (!m_request.body.isEmpty()) {
        m_reply = m_manager->sendCustomRequest(request, m_request.method, m_request.body);
    } else {
        m_reply = m_manager->sendCustomRequest(request, m_request.method);
    }
    m_reply->setReadBufferSize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &WebDAVConnection::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &WebDAVConnection::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &WebDAVConnection::onFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        if (!m_held && !m_cancelled)
            Q_EMIT didSendBodyData(this, sent, total);
    });
    return true;
}

bool WebDAVConnection::restart()
{
    if (m_cancelled)
        return false;
    if (!send()) {
        Q_EMIT didFailWithError(this, QNetworkReply::UnknownContentError,
                                QStringLiteral("The file to send cannot be read"));
        return false;
    }
    return true;
}

void WebDAVConnection::cancel()
{
    m_cancelled = true;
    dropReply();
}

void WebDAVConnection::onMetaData()
{
    if (m_held || m_cancelled || m_headReported || !m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    // Answers QtNetwork handles itself (a challenge it answers, a redirect it follows).
    if (code == 401 && m_reply->error() == QNetworkReply::NoError)
        return;
    if (code >= 300 && code < 400 &&
        m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    m_headReported = true;
    Q_EMIT didReceiveResponse(this);
}

void WebDAVConnection::onReadyRead()
{
    if (m_held || m_cancelled || !m_reply)
        return;
    if (!m_headReported)
        onMetaData();
    if (m_cancelled || !m_reply || !m_headReported)
        return;
    // The answer is read into one buffer that is used again for every piece: a fresh array
    // per piece costs an allocation the size of the read buffer (mapped, zeroed and unmapped
    // by the system each time) on the thread that also writes the file. A receiver that keeps
    // the bytes shares them, and the next read then fills a new buffer.
    while (m_reply && !m_cancelled && !m_held) {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            break;
        m_chunk.resize(qMin(available, PieceSize));
        const qint64 n = m_reply->read(m_chunk.data(), m_chunk.size());
        if (n <= 0)
            break;
        m_chunk.truncate(n);
        Q_EMIT didReceiveData(this, m_chunk);
    }
}

void WebDAVConnection::onFinished()
{
    if (m_cancelled || !m_reply)
        return;
    if (m_held) {
        Q_EMIT heldAttemptEnded(this);
        return;
    }
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool httpAnswer = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // An HTTP status is an answer, reported through the head; a transport failure is not.
    if (error == QNetworkReply::NoError || (httpAnswer && error > QNetworkReply::UnknownProxyError)) {
        if (!m_headReported)
            onMetaData();
        if (m_cancelled || !m_reply)
            return;
        const QByteArray rest = m_reply->readAll();
        if (!rest.isEmpty())
            Q_EMIT didReceiveData(this, rest);
        if (m_cancelled || !m_reply)
            return;
        if (!m_headReported) {
            Q_EMIT didFailWithError(this, QNetworkReply::ProtocolFailure, QStringLiteral("No HTTP answer"));
            return;
        }
        Q_EMIT didFinishLoading(this);
        return;
    }
    Q_EMIT didFailWithError(this, error, m_reply->errorString());
}

} // namespace zembo
