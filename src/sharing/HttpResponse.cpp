/*
 * Builds the replies the server sends and formats their dates. The static makers fill a fresh
 * HttpResponse, with error() going through withBody() and withBody() through setHeader(), so the
 * type field follows the same replacing rule as one set later.
 */
#include "sharing/HttpResponse.h"

#include <QString>

#include <cstring>

namespace zembo {

// Replaces the value of the first field whose name matches in any case, keeping its place and
// spelling; a field is appended only when none matches.
void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers)
        if (h.first.size() == name.size() && h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.size() == name.size() && h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

HttpResponse HttpResponse::withBody(int status, const QByteArray &body, const QByteArray &type)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    if (!type.isEmpty())
        r.setHeader("Content-Type", type);
    return r;
}

// The message is escaped, so "a<b" shows as text and not as markup; the full stop is added here,
// so messages come without one.
HttpResponse HttpResponse::error(int status, const QString &message)
{
    return withBody(status, "<p>" + message.toHtmlEscaped().toUtf8() + ".</p>\n", "text/html; charset=utf-8");
}

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse r;
    r.status = status;
    return r;
}

// Written by hand, without a QDateTime or a format string: each download sends one.
QByteArray httpDate(time_t seconds)
{
    // The same file asked for again has the same date: the text made last serves.
    thread_local time_t lastSeconds = 0;
    // Kept per thread, so no lock is needed. The emptiness test matters for second 0, which equals
    // the initial `lastSeconds` before a text has been made.
    thread_local QByteArray last;
    if (seconds == lastSeconds && !last.isEmpty())
        return last;
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t;
    if (!::gmtime_r(&seconds, &t))
        return {};
    // The range keeps the year at four digits, written below as two pairs: 1994 gives 19 and 94.
    const int year = t.tm_year + 1900;
    if (year < 1 || year > 9999 || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
        return {};
    // Exactly the 29 characters of the date with no terminating zero, hence the explicit size when
    // it is copied.
    char b[29];
    const auto two = [](char *p, int v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    std::memcpy(b, days[t.tm_wday], 3);
    b[3] = ',';
    b[4] = ' ';
    two(b + 5, t.tm_mday);
    b[7] = ' ';
    std::memcpy(b + 8, months[t.tm_mon], 3);
    b[11] = ' ';
    two(b + 12, year / 100);
    two(b + 14, year % 100);
    b[16] = ' ';
    two(b + 17, t.tm_hour);
    b[19] = ':';
    two(b + 20, t.tm_min);
    b[22] = ':';
    two(b + 23, t.tm_sec);
    std::memcpy(b + 25, " GMT", 4);
    lastSeconds = seconds;
    last = QByteArray(b, sizeof b);
    return last;
}

} // namespace zembo
