#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace zembo {

// A spinning activity indicator of twelve spokes (37 x 37 in its large style).
class ActivityIndicatorView : public QWidget
{
    Q_OBJECT
public:
    explicit ActivityIndicatorView(QWidget *parent = nullptr, QColor color = Qt::white);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_timer.isActive(); }
    QColor color() const { return m_color; }
    QSize sizeHint() const override { return {37, 37}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    QColor m_color;
    int m_step = 0;
};

} // namespace zembo
