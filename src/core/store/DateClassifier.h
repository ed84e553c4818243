#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <array>

namespace zembo {

// Sorts a date into the date classes of a grouped listing ("Today" ... "Older"). The bounds
// are computed once, from the given moment in the given time zone with the Gregorian
// calendar; a week starts on the given day, and "this week" is the week that holds today,
// also across a year boundary.
class DateClassifier
{
public:
    DateClassifier(const QDateTime &now, const QTimeZone &zone, Qt::DayOfWeek firstDayOfWeek);

    // The English title of the first class whose start the date is strictly later than;
    // "Older" for none and for an invalid date.
    const char *titleForDate(const QDateTime &date) const;

    static constexpr int BoundCount = 10;
    const std::array<qint64, BoundCount> &bounds() const { return m_bounds; }

private:
    std::array<qint64, BoundCount> m_bounds{}; // milliseconds since the epoch
};

} // namespace zembo
