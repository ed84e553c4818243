#pragma once

#include "sharing/HttpRequest.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <deque>
#include <functional>
#include <map>

namespace zembo {

// The web server's login: Basic (RFC 7617) and Digest (RFC 7616, MD5, qop "auth") with
// nonces this object issued. A nonce carries its time, random bytes and an HMAC-SHA256 under
// a key made when the object is made; it is good for 300 s, and each use must bring a
// greater "nc" (a response without qop is taken once). The last 4,096 nonces are kept. A
// correct response over a nonce that has expired, was pushed out or comes from an earlier
// start is answered with stale=true, so the client retries without asking the user.
// Guessing is slowed per client address: after `freeFailures` wrong logins in a row, the next
// login from there is not looked at before a delay after the last wrong one (1 s, doubling
// with each further wrong login up to `longestDelaySeconds`); a login that passes clears the
// address's count, and so does an hour without a wrong login. The right password is never
// locked out: it passes once the delay is over.
// Addresses are many (a network of them, and the table keeps only `keptAddresses`), so the
// logins looked at are also bounded for the whole server: every wrong login takes one of
// `sharedFreeFailures` shares, which come back at `sharedFailuresPerSecond`; while none is
// left, a login is not looked at (held back for a second) unless it comes from an address
// whose last login passed. A login that passes gives its share back, so the budget only runs
// out while someone guesses; the right password passes at the first turn a share is there,
// and a client already let in keeps working meanwhile. Any thread.
class HttpAuthenticator
{
public:
    static constexpr const char *realm = "Zembo Web Server";
    static constexpr qint64 nonceLifetimeSeconds = 300;
    static constexpr int keptNonces = 4096;
    static constexpr int freeFailures = 3;
    static constexpr qint64 longestDelaySeconds = 30;
    static constexpr qint64 forgetFailuresSeconds = 3600;
    static constexpr int keptAddresses = 4096;
    static constexpr int sharedFreeFailures = 10;
    static constexpr int sharedFailuresPerSecond = 2;

    // Held back: a login came from an address within its delay, or while the server's shares
    // were spent, and was not looked at.
    enum class Verdict { Pass, Challenge, Stale, HeldBack };

    HttpAuthenticator();

    // The clock in seconds (tests move it).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // The verdict on a request for the mode ("Basic" or "Digest"; any other is Basic). A
    // request held back gets the seconds left of its address's delay in *retryAfter.
    Verdict check(const HttpRequest &request, const QString &mode, const QString &username,
                  const QString &password, qint64 *retryAfter = nullptr);
    // Wrong logins in a row from the address (as HttpRequest::peerAddress writes it).
    int failuresFrom(const QByteArray &address);
    // The WWW-Authenticate value for the mode; Digest issues a new nonce.
    QByteArray challenge(const QString &mode, bool stale = false);

    // Parameters of an Authorization value after its scheme: name=token or name="quoted
    // string" (backslash escapes), separated by commas; names in lower case. False when the
    // list is ill-formed.
    static bool parseParameters(const QByteArray &text, std::map<QByteArray, QByteArray> *out);
    // Equal contents in time independent of where they differ.
    static bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

private:
    struct Failures
    {
        int count = 0;
        qint64 last = 0;
    };

    Verdict checkBasic(const QByteArray &credentials, const QString &username, const QString &password) const;
    // *rightCredentials: the response was made with the right password (what may still fail
    // is the nonce's use).
    Verdict checkDigest(const HttpRequest &request, const QByteArray &parameters, const QString &username,
                        const QString &password, bool *rightCredentials);
    // Seconds the address must still wait; 0 when a login from it is looked at now.
    qint64 delayLeft(const QByteArray &address, qint64 now);
    void recordFailure(const QByteArray &address, qint64 now);
    // Takes one of the server's shares for a login from the address about to be looked at;
    // false when none is left (an address whose last login passed needs none: *taken false).
    bool takeShare(const QByteArray &address, qint64 now, bool *taken);
    QByteArray issueNonce();
    bool nonceIsOurs(const QByteArray &nonce, qint64 *issued) const;

    std::function<qint64()> m_clock;
    QByteArray m_key;
    QByteArray m_opaque;
    QMutex m_mutex;
    // nonce → the greatest nc seen (-1: unused; 0: used without qop)
    QHash<QByteArray, qint64> m_nonces;
    std::deque<QByteArray> m_order;
    QMutex m_failuresMutex;
    QHash<QByteArray, Failures> m_failures;
    // The server's shares left, as of m_sharesCounted (seconds).
    int m_shares = sharedFreeFailures;
    qint64 m_sharesCounted = 0;
    // Addresses whose last login passed → when it passed (at most keptAddresses).
    QHash<QByteArray, qint64> m_passed;
};

} // namespace zembo
