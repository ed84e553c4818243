#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace zembo {

// The pull-to-refresh header that sits just above the first row of a listing: a state text
// and an arrow that turns by half a turn when the state changes. The owner decides when the
// state changes and when the list reloads.
class RefreshTableHeaderView : public QWidget
{
    Q_OBJECT
public:
    enum Status { ReleaseToRefresh = 0, PullToRefresh = 1, Loading = 2 };
    static constexpr int kHeight = 50;

    explicit RefreshTableHeaderView(const QRect &frame, QWidget *parent = nullptr);

    QLabel *tableHeaderLabel() const { return m_label; }
    QWidget *tableHeaderArrow() const { return m_arrow; }
    bool isRotated() const { return m_rotated; }
    // The arrow's turn in degrees (0 or 180 once an animation has ended).
    qreal arrowAngle() const { return m_angle; }

    // Sets the text of a state; other values leave the text unchanged.
    void setStatus(int status);
    void rotateArrowAnimated(bool animated);
    void toggleActivityView(bool on);
    void layoutSubviews();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setAngle(qreal angle);

    QLabel *m_label;
    QWidget *m_arrow;
    QImage m_arrowImage;
    bool m_rotated = false;
    qreal m_angle = 0;
    qreal m_targetAngle = 0;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace zembo
