// Which request heads the listener answers by itself, and what it makes of them; the rest goes
// to the full parser, byte for byte.
#include "sharing/HttpRequestHead.h"

#include <gtest/gtest.h>

using namespace zembo;

// One good request is read down to its fields, then a second into the same variables, to show that
// a later call leaves nothing of the earlier result behind.
TEST(HttpRequestHead, PlainGetsAndHeadsAreReadWithTheirFields)
{
    // The value of If-None-Match has two blanks before it and a blank and a tab behind it, X-Empty
    // has no value at all, and Close is the second word of a list and has a capital.
    const QByteArray head = "GET /a%20b/c.txt?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                            "If-None-Match:  \"abc\" \t\r\nX-Empty:\r\nConnection: keep-alive, Close\r\n\r\n";
    // The start of a second request follows, as with pipelining. The length must stop at the blank
    // line that ends the first head, or bytes of the next request would be swallowed.
    const QByteArray bytes = head + "HEAD / HTTP/1.1\r\n";
    HttpRequest r;
    bool closeAfter = false;
    const auto length = parsePlainRequestHead(bytes.constData(), size_t(bytes.size()), r, closeAfter);
    ASSERT_TRUE(length);
    EXPECT_EQ(*length, size_t(head.size()));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/a%20b/c.txt?x=1");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_TRUE(closeAfter);
    ASSERT_EQ(r.headers.size(), 4);
    EXPECT_EQ(r.headers[0].first, "Host");
    // The lookup ignores case, and the padding is gone while the quotes stay, as they belong to
    // the value.
    EXPECT_EQ(r.header("if-none-match"), "\"abc\"");
    // An empty field still counts as present; header() alone gives "" here, so hasHeader() is
    // asked first.
    EXPECT_TRUE(r.hasHeader("X-Empty"));
    EXPECT_EQ(r.header("X-Empty"), "");

    // closeAfter is still true from the first head, so the check below holds only if the parser
    // sets it to false itself when there is no Connection field.
    const QByteArray plainHead = "HEAD / HTTP/1.1\r\nhost: x\r\n\r\n";
    ASSERT_TRUE(parsePlainRequestHead(plainHead.constData(), size_t(plainHead.size()), r, closeAfter));
    EXPECT_EQ(r.method, "HEAD");
    EXPECT_FALSE(closeAfter);
}

TEST(HttpRequestHead, EverythingElseIsLeftToTheFullParser)
{
    // This is one field line without the blank line that ends a head. The cases add that
    // themselves, except the first, which is incomplete for the lack of it.
    const char *const host = "Host: h\r\n";
    const struct
    {
        const char *what;
        // Each head strays in the one point its label names. The NUL case gives its length, since
        // a QByteArray made from a plain C string ends at the first NUL and the case would test a
        // cut-off head instead.
        QByteArray head;
    } cases[] = {
        {"not whole yet", QByteArray("GET / HTTP/1.1\r\n") + host},
        {"another method", QByteArray("POST / HTTP/1.1\r\n") + host + "\r\n"},
        {"lower-case method", QByteArray("get / HTTP/1.1\r\n") + host + "\r\n"},
        {"HTTP/1.0", QByteArray("GET / HTTP/1.0\r\n") + host + "\r\n"},
        {"two blanks", QByteArray("GET  / HTTP/1.1\r\n") + host + "\r\n"},
        {"absolute target", QByteArray("GET http://h/ HTTP/1.1\r\n") + host + "\r\n"},
        {"asterisk", QByteArray("GET * HTTP/1.1\r\n") + host + "\r\n"},
        {"byte above ASCII in the target", QByteArray("GET /\xc3\xa4 HTTP/1.1\r\n") + host + "\r\n"},
        {"bare LF ending the request line", QByteArray("GET / HTTP/1.1\n") + host + "\r\n"},
        {"bare LF in a field", QByteArray("GET / HTTP/1.1\r\n") + host + "X: a\nb\r\n\r\n"},
        {"folded field", QByteArray("GET / HTTP/1.1\r\n") + host + "X: a\r\n b\r\n\r\n"},
        {"blank before the colon", QByteArray("GET / HTTP/1.1\r\n") + host + "X : a\r\n\r\n"},
        {"control character in a value", QByteArray("GET / HTTP/1.1\r\n") + host + "X: a\x01\r\n\r\n"},
        {"NUL in a value", QByteArray("GET / HTTP/1.1\r\n") + host + QByteArray("X: a\0b\r\n\r\n", 11)},
        {"no Host", QByteArray("GET / HTTP/1.1\r\nX: a\r\n\r\n")},
        {"two Hosts", QByteArray("GET / HTTP/1.1\r\n") + host + host + "\r\n"},
        {"Content-Length", QByteArray("GET / HTTP/1.1\r\n") + host + "Content-Length: 0\r\n\r\n"},
        {"Transfer-Encoding", QByteArray("GET / HTTP/1.1\r\n") + host + "transfer-encoding: chunked\r\n\r\n"},
        {"Expect", QByteArray("GET / HTTP/1.1\r\n") + host + "Expect: 100-continue\r\n\r\n"},
        {"Upgrade", QByteArray("GET / HTTP/1.1\r\n") + host + "Upgrade: websocket\r\n\r\n"},
    };
    for (const auto &c : cases) {
        HttpRequest r;
        bool closeAfter = false;
        // Only the refusal is checked; what a refused head leaves in r is not promised here.
        EXPECT_FALSE(parsePlainRequestHead(c.head.constData(), size_t(c.head.size()), r, closeAfter))
            << c.what;
    }
}
