#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace zembo {

// The round loupe over a caret: a circle above the touch point showing the view to
// magnify enlarged around that point. The loupe lives in an overlay of its window; the
// touch point is in its parent's coordinates.
class MagnifierLoupe : public QWidget
{
    Q_OBJECT
public:
    explicit MagnifierLoupe(QWidget *parent = nullptr);

    QWidget *viewToMagnify() const { return m_viewToMagnify; }
    void setViewToMagnify(QWidget *view) { m_viewToMagnify = view; }
    QPointF touchPoint() const { return m_touchPoint; }
    // Moves the loupe so that its centre lies kOffset above the point.
    void setTouchPoint(QPointF point);
    qreal scale() const { return m_scale; }
    void setScale(qreal scale) { m_scale = scale; }

    static constexpr int kDiameter = 100;
    static constexpr int kOffset = 60;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> m_viewToMagnify;
    QPointF m_touchPoint;
    qreal m_scale = 1.25;
    bool m_rendering = false;
};

} // namespace zembo
