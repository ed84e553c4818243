#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace zembo {

// A picture-based transition over a widget whose content is about to change: begin() takes
// the widget's present look, the caller changes the widget, commit() takes the new look and
// animates from the one to the other in an overlay on top of the widget, which goes away
// when the animation ends. A flip turns the pictures about the vertical axis (the old one
// edge-on halfway, then the new one coming round) over the fill colour; a fade lets the old
// look fade out over the new one. A new transition on a widget ends the one running there.
class ViewTransition : public QWidget
{
    Q_OBJECT
public:
    enum Kind { FlipFromLeft, FlipFromRight, Fade };

    static ViewTransition *begin(QWidget *target, Kind kind, int durationMs, const QColor &fill = Qt::black);
    void commit();

    Kind kind() const { return m_kind; }
    QVariantAnimation *animation() const { return m_animation; }
    // The transition running over a widget, if any.
    static ViewTransition *runningOver(const QWidget *target);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ViewTransition(QWidget *target, Kind kind, int durationMs, const QColor &fill);

    Kind m_kind;
    QColor m_fill;
    QPixmap m_from;
    QPixmap m_to;
    QVariantAnimation *m_animation;
};

} // namespace zembo
