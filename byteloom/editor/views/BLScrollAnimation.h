#pragma once

namespace byteloom {

class BLRepresenterTextView;

// Moves a text view's displayed lines from one line to another over a fixed time with an
// ease-out curve (e = 2t - t^2); the view steps it from its 1/60 s timer.
class BLScrollAnimation
{
public:
    BLScrollAnimation(BLRepresenterTextView *textView, float fromLine, float toLine, double duration);

    // One step; answers whether the end was reached.
    bool animate();
    // The line for a time fraction t.
    double lineAtFraction(double t) const;
    float beginOffset() const { return m_beginOffset; }
    float endOffset() const { return m_endOffset; }
    double duration() const { return m_duration; }

private:
    BLRepresenterTextView *m_textView;
    double m_beginTime;
    float m_beginOffset;
    float m_endOffset;
    double m_duration;
};

} // namespace byteloom
