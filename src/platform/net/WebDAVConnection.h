#pragma once

#include "platform/net/HttpAuthentication.h"
#include "platform/net/HttpUpload.h"
#include "platform/net/WebDAVRequest.h"

#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>

#include <memory>
#include <optional>
#include <utility>

class QAuthenticator;
class QNetworkAccessManager;

namespace zembo {

// One WebDAV request in flight over a QNetworkAccessManager, keeping its kind tag
// (`serviceType`) and the URL it was made with, so that answers shared by every request can
// be told apart. It reports the head, each piece of the body, the end and a failure by
// signals, once each at most, and nothing after `cancel`. A request can be sent again
// (`restart`): an upload body is then read afresh from its file. Main thread.
//
// A request whose body is a file goes out through `HttpUpload` on a thread of its own, not
// through the network manager; its answers come back the same way as the others': the
// server's login question by `authenticationRequired` (the manager's own signal for the
// other requests), certificate errors by `sslErrors` (for every request), same-server
// redirects followed and others refused.
class WebDAVConnection : public QObject
{
    Q_OBJECT

public:
    // A started connection owned by `parent`.
    static WebDAVConnection *connectionWithRequestDelegate(QNetworkAccessManager *manager,
                                                           const WebDAVRequest &request, QObject *parent);
    ~WebDAVConnection() override;

    quint32 serviceType() const { return m_request.serviceType; }
    const QUrl &requestURL() const { return m_request.url; }
    const WebDAVRequest &request() const { return m_request; }
    QNetworkReply *reply() const { return m_reply; }
    // An attempt is on its way (one held for an answer included, until it has ended).
    bool isAttemptRunning() const { return (m_reply && !m_reply->isFinished()) || m_upload; }
    // The server's certificate errors are accepted: the attempt goes on, or an upload is sent
    // again ignoring them.
    void ignoreSslErrors(const QList<QSslError> &errors);
    int statusCode() const;
    QByteArray headerField(const QByteArray &name) const;

    // Credentials refused by the server on this request (all its attempts): a challenge that
    // follows credentials given is a refusal.
    int authenticationFailures() const { return m_authenticationFailures; }
    void noteCredentialsGiven() { m_credentialsGiven = true; }
    // Counts the challenge as a refusal when credentials were given; answers the count.
    int noteAuthenticationChallenge()
    {
        if (m_credentialsGiven)
            ++m_authenticationFailures;
        m_credentialsGiven = false;
        return m_authenticationFailures;
    }
    // The next attempt answers its first challenge with what the user typed.
    void setAnswerTypedCredentials(bool on) { m_answerTyped = on; }
    bool takeAnswerTypedCredentials() { return std::exchange(m_answerTyped, false); }
    // The request waits for the user's answer: the running attempt ends without a report.
    void holdForAnswer();
    bool isHeldForAnswer() const { return m_held; }
    // The user gave no credentials: challenges are left unanswered, the server's refusal is
    // reported as its status.
    void setWithoutCredentials(bool on) { m_withoutCredentials = on; }
    bool isWithoutCredentials() const { return m_withoutCredentials; }
    // The store left a challenge unanswered: the request was refused for want of credentials.
    void setCredentialsWithheld(bool on) { m_credentialsWithheld = on; }
    bool credentialsWithheld() const { return m_credentialsWithheld; }

    // Uploads through `manager` forget the logins that earlier ones got through with.
    static void forgetUploadLogins(QNetworkAccessManager *manager);

    // Sends the same request again as a new attempt.
    bool restart();
    // Stops the request; nothing more is reported.
    void cancel();
    bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
    void didReceiveResponse(zembo::WebDAVConnection *connection);
    void didReceiveData(zembo::WebDAVConnection *connection, const QByteArray &bytes);
    void didFinishLoading(zembo::WebDAVConnection *connection);
    void didFailWithError(zembo::WebDAVConnection *connection, QNetworkReply::NetworkError error,
                          const QString &description);
    void didSendBodyData(zembo::WebDAVConnection *connection, qint64 sent, qint64 total);
    // A held attempt ended: the request is ready to be sent again.
    void heldAttemptEnded(zembo::WebDAVConnection *connection);
    // An upload's server asks for a login at `url`: a user or password set on
    // `authenticator` answers it; the request may also be held or cancelled meanwhile.
    void authenticationRequired(zembo::WebDAVConnection *connection, const QUrl &url, const QString &realm,
                                QAuthenticator *authenticator);
    // The certificate of the server at `url` was not trusted; `ignoreSslErrors` accepts it.
    void sslErrors(zembo::WebDAVConnection *connection, const QUrl &url, const QList<QSslError> &errors,
                   const QList<QSslCertificate> &chain);

private:
    WebDAVConnection(QNetworkAccessManager *manager, const WebDAVRequest &request, QObject *parent);
    bool send();
    void dropReply();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    // Uploads: one attempt to `url` with what is known of the login so far.
    void sendUpload(const QUrl &url);
    void onUploadProgress(qint64 sent, qint64 total);
    void onUploadAnswer(HttpUpload::Answer answer);
    // Answers a 401 of an upload; false when the 401 is the answer.
    bool answerUploadChallenge(const HttpUpload::Answer &answer);
    void answerHeldChallenge(const HttpChallenge &challenge);
    void reportUploadAnswer(const HttpUpload::Answer &answer);

    QNetworkAccessManager *m_manager;
    WebDAVRequest m_request;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_chunk;
    int m_authenticationFailures = 0;
    bool m_credentialsGiven = false;
    bool m_answerTyped = false;
    bool m_held = false;
    bool m_withoutCredentials = false;
    bool m_credentialsWithheld = false;
    bool m_cancelled = false;
    bool m_headReported = false;
    // Uploads.
    std::shared_ptr<HttpUpload> m_upload;
    std::optional<HttpUpload::Answer> m_answer;
    QUrl m_attemptURL;
    quint64 m_attempt = 0;
    int m_redirects = 0;
    std::optional<HttpChallenge> m_challenge;
    // The challenge of an upload attempt held for the store's answer (a saved password looked
    // up, a typed one): the attempt that follows answers it before it is sent.
    std::optional<HttpChallenge> m_heldChallenge;
    QString m_user, m_password;
    int m_nonceCount = 1;
    bool m_loginUnasked = false; // the login came from an earlier upload, not from this one's question
    QList<QSslError> m_ignoredSslErrors;
    bool m_sslErrorsIgnored = false;
};

} // namespace zembo
