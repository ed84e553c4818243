#pragma once

#include <QStringList>
#include <QWidget>

namespace zembo {

// The column of section titles at the right edge of a table. Touching or dragging over a
// title reports its index.
class SectionIndexView : public QWidget
{
    Q_OBJECT
public:
    explicit SectionIndexView(QWidget *parent = nullptr);

    QStringList titles() const { return m_titles; }
    void setTitles(const QStringList &titles);
    int indexAt(QPointF point) const;
    QRectF rectForIndex(int index) const;
    static constexpr int kWidth = 22;

signals:
    void indexTouched(int index, const QString &title);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void touchAt(QPointF point);

    QStringList m_titles;
    int m_last = -1;
    bool m_pressed = false;
};

} // namespace zembo
