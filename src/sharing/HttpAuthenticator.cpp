/*
 * Checks HTTP Basic and Digest logins and slows down password guessing. check first applies the
 * waiting time of the peer address, then a budget of attempts shared by addresses without a recent
 * successful login, and only then compares credentials; the outcome updates both limits. Digest
 * nonces come from challenge, carry their issue time and a MAC under a key made at construction,
 * and are also kept in a bounded table with the last request count used. m_mutex guards the nonce
 * table and m_failuresMutex the failure, success and share records.
 */
#include "sharing/HttpAuthenticator.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <algorithm>

namespace zembo {

namespace {

// The range is filled in 32-bit words, so n must be a multiple of four; a remainder would stay
// uninitialized.
QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(b.data()),
                                         reinterpret_cast<quint32 *>(b.data() + (n / 4) * 4));
    return b;
}

// The hex digits are lower case, which matters because Digest hashes the hex text again;
// checkDigest lowers the client's response to match.
QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// A nonce is 8 bytes of time, these random bytes and a truncated MAC, 40 bytes in all or 54 Base64
// characters. issueNonce and nonceIsOurs must agree on this layout.
constexpr int kRandomBytes = 16;
constexpr int kMacBytes = 16;

} // namespace

// The key is new for each instance, so a nonce from an earlier run fails its MAC and is reported
// as stale.
HttpAuthenticator::HttpAuthenticator()
    : m_clock([] { return QDateTime::currentSecsSinceEpoch(); }), m_key(randomBytes(32)),
      m_opaque(randomBytes(16).toHex())
{}

// Goes through all bytes without stopping at the first difference, so the time taken does not tell
// how much of a guess was right. Sizes must match first, as the loop indexes both arrays by the
// size of a.
bool HttpAuthenticator::constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Reads a list of name=value pairs, with names lowered and values plain or quoted: Nc=00000001,
// realm="a\"b" gives nc as 00000001 and realm as a"b. A repeated name keeps its last value, and
// empty text is a valid empty list. On false, out may already hold the pairs read so far.
bool HttpAuthenticator::parseParameters(const QByteArray &text, std::map<QByteArray, QByteArray> *out)
{
    int i = 0;
    const int n = text.size();
    const auto skipSpace = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    while (true) {
        skipSpace();
        // Empty list elements, as in "a=1,,b=2", are skipped.
        while (i < n && text[i] == ',') {
            ++i;
            skipSpace();
        }
        if (i >= n)
            return true;
        const int nameStart = i;
        while (i < n && text[i] != '=' && text[i] != ',' && text[i] != ' ' && text[i] != '\t')
            ++i;
        const QByteArray name = text.mid(nameStart, i - nameStart).toLower();
        skipSpace();
        if (name.isEmpty() || i >= n || text[i] != '=')
            return false;
        ++i;
        skipSpace();
        QByteArray value;
        if (i < n && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = text[i++];
                // A backslash takes the next character literally, so an escaped quote does not
                // close the value.
                if (c == '\\' && i < n) {
                    value.append(text[i++]);
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value.append(c);
                }
            }
            if (!closed)
                return false;
        } else {
            const int start = i;
            while (i < n && text[i] != ',' && text[i] != ' ' && text[i] != '\t')
                ++i;
            value = text.mid(start, i - start);
        }
        (*out)[name] = value;
        // Only a comma or the end may follow a value; "a=1 b=2" is refused.
        skipSpace();
        if (i < n && text[i] != ',')
            return false;
    }
}

