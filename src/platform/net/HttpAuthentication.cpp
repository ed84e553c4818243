/*
 * Turns the text of WWW-Authenticate fields into challenges, picks one that can be answered and
 * builds the Authorization value for it. A cursor walks each field, the parser groups what it
 * reads into schemes with parameters, and the chooser drops those that the answering code cannot
 * handle. The answer should be built from a chosen challenge, because it no longer reports an
 * unsupported algorithm. Nothing is kept between calls, so the caller supplies the client nonce
 * and its use count.
 */
#include "platform/net/HttpAuthentication.h"

#include <QCryptographicHash>

namespace zembo {

namespace {

// The separators left out include '=' and ',', so a token ends before a parameter's equals sign or
// the comma that follows it. Bytes outside ASCII fail too, whether char is signed or not.
bool isTokenChar(char c)
{
    return c > ' ' && c < 127 && !QByteArray("()<>@,;:\\\"/[]?={}").contains(c);
}

// Holds a reference to the field, which must outlive the cursor.
class Cursor
{
public:
    explicit Cursor(const QByteArray &text) : m_text(text) {}
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text.at(m_at); }
    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t'))
            ++m_at;
    }
    void skipSeparators()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == ','))
            ++m_at;
    }
    // Also takes '/', which base64 text contains. Gives an empty array without moving when no such
    // character is next, and the parser uses that to stop.
    QByteArray token()
    {
        const qsizetype start = m_at;
        while (!atEnd() && (isTokenChar(peek()) || peek() == '/'))
            ++m_at;
        return m_text.mid(start, m_at - start);
    }
    // Must be called with the cursor on the opening quote, which is skipped unchecked. An escaping
    // backslash is dropped and the character after it kept, so a\"b gives a"b; a missing closing
    // quote makes the value run to the end of the field.
    QByteArray quoted()
    {
        QByteArray out;
        ++m_at; // the opening quote
        while (!atEnd() && peek() != '"') {
            if (peek() == '\\' && m_at + 1 < m_text.size())
                ++m_at;
            out += m_text.at(m_at++);
        }
        if (!atEnd())
            ++m_at;
        return out;
    }
    qsizetype position() const { return m_at; }
    void setPosition(qsizetype at) { m_at = at; }

private:
    const QByteArray &m_text;
    qsizetype m_at = 0;
};

// The "-sess" suffix changes only how the first hash is built, so it is cut off before the lookup.
// A missing name means MD5, the default of HTTP Digest; an unknown one gives nullopt.
std::optional<QCryptographicHash::Algorithm> digestAlgorithm(const QByteArray &name)
{
    const QByteArray base = name.toLower().endsWith("-sess") ? name.toLower().chopped(5) : name.toLower();
    if (base.isEmpty() || base == "md5")
        return QCryptographicHash::Md5;
    if (base == "sha-256")
        return QCryptographicHash::Sha256;
    return std::nullopt;
}

// The value is a list, such as "auth,auth-int", and one matching item is enough. Without a qop
// parameter the result is false.
bool offersAuth(const HttpChallenge &challenge)
{
    for (const QByteArray &qop : challenge.params.value("qop").split(','))
        if (qop.trimmed().toLower() == "auth")
            return true;
    return false;
}

bool canAnswer(const HttpChallenge &challenge)
{
    if (challenge.scheme == "basic")
        return true;
    // The nonce goes into every Digest response, so a challenge without one cannot be answered.
    if (challenge.scheme != "digest" || !challenge.params.contains("nonce"))
        return false;
    // Only "auth-int" offered: the body would have to be hashed first.
    if (challenge.params.contains("qop") && !offersAuth(challenge))
        return false;
    return digestAlgorithm(challenge.params.value("algorithm")).has_value();
}

QByteArray quote(const QByteArray &value)
{
    // Backslashes are doubled first; the other order would double the ones added before quotes.
    QByteArray out = value;
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

} // namespace

