// libFuzzer entry for the web server's login: any Authorization value (with "NONCE" standing for
// a nonce the authenticator has just issued) is checked in both modes without crashing; Basic
// passes only for the right user and password, Digest never passes (no input can know the
// response for a password it does not have); a parameter list that parses reads back the same
// once written again as quoted strings.
#include "sharing/HttpAuthenticator.h"

#include <cstdlib>

using zembo::HttpAuthenticator;

namespace {

QByteArray quoted(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static HttpAuthenticator authenticator;
    const QString user = QStringLiteral("user"), password = QStringLiteral("pa:ss");
    QByteArray value(reinterpret_cast<const char *>(data), qsizetype(size));

    std::map<QByteArray, QByteArray> parameters;
    if (HttpAuthenticator::parseParameters(value, &parameters)) {
        QByteArray again;
        for (const auto &[name, v] : parameters)
            again += (again.isEmpty() ? "" : ", ") + name + '=' + quoted(v);
        std::map<QByteArray, QByteArray> reread;
        if (!parameters.empty() &&
            (!HttpAuthenticator::parseParameters(again, &reread) || reread != parameters))
            std::abort();
    }

    if (value.contains("NONCE")) {
        const QByteArray challenge = authenticator.challenge(QStringLiteral("Digest"));
        const int at = challenge.indexOf("nonce=\"") + 7;
        value.replace("NONCE", challenge.mid(at, challenge.indexOf('"', at) - at));
    }
    zembo::HttpRequest request;
    request.method = "GET";
    request.target = "/a%20b/?x=1";
    request.headers.append({"Authorization", value});
    if (authenticator.check(request, QStringLiteral("Digest"), user, password) ==
        HttpAuthenticator::Verdict::Pass)
        std::abort();
    if (authenticator.check(request, QStringLiteral("Basic"), user, password) ==
        HttpAuthenticator::Verdict::Pass) {
        const QByteArray credentials = value.trimmed().mid(value.trimmed().indexOf(' ') + 1).trimmed();
        if (QByteArray::fromBase64(credentials) != "user:pa:ss")
            std::abort();
    }
    return 0;
}
