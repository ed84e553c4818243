/*
 * Draws a column of titles and reports the one under the finger or the mouse. Drawing and hit
 * testing both rest on rectForIndex(), so a title is hit where it is painted. Mouse and touch
 * events lead to touchAt(), which uses m_last to report a title once while the pointer stays on
 * it.
 */
#include "platform/ui/SectionIndexView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>

namespace zembo {

SectionIndexView::SectionIndexView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SectionIndexView"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 0.8);
    setFont(f);
}

void SectionIndexView::setTitles(const QStringList &titles)
{
    m_titles = titles;
    update();
}

QRectF SectionIndexView::rectForIndex(int index) const
{
    if (m_titles.isEmpty())
        return {};
    // Titles stand 16 apart if they fit and closer if not, centred as a block. 26 titles in a
    // height of 600 take 416 and start at 92; in a height of 216 the step shrinks to 8 and they
    // start at 4.
    const qreal step = std::min<qreal>(16.0, (height() - 8.0) / m_titles.size());
    const qreal top = (height() - step * m_titles.size()) / 2;
    return QRectF(0, top + step * index, width(), step);
}

int SectionIndexView::indexAt(QPointF point) const
{
    if (m_titles.isEmpty())
        return -1;
    const QRectF first = rectForIndex(0);
    const int i = int(std::floor((point.y() - first.top()) / first.height()));
    // A point above the first title or below the last one counts as that title, so a drag past an
    // end stays there.
    return std::clamp(i, 0, int(m_titles.size()) - 1);
}

void SectionIndexView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_pressed)
        p.fillRect(rect(), QColor(0, 0, 0, 40));
    p.setPen(QColor(0, 122, 255));
    for (int i = 0; i < m_titles.size(); ++i)
        p.drawText(rectForIndex(i), Qt::AlignCenter, m_titles[i]);
}

void SectionIndexView::touchAt(QPointF point)
{
    const int i = indexAt(point);
    if (i >= 0 && i != m_last) {
        m_last = i;
        emit indexTouched(i, m_titles[i]);
    }
}

void SectionIndexView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    // Forgotten at each press, so that pressing the title reported last reports it again.
    m_last = -1;
    touchAt(event->position());
    update();
}

void SectionIndexView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed)
        touchAt(event->position());
}

void SectionIndexView::mouseReleaseEvent(QMouseEvent *)
{
    m_pressed = false;
    update();
}

bool SectionIndexView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *te = static_cast<QTouchEvent *>(event);
        if (event->type() == QEvent::TouchBegin)
            m_last = -1;
        m_pressed = event->type() != QEvent::TouchEnd;
        if (!te->points().isEmpty())
            touchAt(te->points().first().position());
        update();
        // A touch whose begin is not accepted gets no updates, and Qt would offer it as mouse
        // events instead.
        event->accept();
        return true;
    }
    default:
        return QWidget::event(event);
    }
}

} // namespace zembo
