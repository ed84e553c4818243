#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace byteloom {

// The wide loupe above a dragged selection handle: the view to magnify, enlarged around
// the touch point, inside a framed glass drawn in code. The touch point is in the loupe's
// parent's coordinates; the loupe's centre lies at touch point + offset.
class SelectionMagnifyingGlass : public QWidget
{
    Q_OBJECT
public:
    explicit SelectionMagnifyingGlass(QWidget *parent = nullptr);
    SelectionMagnifyingGlass(const QRect &frame, QWidget *parent);

    QWidget *viewToMagnify() const { return m_viewToMagnify; }
    void setViewToMagnify(QWidget *view) { m_viewToMagnify = view; }
    QPointF touchPoint() const { return m_touchPoint; }
    void setTouchPoint(QPointF point);
    QPointF touchPointOffset() const { return m_touchPointOffset; }
    void setTouchPointOffset(QPointF offset) { m_touchPointOffset = offset; }
    float scale() const { return m_scale; }
    void setScale(float scale) { m_scale = scale; }
    bool scaleAtTouchPoint() const { return m_scaleAtTouchPoint; }
    void setScaleAtTouchPoint(bool flag) { m_scaleAtTouchPoint = flag; }

    // The magnified content in the loupe's coordinates: loupe point = transform.map(view point).
    QTransform contentTransform() const;
    static constexpr int kWidth = 145;
    static constexpr int kHeight = 59;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_scaleAtTouchPoint = true;
    QPointer<QWidget> m_viewToMagnify;
    float m_scale = 1.25f;
    QPointF m_touchPoint;
    QPointF m_touchPointOffset{1, -30};
    bool m_rendering = false;
};

} // namespace byteloom
