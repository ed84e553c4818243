#pragma once

#include <QTimer>
#include <QWidget>

namespace zembo {

// A white circle that fills clockwise from the top as progress goes from 0 to 1. It is drawn
// again when the pie changes, at most once a frame: a transfer may report thousands of steps a
// second, and each repaint of this translucent view repaints what lies under it too.
class QPRoundProgressView : public QWidget
{
    Q_OBJECT
public:
    explicit QPRoundProgressView(QWidget *parent = nullptr); // 37 x 37

    float progress() const { return m_progress; }
    void setProgress(float progress);
    QSize sizeHint() const override { return {37, 37}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kFrameMs = 16;

    void repaintSoon();

    float m_progress = 0.0f;
    QTimer m_nextFrame;      // runs for a frame after each repaint asked for
    bool m_heldBack = false; // a change came while it ran
};

} // namespace zembo
