#pragma once

#include <QWidget>

namespace zembo {

// A white circle that fills clockwise from the top as progress goes from 0 to 1.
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
    float m_progress = 0.0f;
};

} // namespace zembo
