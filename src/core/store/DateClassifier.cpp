/*
 * Computes ten day starts once and files a date under the first one it is strictly later than, so
 * titles and bounds must stay in the same order.
 */
#include "store/DateClassifier.h"

namespace zembo {

namespace {

constexpr const char *kTitles[DateClassifier::BoundCount] = {
    "Today",      "Yesterday",      "Earlier this week", "Last week", "Earlier this month",
    "Last month", "Two months ago", "Earlier this year", "Last year", "Two years ago",
};

qint64 startOfDay(const QDate &day, const QTimeZone &zone)
{
    // A day whose midnight falls into a daylight-saving gap starts at the first valid moment.
    QDateTime start(day, QTime(0, 0), zone);
    if (!start.isValid())
        start = QDateTime(day, QTime(1, 0), zone);
    return start.toMSecsSinceEpoch();
}

} // namespace

DateClassifier::DateClassifier(const QDateTime &now, const QTimeZone &zone, Qt::DayOfWeek firstDayOfWeek)
{
    const QDate today = now.toTimeZone(zone).date();
    // Adding 7 keeps the remainder from going negative: with Sunday (7) first and today a
    // Wednesday (3), (3 - 7 + 7) % 7 gives 3 days back.
    const int back = (today.dayOfWeek() - int(firstDayOfWeek) + 7) % 7;
    const QDate weekStart = today.addDays(-back);
    const QDate monthStart(today.year(), today.month(), 1);
    const QDate yearStart(today.year(), 1, 1);
    const QDate days[BoundCount] = {
        today,
        today.addDays(-1),
        weekStart,
        weekStart.addDays(-7),
        monthStart,
        monthStart.addMonths(-1),
        monthStart.addMonths(-2),
        yearStart,
        yearStart.addYears(-1),
        yearStart.addYears(-2),
    };
    for (int i = 0; i < BoundCount; ++i)
        m_bounds[size_t(i)] = startOfDay(days[i], zone);
}

const char *DateClassifier::titleForDate(const QDateTime &date) const
{
    if (!date.isValid())
        return "Older";
    const qint64 t = date.toMSecsSinceEpoch();
    for (int i = 0; i < BoundCount; ++i) {
        // The bounds need not descend: on the first day of a week weekStart equals today, but the
        // two tests before it have already taken those dates.
        if (t > m_bounds[size_t(i)])
            return kTitles[i];
    }
    return "Older";
}

} // namespace zembo
