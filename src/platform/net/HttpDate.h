#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

namespace zembo {

// The date forms of HTTP and WebDAV, read and written without any locale or local time zone:
// the HTTP forms (RFC 1123 "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850
// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime "Sun Nov  6 08:49:37 1994") and RFC 3339
// ("1994-11-06T08:49:37Z", with a fraction and a numeric offset). Qt Core only; any thread.
class HttpDate
{
public:
    // One of the three HTTP forms; invalid when the text is none of them. The zone may be
    // "GMT", "UT", "UTC", "Z" or a numeric "+hhmm"; two-digit years from 69 on are 19xx.
    static QDateTime fromHttpDate(QStringView text);
    // RFC 3339 date and time ("T", "t" or one space between; "Z", "z" or "+hh:mm");
    // fractions are kept to the millisecond. Invalid otherwise.
    static QDateTime fromRfc3339(QStringView text);
    // Whichever of the two forms the text has.
    static QDateTime fromAnyForm(QStringView text);

    // "Sun, 06 Nov 1994 08:49:37 GMT" in UTC; empty for an invalid date or a year past 9999.
    static QString toHttpDate(const QDateTime &date);
    // "1994-11-06T08:49:37Z" in UTC (whole seconds); empty as above.
    static QString toRfc3339(const QDateTime &date);
};

} // namespace zembo
