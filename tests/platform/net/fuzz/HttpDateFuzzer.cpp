// libFuzzer entry for the date reader: any text either gives no date or a date that the
// writer puts in both forms and the reader reads back to the same second.
#include "platform/net/HttpDate.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QDateTime date = zembo::HttpDate::fromAnyForm(text);
    if (!date.isValid())
        return 0;
    const QString http = zembo::HttpDate::toHttpDate(date), rfc3339 = zembo::HttpDate::toRfc3339(date);
    if (http.isEmpty() != rfc3339.isEmpty())
        std::abort();
    if (http.isEmpty())
        return 0;
    const QDateTime utc = date.toUTC();
    const QTime t = utc.time();
    const qint64 seconds =
        QDateTime(utc.date(), QTime(t.hour(), t.minute(), t.second()), Qt::UTC).toSecsSinceEpoch();
    if (zembo::HttpDate::fromHttpDate(http).toSecsSinceEpoch() != seconds ||
        zembo::HttpDate::fromRfc3339(rfc3339).toSecsSinceEpoch() != seconds)
        std::abort();
    return 0;
}
