#include "platform/net/WebDAVConnection.h"

#include "platform/foundation/MainThread.h"
#include "platform/net/ServerTrust.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <map>

namespace zembo {

namespace {

// Bytes an answer may hold in memory before they are handed on. QtNetwork reads the socket on
// a thread of its own and stops once this much waits for the main thread: the main thread
// must run at least once per this many bytes, and on a busy machine each wait for it costs
// milliseconds, so a small bound throttles downloads well below the link.
constexpr qint64 ReadBufferSize = 8 << 20;
// The most handed on at a time, read into one buffer that is used again.
constexpr qint64 PieceSize = 1 << 20;
// Redirects followed before the request fails, as the network manager does.
constexpr int MaxRedirects = 50;

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(isHttps(a) ? 443 : 80) == b.port(isHttps(b) ? 443 : 80);
}

// The system's anchors and the certificates of the trusted folder.
QList<QSslCertificate> trustAnchors()
{
    QList<QSslCertificate> anchors = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QByteArray &der : ServerTrust::shared().certificates())
        anchors += QSslCertificate(der, QSsl::Der);
    return anchors;
}

QString serverKey(const QUrl &url)
{
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + u':' +
           QString::number(url.port(isHttps(url) ? 443 : 80));
}

// The login the store's uploads last got through with, per server: the next upload sends it
// at once, as the network manager does for its own requests. Kept beside the manager (one per
// store) and gone with it.
class UploadLogins : public QObject
{
public:
    struct Login
    {
        HttpChallenge challenge;
        QString user, password;
        int uses = 0;
    };

    static UploadLogins *of(QNetworkAccessManager *manager, bool create)
    {
        if (!manager)
            return nullptr;
        auto *logins = static_cast<UploadLogins *>(
            manager->findChild<QObject *>(QStringLiteral("zembo-upload-logins"), Qt::FindDirectChildrenOnly));
        if (!logins && create) {
            logins = new UploadLogins;
            logins->setObjectName(QStringLiteral("zembo-upload-logins"));
            logins->setParent(manager);
        }
        return logins;
    }

    std::map<QString, Login> byServer;
};

