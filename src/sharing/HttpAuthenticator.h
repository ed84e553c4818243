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
// start is answered with stale=true, so the client retries without asking the user. Any
// thread.
class HttpAuthenticator
{
public:
    static constexpr const char *realm = "Zembo Web Server";
    static constexpr qint64 nonceLifetimeSeconds = 300;
    static constexpr int keptNonces = 4096;

    enum class Verdict { Pass, Challenge, Stale };

    HttpAuthenticator();

    // The clock in seconds (tests move it).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // The verdict on a request for the mode ("Basic" or "Digest"; any other is Basic).
    Verdict check(const HttpRequest &request, const QString &mode, const QString &username,
                  const QString &password);
    // The WWW-Authenticate value for the mode; Digest issues a new nonce.
    QByteArray challenge(const QString &mode, bool stale = false);

    // Parameters of an Authorization value after its scheme: name=token or name="quoted
    // string" (backslash escapes), separated by commas; names in lower case. False when the
    // list is ill-formed.
    static bool parseParameters(const QByteArray &text, std::map<QByteArray, QByteArray> *out);
    // Equal contents in time independent of where they differ.
    static bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

private:
    Verdict checkBasic(const QByteArray &credentials, const QString &username, const QString &password) const;
    Verdict checkDigest(const HttpRequest &request, const QByteArray &parameters, const QString &username,
                        const QString &password);
    QByteArray issueNonce();
    bool nonceIsOurs(const QByteArray &nonce, qint64 *issued) const;

    std::function<qint64()> m_clock;
    QByteArray m_key;
    QByteArray m_opaque;
    QMutex m_mutex;
    // nonce → the greatest nc seen (-1: unused; 0: used without qop)
    QHash<QByteArray, qint64> m_nonces;
    std::deque<QByteArray> m_order;
};

} // namespace zembo
