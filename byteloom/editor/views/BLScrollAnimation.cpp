/*
 * Turns the time elapsed on the view timer's clock into a line and scrolls the text view there at
 * each step.
 */
#include "BLScrollAnimation.h"

#include "BLRepresenterTextView.h"
#include "BLViewTimer.h"

#include "platform/ui/GestureClock.h"

#include <algorithm>

namespace byteloom {

namespace {
double now()
{
    return static_cast<double>(BLViewTimer::clock().nowMs()) / 1000.0;
}
} // namespace

BLScrollAnimation::BLScrollAnimation(BLRepresenterTextView *textView, float fromLine, float toLine,
                                     double duration)
    : m_textView(textView), m_beginTime(now()), m_beginOffset(fromLine), m_endOffset(toLine),
      m_duration(duration)
{}

double BLScrollAnimation::lineAtFraction(double t) const
{
    if (t <= 0)
        return m_beginOffset;
    if (t >= 1)
        return m_endOffset;
    const double e = 2 * t - t * t;
    return e * m_endOffset + (1 - e) * m_beginOffset;
}

bool BLScrollAnimation::animate()
{
    // Capped at 1, so a late step still lands exactly on the end line.
    const double t = std::min(1.0, (now() - m_beginTime) / m_duration);
    m_textView->scrollToLine(lineAtFraction(t));
    return t >= 1;
}

} // namespace byteloom
