/*
 * Reads a request head straight from the caller's buffer in one forward pass: first the blank line
 * that ends it, then the request line, then the fields one by one. A form it does not take ends
 * the pass with no result, and by then `request` and `closeAfter` may already be partly filled, so
 * they mean something only on success. Name and value bytes are checked before a field is stored.
 */
#include "sharing/HttpRequestHead.h"

#include <cstring>

namespace zembo {

namespace {

bool isTokenChar(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    // Setting bit 0x20 folds upper case to lower, so 'A' (0x41) becomes 'a' (0x61); bytes from
    // 0x80 up keep their high bit and stay outside the range.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    // strchr also finds the string's terminating zero, so a zero byte would pass as a token
    // character without the second test.
    return std::strchr("!#$%&'*+-.^_`|~", c) && c != '\0';
}

bool equalsNoCase(const char *a, size_t length, const char *lower)
{
    const size_t n = std::strlen(lower);
    if (length != n)
        return false;
    // `lower` must already be in lower case, as only `a` is folded; '-' has bit 0x20 set and stays
    // as it is.
    for (size_t i = 0; i < n; ++i)
        if (char(a[i] | 0x20) != lower[i])
            return false;
    return true;
}

// Whether a comma-separated field value lists `token` (any case, blanks around items).
bool listsToken(const QByteArray &value, const char *token)
{
    for (const QByteArray &item : value.split(','))
        if (equalsNoCase(item.trimmed().constData(), size_t(item.trimmed().size()), token))
            return true;
    return false;
}

} // namespace

std::optional<size_t> parsePlainRequestHead(const char *data, size_t size, HttpRequest &request,
                                            bool &closeAfter)
{
    const char *end = static_cast<const char *>(memmem(data, size, "\r\n\r\n", 4));
    if (!end)
        return std::nullopt;
    const size_t length = size_t(end - data) + 4;
    const char *p = data;
    // The search range takes in the first CR LF of the blank line's four bytes, so it finds a line
    // end even for the last line. With "GET / HTTP/1.1", "Host: a" and the blank line, `end` is
    // 23, the length 27, and the field loop stops at 25.
    const char *lineEnd = static_cast<const char *>(memmem(p, size_t(end + 2 - p), "\r\n", 2));

    // The request line.
    size_t methodLength;
    if (lineEnd - p > 4 && std::memcmp(p, "GET ", 4) == 0)
        methodLength = 3;
    else if (lineEnd - p > 5 && std::memcmp(p, "HEAD ", 5) == 0)
        methodLength = 4;
    else
        return std::nullopt;
    const char *target = p + methodLength + 1;
    const char *t = target;
    if (t >= lineEnd || *t != '/')
        return std::nullopt;
    while (t < lineEnd && *t != ' ') {
        const auto c = static_cast<unsigned char>(*t);
        if (c < 0x21 || c > 0x7e)
            return std::nullopt;
        ++t;
    }
    // Exactly nine bytes must remain, so a second space, trailing text or another version fails
    // here.
    if (lineEnd - t != 9 || std::memcmp(t, " HTTP/1.1", 9) != 0)
        return std::nullopt;
    static const QByteArray get("GET"), head("HEAD"), version("HTTP/1.1");
    request.method = methodLength == 3 ? get : head;
    request.target = QByteArray(target, t - target);
    request.version = version;
    request.singleSpaced = true;
    request.headers.clear();
    request.headers.reserve(8);
    closeAfter = false;

    // The fields, up to the blank line.
    int hosts = 0;
    for (p = lineEnd + 2; p < end + 2; p = lineEnd + 2) {
        lineEnd = static_cast<const char *>(memmem(p, size_t(end + 2 - p), "\r\n", 2));
        const char *colon = p;
        while (colon < lineEnd && isTokenChar(static_cast<unsigned char>(*colon)))
            ++colon;
        // Refuses an empty name, a blank before the colon, and a continuation line, which begins
        // with a blank.
        if (colon == p || colon == lineEnd || *colon != ':')
            return std::nullopt;
        const char *v = colon + 1;
        // A lone CR or LF inside a value is caught here, since only the pair ends a line; bytes
        // from 0x80 up pass.
        for (const char *c = v; c < lineEnd; ++c) {
            const auto b = static_cast<unsigned char>(*c);
            if ((b < 0x20 && b != '\t') || b == 0x7f)
                return std::nullopt;
        }
        const char *vEnd = lineEnd;
        while (v < vEnd && (*v == ' ' || *v == '\t'))
            ++v;
        while (vEnd > v && (vEnd[-1] == ' ' || vEnd[-1] == '\t'))
            --vEnd;
        const size_t nameLength = size_t(colon - p);
        if (equalsNoCase(p, nameLength, "content-length") ||
            equalsNoCase(p, nameLength, "transfer-encoding") || equalsNoCase(p, nameLength, "expect") ||
            equalsNoCase(p, nameLength, "upgrade"))
            return std::nullopt;
        QByteArray value(v, vEnd - v);
        if (equalsNoCase(p, nameLength, "host"))
            ++hosts;
        else if (equalsNoCase(p, nameLength, "connection") && listsToken(value, "close"))
            closeAfter = true;
        request.headers.append({QByteArray(p, qsizetype(nameLength)), std::move(value)});
    }
    if (hosts != 1)
        return std::nullopt;
    return length;
}

} // namespace zembo
