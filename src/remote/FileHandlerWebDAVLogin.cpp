// The WebDAV store: passwords (saved, typed, the login test) and the server's certificate.
#include "remote/FileHandlerWebDAV.h"
#include "remote/FileHandlerWebDAVParts.h"

#include "core/store/FileHandlerDelegate.h"
#include "core/store/FileHandlerLoginDelegate.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/ServerTrust.h"
#include "platform/secrets/KeychainItemWrapper.h"

#include <QAuthenticator>
#include <QSslCertificate>

namespace zembo {

using namespace WebDAVStoreHelpers;

// Fetches the saved password off the main thread, stores it in the connection's Pending and sends
// the request again. The challenge is not answered here: the restarted attempt draws a new one,
// and answerChallengeForConnection then finds savedPassword set.
void FileHandlerWebDAV::lookUpSavedPasswordForConnection(WebDAVConnection *connection)
{
    // The keyring may ask the user to unlock it first: the request waits, the window does not.
    connection->holdForAnswer();
    QPointer<FileHandlerWebDAV> self(this);
    QPointer<WebDAVConnection> held(connection);
    runInBackground([self, held, url = directoryURL()] {
        const QString password = savedPasswordForURL(url);
        runOnMain([self, held, password] {
            if (!self || !held)
                return;
            // An empty result is stored as well. A set optional means the lookup was made, so the
            // next challenge moves on instead of starting another lookup and restart without end.
            if (Pending *pending = self->pendingFor(held))
                pending->savedPassword = password;
            const auto restart = [held] {
                if (held)
                    held->restart();
            };
            // The held attempt may still be ending when the password arrives. The restart then
            // waits for its end, and the single-shot connection keeps later ends from restarting
            // the request again.
            if (held->isAttemptRunning())
                connect(held, &WebDAVConnection::heldAttemptEnded, self, restart, Qt::SingleShotConnection);
            else
                restart();
        });
    });
}

void FileHandlerWebDAV::savePassword(const QUrl &url, const QString &password)
{
    // The item is keyed by the URL with its password taken out, so the secret is not part of the
    // key and a changed password lands on the same item.
    KeychainItemWrapper item(withoutPassword(url), QString::fromLatin1(KeychainAccessGroup));
    item.setObjectForKey(password, KeychainItemWrapper::ValueData);
}

// ---------------------------------------------------------------- login test

void FileHandlerWebDAV::loginToURLWithPassword(const QUrl &url, const QString &password)
{
    if (url.isEmpty())
        return;
    // The password answers the test's challenge from memory; the form saves it after success.
    m_loginPassword = password.isEmpty() ? url.password() : password;
    setDirectoryURL(withoutPassword(url));
    send(makeRequest(LoginOptions, "OPTIONS", directoryURL()), false);
}

void FileHandlerWebDAV::loggedIn()
{
    if (loginDelegate())
        loginDelegate()->fileHandlerLoggedInWithStatus(this, true);
}

void FileHandlerWebDAV::loginFailedWithError(int code, const QString &description)
{
    AlertRequest alert;
    if (code == CannotFindHost || code == CannotConnectToHost) {
        alert.title = localizedString("Connection Failed");
        alert.message = localizedString("Please check if server name is correct.");
    } else if (code == UserCancelledAuthentication) {
        alert.title = localizedString("Connection Refused");
        alert.message = localizedString("Please check if user name and password is correct.");
    } else if (code == InvalidServer) {
        alert.title = localizedString("Invalid Server");
        alert.message = localizedString("Server does not support required WebDAV options.");
    } else {
        alert.title = localizedString("Error");
        // A positive code is read as an HTTP status, so 404 gets that status's text and the
        // description is dropped; 0 or a negative code not named above shows the description.
        alert.message = code > 0 ? getErrorMessageForResponseStatus(code) : description;
    }
    alert.cancelButtonTitle = localizedString("Close");
    presentAlert(alert);
    if (loginDelegate())
        loginDelegate()->fileHandlerLoggedInWithStatus(this, false);
}

// ---------------------------------------------------------------- authentication

void FileHandlerWebDAV::connectionDidReceiveAuthenticationChallenge(QNetworkReply *reply,
                                                                    QAuthenticator *challenge)
{
    if (WebDAVConnection *connection = connectionForReply(reply))
        answerChallengeForConnection(connection, reply->url(), challenge->realm(), challenge);
}

// Answers from the first source that applies: credentials just typed, the password in memory, the
// keyring, and last a prompt. Returning with the challenge untouched leaves the attempt
// unauthenticated; it is then held for a restart, or goes on with its withheld flag settled here.
void FileHandlerWebDAV::answerChallengeForConnection(WebDAVConnection *connection, const QUrl &asked,
                                                     const QString &realm, QAuthenticator *challenge)
{
    // Credentials go only to the server they belong to.
    if (!sameOrigin(asked, connection->requestURL()) || connection->isWithoutCredentials()) {
        // Withheld becomes true when another server asks, for example after a redirect, and false
        // when the user chose to go on with no credentials, so the two cases can be told apart.
        connection->setCredentialsWithheld(!connection->isWithoutCredentials());
        return;
    }
    const bool loginTest = connection->serviceType() == LoginOptions;
    const QString user = connection->requestURL().userName().isEmpty() ? directoryURL().userName()
                                                                       : connection->requestURL().userName();
    if (connection->takeAnswerTypedCredentials()) {
        connection->noteCredentialsGiven();
        m_typedPasswordConnection = connection;
        // The name comes from directoryURL(), where the prompt's answer put it; the request's own
        // URL may still carry the name it was made with.
        authenticateForUserAndPasswordForChallenge(directoryURL().userName(), m_password, challenge);
        return;
    }
    const int previousFailures = connection->noteAuthenticationChallenge();
    if (previousFailures > 0) {
        // After a failure the stored passwords are not tried again. The user is asked while the
        // count is 1 to 3; at 4 the store gives up. A login test, or a store that ignores
        // passwords, gives up at the first failure.
        if (shouldIgnorePassword() || previousFailures > 3 || loginTest) {
            connection->setCredentialsWithheld(true);
            return;
        }
        enterUserAndPasswordForChallenge(connection, realm);
        return;
    }
    // The login test uses only the password handed to it. An empty one is not replaced from
    // m_password or the keyring, so the test cannot pass on a password other than the one being
    // tested.
    QString password = loginTest ? m_loginPassword : m_password;
    if (!loginTest && password.isEmpty() && !user.isEmpty()) {
        Pending *pending = pendingFor(connection);
        if (pending && !pending->savedPassword) {
            lookUpSavedPasswordForConnection(connection);
            return;
        }
        password = pending ? pending->savedPassword.value_or(QString()) : QString();
    }
    if (!user.isEmpty() && !password.isEmpty()) {
        connection->noteCredentialsGiven();
        authenticateForUserAndPasswordForChallenge(user, password, challenge);
        return;
    }
    if (loginTest || shouldIgnorePassword()) {
        connection->setCredentialsWithheld(true);
        return;
    }
    enterUserAndPasswordForChallenge(connection, realm);
}

void FileHandlerWebDAV::authenticateForUserAndPasswordForChallenge(const QString &user,
                                                                   const QString &password,
                                                                   QAuthenticator *challenge)
{
    if (!challenge)
        return;
    challenge->setUser(user);
    challenge->setPassword(password);
}

// Asks for name and password. The connection and realm are kept in members, because the answer
// comes back through handlerAlertViewClickedButtonAtIndex, which is given only the alert's answer
// and the button.
void FileHandlerWebDAV::enterUserAndPasswordForChallenge(WebDAVConnection *connection, const QString &realm)
{
    // The attempt ends unanswered; the request is sent again after the answer.
    connection->holdForAnswer();
    m_currentChallenge = connection;
    m_currentRealm = realm;
    AlertRequest alert;
    alert.tag = PasswordPromptTag;
    alert.title = localizedString("Authentication Failed");
    alert.message = realm.isEmpty() ? localizedString("Enter user and password:") : realm;
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Open");
    alert.textFields << AlertTextField{localizedString("Login"), directoryURL().userName(QUrl::FullyDecoded),
                                       false}
                     << AlertTextField{localizedString("Password"), QString(), true};
    presentAlert(alert);
}

// Ends a connection whose credentials or certificate were not accepted, on the path its request
// type reports through: a listing to the table or the queue, a login test to the login form, the
// others to failConnection.
void FileHandlerWebDAV::refuseConnection(WebDAVConnection *connection)
{
    const quint32 type = connection->serviceType();
    if (type == ListingOptions || type == ListingPropfind) {
        loadDirectoryForConnectionFailedWithMessage(connection, localizedString("Access forbidden."), false);
        return;
    }
    if (type == LoginOptions) {
        finishConnection(connection);
        loginFailedWithError(UserCancelledAuthentication, QString());
        return;
    }
    if (delegate())
        delegate()->updateStatus(localizedString("Access forbidden."));
    failConnection(connection, 403, localizedString("Access forbidden."));
}

// Refuses once the held attempt has ended, not at once: the attempt is still running, and refusing
// finishes its connection. The caller must have held the attempt while it runs, since only the
// heldAttemptEnded signal triggers the refusal.
void FileHandlerWebDAV::refuseAfterHeldAttempt(WebDAVConnection *connection)
{
    QPointer<WebDAVConnection> held(connection);
    connect(
        connection, &WebDAVConnection::heldAttemptEnded, this,
        [this, held] {
            if (held)
                refuseConnection(held);
        },
        Qt::SingleShotConnection);
}

// ---------------------------------------------------------------- server trust

void FileHandlerWebDAV::evaluateAskPerUntrustedSiteTrustForChallenge(WebDAVConnection *connection,
                                                                     const QUrl &url,
                                                                     const QList<QSslError> &errors,
                                                                     const QList<QSslCertificate> &chain)
{
    // The system's anchors and the trusted folder's were asked in the handshake; here only
    // the user's exception for this host and port counts.
    QSslCertificate leaf = chain.isEmpty() ? QSslCertificate() : chain.first();
    // With an empty chain the first certificate named by an error stands in. With none at all the
    // fingerprint stays empty, and the server cannot be accepted.
    for (const QSslError &error : errors) {
        if (leaf.isNull() && !error.certificate().isNull())
            leaf = error.certificate();
    }
    // A URL that names no port counts as 443, so an exception made with the port left out also
    // holds where 443 is written.
    const int port = url.port(443);
    const QByteArray der = leaf.isNull() ? QByteArray() : leaf.toDer();
    const QByteArray fingerprint = der.isEmpty() ? QByteArray() : ServerTrust::fingerprint(der);
    const auto accepted = ServerTrust::shared().acceptedCertificate(url.host(), port);
    if (accepted) {
        if (!fingerprint.isEmpty() && *accepted == fingerprint) {
            connection->ignoreSslErrors(errors);
            return;
        }
        // Another certificate than the one accepted: refused without a question.
        connection->holdForAnswer();
        refuseAfterHeldAttempt(connection);
        return;
    }
    connection->holdForAnswer();
    if (shouldIgnorePassword() || fingerprint.isEmpty()) {
        // A restored tab never accepts an unknown certificate; the question comes when the
        // user lists again.
        refuseAfterHeldAttempt(connection);
        return;
    }
    m_currentChallenge = connection;
    // Host, port and fingerprint are set down together with the question, so the exception stored
    // on accept is for the very certificate the alert shows.
    m_trustHost = url.host();
    m_trustPort = port;
    m_trustFingerprint = fingerprint;
    AlertRequest alert;
    alert.tag = CertificateTag;
    alert.title = localizedString("Accept Website Certificate");
    const QStringList names = leaf.subjectInfo(QSslCertificate::CommonName);
    // Both values go in with one arg call, which replaces the markers in a single pass; a
    // certificate name that itself contains %2 cannot draw the fingerprint into it.
    const QString shown = QString("%1 (SHA-256 %2)")
                              .arg(names.isEmpty() ? leaf.subjectDisplayName() : names.first(),
                                   ServerTrust::fingerprintText(fingerprint));
    alert.message = localizedStringWithArgument(
        "The certificate '%@' for this website is unknown or invalid. Tap accept to connect anyway.", shown);
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Accept");
    presentAlert(alert);
}

void FileHandlerWebDAV::serverTrustResolvedWithSuccessRememberSuccessForChallenge(bool accept, bool remember)
{
    QPointer<WebDAVConnection> connection = m_currentChallenge;
    // Cleared before anything else, so that an answer delivered twice finds no connection and does
    // nothing.
    m_currentChallenge = nullptr;
    if (!connection)
        return;
    // The exception is stored before the restart: the new handshake reads it through
    // acceptedCertificate and goes on only if the fingerprint matches.
    if (accept && remember)
        ServerTrust::shared().acceptCertificate(m_trustHost, m_trustPort, m_trustFingerprint);
    const auto carryOut = [this, connection, accept] {
        if (!connection)
            return;
        if (accept)
            connection->restart();
        else
            refuseConnection(connection);
    };
    // The held attempt may still be ending.
    if (connection->isAttemptRunning())
        connect(connection, &WebDAVConnection::heldAttemptEnded, this, carryOut, Qt::SingleShotConnection);
    else
        carryOut();
}

// Button 1 is the first of otherButtonTitles, Accept or Open; any other index counts as
// cancelling. Alerts with other tags are left alone.
void FileHandlerWebDAV::handlerAlertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex)
{
    if (alert.tag == CertificateTag) {
        serverTrustResolvedWithSuccessRememberSuccessForChallenge(buttonIndex == 1, true);
        return;
    }
    if (alert.tag != PasswordPromptTag)
        return;
    QPointer<WebDAVConnection> connection = m_currentChallenge;
    if (!connection)
        return;
    const auto whenEnded = [this, connection](std::function<void()> next) {
        if (connection->isAttemptRunning())
            connect(connection, &WebDAVConnection::heldAttemptEnded, this, std::move(next),
                    Qt::SingleShotConnection);
        else
            next();
    };
    if (buttonIndex != 1) {
        m_currentChallenge = nullptr;
        whenEnded([this, connection] {
            if (connection)
                refuseConnection(connection);
        });
        return;
    }
    if (alert.texts.size() < 2) {
        enterUserAndPasswordForChallenge(connection, m_currentRealm);
        return;
    }
    m_currentChallenge = nullptr;
    const QString user = alert.texts.value(0), password = alert.texts.value(1);
    if (user.isEmpty() && password.isEmpty()) {
        // Go on without credentials: the server's refusal then comes as its status.
        connection->setWithoutCredentials(true);
    } else {
        // answerChallengeForConnection takes the typed name from directoryURL(), so a changed name
        // must be there before the restart. DecodedMode takes it literally: a typed a%41 stays
        // that text and does not turn into aA.
        if (user != directoryURL().userName(QUrl::FullyDecoded)) {
            QUrl url = directoryURL();
            url.setUserName(user, QUrl::DecodedMode);
            setDirectoryURL(url);
        }
        m_password = password;
        m_unsavedPassword = password;
        // Makes the next challenge take the typed branch, ahead of the failure count and of the
        // stored passwords.
        connection->setAnswerTypedCredentials(true);
        // Credentials kept for this server are of no use any more.
        m_manager->clearAccessCache();
        WebDAVConnection::forgetUploadLogins(m_manager);
    }
    whenEnded([connection] {
        if (connection)
            connection->restart();
    });
}

} // namespace zembo