QList<HttpChallenge> HttpAuthentication::parseChallenges(const QByteArray &field)
{
    QList<HttpChallenge> challenges;
    Cursor cursor(field);
    while (true) {
        cursor.skipSeparators();
        if (cursor.atEnd())
            break;
        const QByteArray word = cursor.token();
        if (word.isEmpty())
            break;
        cursor.skipSpace();
        // A word followed by '=' belongs to the last challenge and any other word opens a new one.
        // In `Digest realm="a", Basic realm="b"`, Basic is followed by a letter, so it starts the
        // second challenge although a comma precedes it. The check for an empty list guards
        // last().
        if (cursor.peek() == '=' && !challenges.isEmpty()) {
            // A parameter of the challenge before it.
            cursor.setPosition(cursor.position() + 1);
            cursor.skipSpace();
            const QByteArray value = cursor.peek() == '"' ? cursor.quoted() : cursor.token();
            // A repeated parameter replaces the earlier value.
            challenges.last().params.insert(word.toLower(), value);
            continue;
        }
        challenges.append(HttpChallenge{word.toLower(), {}});
        // A token68 (Basic's base64 form) is skipped: nothing here uses it.
        const qsizetype after = cursor.position();
        const QByteArray maybe68 = cursor.token();
        cursor.skipSpace();
        // An '=' shows that the word was a parameter name, so the cursor goes back for the loop to
        // read it again.
        if (maybe68.isEmpty() || cursor.peek() == '=')
            cursor.setPosition(after);
    }
    return challenges;
}

std::optional<HttpChallenge> HttpAuthentication::chooseChallenge(const QList<QByteArray> &fields)
{
    std::optional<HttpChallenge> basic;
    for (const QByteArray &field : fields) {
        for (const HttpChallenge &challenge : parseChallenges(field)) {
            if (!canAnswer(challenge))
                continue;
            // The first Digest that can be answered wins, in the order the server sent them and
            // whatever its algorithm. The first Basic is held back until all the fields have been
            // searched.
            if (challenge.scheme == "digest")
                return challenge;
            if (!basic)
                basic = challenge;
        }
    }
    return basic;
}

QByteArray HttpAuthentication::authorization(const HttpChallenge &challenge, const QByteArray &method,
                                             const QByteArray &uri, const QString &user,
                                             const QString &password, const QByteArray &cnonce,
                                             int nonceCount)
{
    if (challenge.scheme == "basic")
        return "Basic " + (user.toUtf8() + ':' + password.toUtf8()).toBase64();
    const QByteArray algorithmName = challenge.params.value("algorithm");
    const auto algorithm = digestAlgorithm(algorithmName).value_or(QCryptographicHash::Md5);
    const auto hash = [algorithm](const QByteArray &text) {
        return QCryptographicHash::hash(text, algorithm).toHex();
    };
    const QByteArray realm = challenge.params.value("realm");
    const QByteArray nonce = challenge.params.value("nonce");
    QByteArray ha1 = hash(user.toUtf8() + ':' + realm + ':' + password.toUtf8());
    // The session variants fold both nonces into the first hash.
    if (algorithmName.toLower().endsWith("-sess"))
        ha1 = hash(ha1 + ':' + nonce + ':' + cnonce);
    const QByteArray ha2 = hash(method + ':' + uri);
    const bool qop = offersAuth(challenge);
    // The count is eight hexadecimal digits: 1 gives 00000001 and 10 gives 0000000a. The same text
    // must go into the hash and the field, or the server computes another response.
    const QByteArray nc = QByteArray::number(nonceCount, 16).rightJustified(8, '0');
    // Without "auth" on offer the older form applies, which leaves out the count and the client
    // nonce.
    const QByteArray response = qop ? hash(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
                                    : hash(ha1 + ':' + nonce + ':' + ha2);
    // Quoting happens only here; the hashes above are taken over the unescaped values.
    QByteArray out = "Digest username=" + quote(user.toUtf8()) + ", realm=" + quote(realm) +
                     ", nonce=" + quote(nonce) + ", uri=" + quote(uri) + ", response=" + quote(response);
    // Sent back as the server spelled it, and left out when the server named none.
    if (!algorithmName.isEmpty())
        out += ", algorithm=" + algorithmName;
    if (challenge.params.contains("opaque"))
        out += ", opaque=" + quote(challenge.params.value("opaque"));
    if (qop)
        out += ", qop=auth, nc=" + nc + ", cnonce=" + quote(cnonce);
    return out;
}

} // namespace zembo