QByteArray HttpAuthenticator::issueNonce()
{
    QByteArray body(8, '\0');
    // The seconds are written with the highest byte first; nonceIsOurs reads them back in that
    // order.
    const qint64 now = m_clock();
    for (int k = 0; k < 8; ++k)
        body[k] = char((quint64(now) >> (56 - 8 * k)) & 0xff);
    body += randomBytes(kRandomBytes);
    const QByteArray mac =
        QMessageAuthenticationCode::hash(body, m_key, QCryptographicHash::Sha256).left(kMacBytes);
    const QByteArray nonce =
        (body + mac).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QMutexLocker lock(&m_mutex);
    // -1 marks a nonce that was issued but not used yet. The table and m_order change together, so
    // that the oldest nonce can be dropped once there are more than keptNonces.
    m_nonces.insert(nonce, -1);
    m_order.push_back(nonce);
    while (int(m_order.size()) > keptNonces) {
        m_nonces.remove(m_order.front());
        m_order.pop_front();
    }
    return nonce;
}

// Tells by the MAC alone whether this instance made the nonce, without looking in the table. The
// issue time is written only on success.
bool HttpAuthenticator::nonceIsOurs(const QByteArray &nonce, qint64 *issued) const
{
    const QByteArray raw =
        QByteArray::fromBase64(nonce, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (raw.size() != 8 + kRandomBytes + kMacBytes)
        return false;
    const QByteArray body = raw.left(8 + kRandomBytes);
    const QByteArray mac =
        QMessageAuthenticationCode::hash(body, m_key, QCryptographicHash::Sha256).left(kMacBytes);
    if (!constantTimeEquals(mac, raw.mid(8 + kRandomBytes)))
        return false;
    quint64 t = 0;
    for (int k = 0; k < 8; ++k)
        t = (t << 8) | quint8(body[k]);
    *issued = qint64(t);
    return true;
}

QByteArray HttpAuthenticator::challenge(const QString &mode, bool stale)
{
    // Any mode other than "Digest" gets the Basic challenge, where stale has no meaning.
    if (mode != QLatin1String("Digest"))
        return QByteArray("Basic realm=\"") + realm + "\", charset=\"UTF-8\"";
    QByteArray c = QByteArray("Digest realm=\"") + realm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
                   issueNonce() + "\", opaque=\"" + m_opaque + "\"";
    // Tells the client that only its nonce was out of date, so it can retry with the new one
    // without asking the user again.
    if (stale)
        c += ", stale=true";
    return c;
}

HttpAuthenticator::Verdict HttpAuthenticator::check(const HttpRequest &request, const QString &mode,
                                                    const QString &username, const QString &password,
                                                    qint64 *retryAfter)
{
    const QByteArray value = request.header("Authorization").trimmed();
    // A request without a login is asked for one; it guesses nothing.
    if (value.isEmpty())
        return Verdict::Challenge;
    const qint64 now = m_clock();
    // Held-back requests return before the credentials are looked at and are not recorded as
    // failures, so waiting times do not grow from them.
    if (const qint64 wait = delayLeft(request.peerAddress, now); wait > 0) {
        if (retryAfter)
            *retryAfter = wait;
        return Verdict::HeldBack;
    }
    bool shareTaken = false;
    // The share is taken before the check and given back afterwards unless the login was wrong.
    // Parallel guesses therefore cannot all be checked before the first failure is counted.
    if (!takeShare(request.peerAddress, now, &shareTaken)) {
        if (retryAfter)
            *retryAfter = 1;
        return Verdict::HeldBack;
    }
    Verdict verdict = Verdict::Challenge;
    bool rightCredentials = false;
    const int space = value.indexOf(' ');
    if (space > 0) {
        const QByteArray scheme = value.left(space).toLower();
        const QByteArray rest = value.mid(space + 1).trimmed();
        // A login under another scheme than the configured one keeps the Challenge verdict and
        // counts as a wrong login.
        if (mode == QLatin1String("Digest")) {
            if (scheme == "digest")
                verdict = checkDigest(request, rest, username, password, &rightCredentials);
        } else if (scheme == "basic") {
            verdict = checkBasic(rest, username, password);
        }
    }
    QMutexLocker lock(&m_failuresMutex);
    // A Digest login with the right password but a reused count is challenged again without
    // counting as a guess; a stale nonce is not counted either.
    const bool wrong = verdict == Verdict::Challenge && !rightCredentials;
    // Only a wrong login spends its share.
    if (shareTaken && !wrong)
        m_shares = std::min(m_shares + 1, int(sharedFreeFailures));
    if (verdict == Verdict::Pass) {
        m_failures.remove(request.peerAddress);
        // The table is bounded: a new address pushes out the one whose last successful login is
        // oldest.
        if (!m_passed.contains(request.peerAddress) && m_passed.size() >= keptAddresses) {
            auto oldest = m_passed.begin();
            for (auto at = m_passed.begin(); at != m_passed.end(); ++at)
                if (*at < *oldest)
                    oldest = at;
            m_passed.erase(oldest);
        }
        m_passed.insert(request.peerAddress, now);
    } else if (wrong) {
        m_passed.remove(request.peerAddress);
        // recordFailure locks the same mutex, so it has to be released first.
        lock.unlock();
        recordFailure(request.peerAddress, now);
    }
    return verdict;
}

// Lets an address with a recent successful login through without a share; others take one from a
// common budget that refills with time. taken is true only when a share was deducted, which tells
// check whether there is one to give back.
bool HttpAuthenticator::takeShare(const QByteArray &address, qint64 now, bool *taken)
{
    QMutexLocker lock(&m_failuresMutex);
    if (now > m_sharesCounted) {
        const qint64 earned = (now - m_sharesCounted) * sharedFailuresPerSecond;
        m_shares = int(std::min<qint64>(m_shares + earned, sharedFreeFailures));
    }
    // Never moves backwards, so a clock that is set back cannot earn the same seconds twice.
    m_sharesCounted = std::max(m_sharesCounted, now);
    *taken = false;
    if (const auto it = m_passed.constFind(address); it != m_passed.constEnd()) {
        if (now - *it <= forgetFailuresSeconds)
            return true;
        m_passed.erase(it);
    }
    if (m_shares <= 0)
        return false;
    --m_shares;
    *taken = true;
    return true;
}

// value() adds no entry for an unknown address. The count may be older than forgetFailuresSeconds,
// since it is reset only at the next failure.
int HttpAuthenticator::failuresFrom(const QByteArray &address)
{
    QMutexLocker lock(&m_failuresMutex);
    return m_failures.value(address).count;
}

qint64 HttpAuthenticator::delayLeft(const QByteArray &address, qint64 now)
{
    QMutexLocker lock(&m_failuresMutex);
    const auto it = m_failures.constFind(address);
    if (it == m_failures.constEnd() || it->count < freeFailures)
        return 0;
    // The wait doubles from 1 second at freeFailures up to 32, further capped by
    // longestDelaySeconds. Two failures later it is 4 seconds if the cap allows: with the last
    // failure at 100 and now at 101, 3 are left.
    const int doublings = std::min(it->count - freeFailures, 5);
    const qint64 delay = std::min<qint64>(qint64(1) << doublings, longestDelaySeconds);
    return std::max<qint64>(0, it->last + delay - now);
}

void HttpAuthenticator::recordFailure(const QByteArray &address, qint64 now)
{
    QMutexLocker lock(&m_failuresMutex);
    auto it = m_failures.find(address);
    // After a long enough quiet time the address starts again, and this failure counts as its
    // first.
    if (it != m_failures.end() && now - it->last > forgetFailuresSeconds)
        it->count = 0;
    if (it == m_failures.end()) {
        // The table is bounded: the addresses quiet longest go first.
        if (m_failures.size() >= keptAddresses) {
            auto oldest = m_failures.begin();
            for (auto at = m_failures.begin(); at != m_failures.end(); ++at)
                if (at->last < oldest->last)
                    oldest = at;
            m_failures.erase(oldest);
        }
        it = m_failures.insert(address, Failures{});
    }
    ++it->count;
    it->last = now;
}

HttpAuthenticator::Verdict HttpAuthenticator::checkBasic(const QByteArray &credentials,
                                                         const QString &username,
                                                         const QString &password) const
{
    const auto decoded = QByteArray::fromBase64Encoding(credentials, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Verdict::Challenge;
    const QByteArray pair = *decoded;
    // The first colon ends the user name, so a password may contain colons: "bob:a:b" is user bob
    // with password a:b.
    const int colon = pair.indexOf(':');
    if (colon < 0)
        return Verdict::Challenge;
    // Both parts are compared before the results are combined, so a wrong user name does not skip
    // the password comparison.
    const bool userOk = constantTimeEquals(pair.left(colon), username.toUtf8());
    const bool passOk = constantTimeEquals(pair.mid(colon + 1), password.toUtf8());
    return userOk && passOk ? Verdict::Pass : Verdict::Challenge;
}

// Verifies the response first and the nonce second, so Stale is returned only to a client that
// knows the password. rightCredentials is set between the two, which lets check tell a refused
// nonce count from a wrong password.
HttpAuthenticator::Verdict HttpAuthenticator::checkDigest(const HttpRequest &request,
                                                          const QByteArray &parameters,
                                                          const QString &username, const QString &password,
                                                          bool *rightCredentials)
{
    std::map<QByteArray, QByteArray> p;
    if (!parseParameters(parameters, &p))
        return Verdict::Challenge;
    // A missing parameter reads as empty, so the opaque check below uses count() to tell whether
    // the client sent one.
    const auto get = [&p](const char *k) {
        const auto it = p.find(k);
        return it == p.end() ? QByteArray() : it->second;
    };
    const QByteArray nonce = get("nonce"), response = get("response"), qop = get("qop"), nc = get("nc"),
                     cnonce = get("cnonce"), uri = get("uri");
    const QByteArray algorithm = get("algorithm");
    // The uri must equal the request target exactly, as the response is computed over it;
    // otherwise a response made for one resource would serve for another.
    if (nonce.isEmpty() || response.isEmpty() || get("realm") != realm || uri != request.target ||
        (!algorithm.isEmpty() && algorithm.toUpper() != "MD5") ||
        !constantTimeEquals(get("username"), username.toUtf8()))
        return Verdict::Challenge;
    if (p.count("opaque") && get("opaque") != m_opaque)
        return Verdict::Challenge;
    if (!qop.isEmpty() && (qop != "auth" || nc.isEmpty() || cnonce.isEmpty()))
        return Verdict::Challenge;
    const QByteArray ha1 = md5Hex(username.toUtf8() + ':' + realm + ':' + password.toUtf8());
    const QByteArray ha2 = md5Hex(request.method + ':' + uri);
    // Without qop the older form of the hash applies, which leaves out nc and cnonce.
    const QByteArray expected =
        qop.isEmpty() ? md5Hex(ha1 + ':' + nonce + ':' + ha2)
                      : md5Hex(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ':' + qop + ':' + ha2);
    if (!constantTimeEquals(expected, response.toLower()))
        return Verdict::Challenge;
    *rightCredentials = true;
    // The response is right: now whether the nonce may still be used.
    qint64 issued = 0;
    if (!nonceIsOurs(nonce, &issued))
        return Verdict::Stale; // made before this start
    if (m_clock() - issued > nonceLifetimeSeconds)
        return Verdict::Stale;
    // The count is compared and updated under one lock, so two parallel requests with the same
    // nonce and count cannot both pass.
    QMutexLocker lock(&m_mutex);
    const auto it = m_nonces.find(nonce);
    if (it == m_nonces.end())
        return Verdict::Stale; // pushed out of the table
    qint64 count = 0;
    if (qop.isEmpty()) {
        // Without a request count there is nothing to tell a repeat by, so the nonce passes only
        // while unused.
        if (*it != -1)
            return Verdict::Challenge;
        *it = 0;
        return Verdict::Pass;
    }
    bool ok = false;
    count = nc.toLongLong(&ok, 16);
    // The count is hexadecimal and must grow with each request: after 0000000a, which is 10, a
    // request with 00000009 or again 0000000a is refused. Gaps are allowed.
    if (!ok || count <= *it)
        return Verdict::Challenge;
    *it = count;
    return Verdict::Pass;
}

} // namespace zembo
