/*
 * Runs one browser sign-in from the authorize address to the outcome. start() listens for the
 * redirect, makes the state and verifier, and opens the browser; the listener's handler then
 * checks the answer and passes its code to the exchange callback. Success, refusal, cancelling and
 * the time limit all meet in end(), where m_running lets only the first of them through. The
 * opener and the time limit are shared by all links.
 */
#include "remote/OAuthLink.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "remote/OAuthRedirectListener.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrlQuery>

namespace zembo {

namespace {

OAuthLink::Opener &opener()
{
    static OAuthLink::Opener instance;
    return instance;
}

int g_timeLimit = 10 * 60 * 1000;

// The count must be a multiple of 4, because whole 32-bit words are written: 16 bytes are 4 words.
// Any remainder would stay uninitialized.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

} // namespace

OAuthLink::OAuthLink(Parameters parameters, Exchange exchange, QObject *parent)
    : QObject(parent), m_parameters(std::move(parameters)), m_exchange(std::move(exchange))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { end(Outcome::TimedOut); });
}

OAuthLink::~OAuthLink()
{
    // Cleared first so that destroying a link doesn't report an outcome to its owner.
    finished = nullptr;
    if (m_listener)
        m_listener->close();
}

void OAuthLink::setOpener(Opener opener_)
{
    opener() = std::move(opener_);
}

void OAuthLink::setTimeLimit(int milliseconds)
{
    g_timeLimit = milliseconds;
}

QString OAuthLink::base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The hash covers the verifier's text, not the random bytes behind it, since the service hashes
// the text it is sent later.
QString OAuthLink::challengeFor(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

bool OAuthLink::sameSecret(const QString &a, const QString &b)
{
    // All common bytes are compared without an early exit, so the time taken doesn't tell where
    // the first difference is. Two empty strings count as equal.
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    unsigned char difference = x.size() == y.size() ? 0 : 1;
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i)
        difference |= uchar(x[i] ^ y[i]);
    return difference == 0;
}

bool OAuthLink::openInBrowser(const QUrl &url)
{
    if (opener())
        return opener()(url);
    const QString address = url.toString(QUrl::FullyEncoded);
    // $BROWSER may list several programs separated by ":"; the first that exists is used.
    for (const QString &entry : qEnvironmentVariable("BROWSER").split(u':', Qt::SkipEmptyParts)) {
        const QString program = QStandardPaths::findExecutable(entry.trimmed());
        // The first program found decides the result; if starting it fails, neither the next entry
        // nor xdg-open is tried.
        if (!program.isEmpty())
            return ProcessIdentity::startDetachedAsMobileUser(program, {address});
    }
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty()) {
        ZLOG("No browser could be started for the sign-in (no $BROWSER, no xdg-open).");
        return false;
    }
    return ProcessIdentity::startDetachedAsMobileUser(xdgOpen, {address});
}

bool OAuthLink::start(QString *error)
{
    if (m_running)
        return true;
    m_listener = new OAuthRedirectListener(this);
    if (!m_listener->listen(m_parameters.redirectURI, error))
        return false;
    m_state = base64Url(randomBytes(16));
    m_verifier = m_parameters.pkce ? base64Url(randomBytes(32)) : QString();
    // Read from the listener once it listens; the same address goes into the query and to the
    // exchange, as the token request has to repeat it.
    const QUrl redirect = m_listener->redirectURI();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_parameters.clientId);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded));
    query.addQueryItem(QStringLiteral("state"), m_state);
    if (m_parameters.pkce) {
        query.addQueryItem(QStringLiteral("code_challenge"), challengeFor(m_verifier));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    }
    for (const auto &[key, value] : m_parameters.extra)
        query.addQueryItem(key, value);
    m_address = m_parameters.authorizeURL;
    // This replaces any query the authorize URL came with, so fixed items belong in
    // Parameters::extra.
    m_address.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    m_listener->received = [this, redirect](const OAuthRedirectListener::Request &request) {
        // One code is exchanged per flow: further answers are dropped once m_exchanging is set.
        // The state is checked before error and code, so a stray request can neither end the
        // sign-in nor start an exchange.
        if (!m_running || m_exchanging)
            return;
        // An answer without our state is someone else's and is ignored.
        if (!sameSecret(request.value(QStringLiteral("state")), m_state)) {
            ZLOG("A sign-in answer with a wrong state was ignored.");
            return;
        }
        const QString failure = request.value(QStringLiteral("error"));
        if (!failure.isEmpty()) {
            end(failure == QLatin1String("access_denied") ? Outcome::Denied : Outcome::Failed);
            return;
        }
        const QString code = request.value(QStringLiteral("code"));
        if (code.isEmpty())
            return;
        m_exchanging = true;
        m_listener->close();
        QPointer<OAuthLink> self(this);
        // The verifier is passed by reference and end() clears it, so an exchange that needs it
        // later must copy it. The QPointer covers a link destroyed before the answer comes.
        m_exchange(code, m_verifier, redirect, [self](bool ok) {
            if (self)
                self->end(ok ? Outcome::Linked : Outcome::Failed);
        });
    };
    m_running = true;
    // The limit covers the exchange too; a result that arrives after it finds m_running false and
    // is ignored.
    m_timer.start(g_timeLimit);
    // Not a failure of start(): the flow keeps waiting, and the user can open authorizeAddress()
    // by hand.
    if (!openInBrowser(m_address))
        ZLOG("The browser could not be started; the address is shown for copying.");
    return true;
}

void OAuthLink::cancel()
{
    end(Outcome::Cancelled);
}

void OAuthLink::end(Outcome outcome)
{
    if (!m_running)
        return;
    // Dropped before the callback, so a cancel() made from within finished does nothing.
    m_running = false;
    m_timer.stop();
    if (m_listener)
        m_listener->close();
    m_verifier.clear();
    m_state.clear();
    if (finished)
        finished(outcome);
}

} // namespace zembo