// What an upload has sent so far, handed to the main thread with at most one report waiting.
struct UploadProgress
{
    std::atomic<qint64> sent{0}, total{0};
    std::atomic<bool> waiting{false};
};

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
    if (m_answer)
        return m_answer->status;
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray WebDAVConnection::headerField(const QByteArray &name) const
{
    if (m_answer)
        return m_answer->header(name);
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

void WebDAVConnection::forgetUploadLogins(QNetworkAccessManager *manager)
{
    if (UploadLogins *logins = UploadLogins::of(manager, false))
        logins->byServer.clear();
}

void WebDAVConnection::ignoreSslErrors(const QList<QSslError> &errors)
{
    if (m_reply) {
        m_reply->ignoreSslErrors(errors);
        return;
    }
    m_ignoredSslErrors = errors;
    m_sslErrorsIgnored = true;
}

void WebDAVConnection::holdForAnswer()
{
    m_held = true;
}

void WebDAVConnection::dropReply()
{
    if (m_reply) {
        m_reply->disconnect(this);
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
    if (m_upload)
        m_upload->cancel();
    m_upload.reset();
    m_answer.reset();
}

bool WebDAVConnection::send()
{
    dropReply();
    m_held = false;
    m_headReported = false;
    m_credentialsWithheld = false;
    if (!m_request.bodyFile.isEmpty()) {
        // A fresh start: a login answered and redirects followed before count no more.
        m_challenge.reset();
        m_loginUnasked = false;
        m_redirects = 0;
        if (const std::optional<HttpChallenge> asked = std::exchange(m_heldChallenge, std::nullopt))
            answerHeldChallenge(*asked);
        sendUpload(m_request.url);
        return true;
    }
    QNetworkRequest request(m_request.url);
    for (const auto &[name, value] : m_request.headers)
        request.setRawHeader(name, value);
    // Redirects stay with the server that was asked: credentials never travel elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (m_request.timeoutMs > 0)
        request.setTransferTimeout(m_request.timeoutMs);
    if (isHttps(m_request.url)) {
        // The certificates of the trusted folder are anchors besides the system's.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(trustAnchors());
        request.setSslConfiguration(tls);
    }
    if (!m_request.body.isEmpty()) {
        m_reply = m_manager->sendCustomRequest(request, m_request.method, m_request.body);
    } else {
        m_reply = m_manager->sendCustomRequest(request, m_request.method);
    }
    m_reply->setReadBufferSize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &WebDAVConnection::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &WebDAVConnection::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &WebDAVConnection::onFinished);
    connect(m_reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        if (m_reply)
            Q_EMIT sslErrors(this, m_reply->url(), errors,
                             m_reply->sslConfiguration().peerCertificateChain());
    });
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
    // The bound reaches QtNetwork's reading thread only once the request runs there: a request
    // with a body is started after the bound was first set, and its answer would otherwise
    // pile up unbounded whenever it comes faster than the main thread takes it. Set again
    // with every head (a login or redirect QtNetwork answers starts the request anew).
    if (m_reply && !m_cancelled)
        m_reply->setReadBufferSize(ReadBufferSize);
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

// ---------------------------------------------------------------- uploads

void WebDAVConnection::sendUpload(const QUrl &url)
{
    if (m_upload)
        m_upload->cancel();
    m_answer.reset();
    m_attemptURL = url;
    const quint64 attempt = ++m_attempt;
    // A login that worked on this server goes along unasked.
    if (UploadLogins *logins =
            m_challenge || m_withoutCredentials ? nullptr : UploadLogins::of(m_manager, false)) {
        const auto known = logins->byServer.find(serverKey(url));
        if (known != logins->byServer.end()) {
            m_challenge = known->second.challenge;
            m_user = known->second.user;
            m_password = known->second.password;
            m_nonceCount = ++known->second.uses;
            m_loginUnasked = true;
        }
    }
    HttpUpload::Request request;
    request.method = m_request.method;
    request.url = url;
    request.headers = m_request.headers;
    request.bodyFile = m_request.bodyFile;
    if (m_challenge) {
        const QByteArray target = HttpUpload::requestTarget(url);
        const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        request.headers.append(
            {"Authorization", HttpAuthentication::authorization(*m_challenge, m_request.method, target,
                                                                m_user, m_password, cnonce, m_nonceCount)});
    }
    if (isHttps(url)) {
        request.caCertificates = trustAnchors();
        request.ignoredSslErrors = m_ignoredSslErrors;
    }
    QPointer<WebDAVConnection> self(this);
    auto progress = std::make_shared<UploadProgress>();
    m_upload = HttpUpload::start(
        std::move(request),
        [self, attempt, progress](qint64 sent, qint64 total) {
            progress->sent = sent;
            progress->total = total;
            if (progress->waiting.exchange(true))
                return;
            runOnMain([self, attempt, progress] {
                progress->waiting = false;
                if (self && self->m_attempt == attempt)
                    self->onUploadProgress(progress->sent, progress->total);
            });
        },
        [self, attempt](HttpUpload::Answer answer) {
            runOnMain([self, attempt, answer = std::move(answer)] {
                if (self && self->m_attempt == attempt)
                    self->onUploadAnswer(answer);
            });
        });
}

void WebDAVConnection::onUploadProgress(qint64 sent, qint64 total)
{
    if (m_upload && !m_held && !m_cancelled)
        Q_EMIT didSendBodyData(this, sent, total);
}

void WebDAVConnection::onUploadAnswer(HttpUpload::Answer answer)
{
    m_upload.reset();
    if (m_cancelled)
        return;
    QPointer<WebDAVConnection> self(this);
    const quint64 attempt = m_attempt;
    // Whoever was told may have sent the request again or stopped it.
    const auto superseded = [&] { return !self || m_cancelled || m_attempt != attempt || m_upload; };
    if (!m_held && answer.error == QNetworkReply::SslHandshakeFailedError && !answer.sslErrors.isEmpty()) {
        m_sslErrorsIgnored = false;
        Q_EMIT sslErrors(this, m_attemptURL, answer.sslErrors, answer.peerChain);
        if (superseded())
            return;
        if (m_sslErrorsIgnored && !m_held) {
            sendUpload(m_attemptURL);
            return;
        }
    }
    if (answer.error == QNetworkReply::NoError && m_challenge) {
        if (answer.status != 401) {
            UploadLogins::of(m_manager, true)->byServer[serverKey(m_attemptURL)] = {*m_challenge, m_user,
                                                                                    m_password, m_nonceCount};
        } else if (m_loginUnasked) {
            // No longer good: the server's question is answered as any other.
            if (UploadLogins *logins = UploadLogins::of(m_manager, false))
                logins->byServer.erase(serverKey(m_attemptURL));
            m_challenge.reset();
        }
        m_loginUnasked = false;
    }
    if (!m_held && answer.error == QNetworkReply::NoError && answer.status == 401) {
        if (answerUploadChallenge(answer) || superseded())
            return;
    }
    if (m_held) {
        Q_EMIT heldAttemptEnded(this);
        return;
    }
    if (answer.error != QNetworkReply::NoError) {
        Q_EMIT didFailWithError(this, answer.error, answer.errorText);
        return;
    }
    const QByteArray location = answer.header("Location");
    if (answer.status >= 300 && answer.status < 400 && answer.status != 303 && answer.status != 304 &&
        !location.isEmpty()) {
        // Redirects stay with the server that was asked: credentials never travel elsewhere.
        const QUrl target = m_attemptURL.resolved(QUrl::fromEncoded(location));
        if (!sameServer(target, m_attemptURL)) {
            Q_EMIT didFailWithError(this, QNetworkReply::InsecureRedirectError,
                                    QStringLiteral("Insecure redirect"));
            return;
        }
        if (++m_redirects > MaxRedirects) {
            Q_EMIT didFailWithError(this, QNetworkReply::TooManyRedirectsError,
                                    QStringLiteral("Too many redirects"));
            return;
        }
        sendUpload(target);
        return;
    }
    reportUploadAnswer(answer);
}

bool WebDAVConnection::answerUploadChallenge(const HttpUpload::Answer &answer)
{
    const std::optional<HttpChallenge> challenge =
        HttpAuthentication::chooseChallenge(answer.headerValues("WWW-Authenticate"));
    if (!challenge)
        return false;
    // A nonce that merely went stale is answered again with the same login, unasked.
    if (m_challenge && challenge->scheme == "digest" &&
        challenge->params.value("stale").compare("true", Qt::CaseInsensitive) == 0) {
        m_challenge = challenge;
        m_nonceCount = 1;
        sendUpload(m_attemptURL);
        return true;
    }
    QAuthenticator authenticator;
    QPointer<WebDAVConnection> self(this);
    const quint64 attempt = m_attempt;
    Q_EMIT authenticationRequired(this, m_attemptURL, challenge->realm(), &authenticator);
    if (!self || m_cancelled || m_attempt != attempt || m_upload)
        return false;
    if (m_held) {
        m_heldChallenge = challenge;
        return false;
    }
    if (authenticator.user().isEmpty() && authenticator.password().isEmpty()) {
        m_challenge.reset();
        return false;
    }
    m_challenge = challenge;
    m_user = authenticator.user();
    m_password = authenticator.password();
    m_nonceCount = 1;
    sendUpload(m_attemptURL);
    return true;
}

void WebDAVConnection::answerHeldChallenge(const HttpChallenge &challenge)
{
    // The answer the store waited for (a password looked up or typed) is there now: asked
    // again at once, it goes with the attempt, which then needs no second refusal to carry
    // it. An answer still pending leaves the attempt as it was.
    QAuthenticator authenticator;
    QPointer<WebDAVConnection> self(this);
    Q_EMIT authenticationRequired(this, m_request.url, challenge.realm(), &authenticator);
    if (!self || m_cancelled || m_held ||
        (authenticator.user().isEmpty() && authenticator.password().isEmpty()))
        return;
    m_challenge = challenge;
    m_user = authenticator.user();
    m_password = authenticator.password();
    m_nonceCount = 1;
}

void WebDAVConnection::reportUploadAnswer(const HttpUpload::Answer &answer)
{
    QPointer<WebDAVConnection> self(this);
    m_answer = answer;
    m_headReported = true;
    Q_EMIT didReceiveResponse(this);
    if (!self || m_cancelled)
        return;
    if (!answer.body.isEmpty()) {
        Q_EMIT didReceiveData(this, answer.body);
        if (!self || m_cancelled)
            return;
    }
    Q_EMIT didFinishLoading(this);
}

} // namespace zembo
