/*
 * Paints the open tabs as a grid of cards in a single widget, without child widgets. Painting and
 * hit testing both take their rectangles from cardRect and closeRect, which work them out afresh
 * from the widget's size and the number of cards, so the two agree after a resize. A release on a
 * card ends in a signal; the cards themselves change only through setCards.
 */
#include "app/window/TabSwitcherView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zembo {

namespace {
constexpr int kMargin = 24;
constexpr int kTextHeight = 40;
} // namespace

TabSwitcherView::TabSwitcherView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TabSwitcherView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(58, 62, 70));
    setPalette(pal);
}

void TabSwitcherView::setCards(const QList<Card> &cards, int currentIndex)
{
    m_cards = cards;
    // The index is not checked: one outside the list simply leaves no card marked.
    m_current = currentIndex;
    update();
}

void TabSwitcherView::setCurrentIndex(int index)
{
    m_current = index;
    update();
}

QRect TabSwitcherView::cardRect(int index) const
{
    // Counting at least one card keeps the divisions below from dividing by zero when the list is
    // empty.
    const int n = std::max(1, count());
    const int columns = width() >= height() ? std::min(n, 4) : std::min(n, 2);
    // Rounded up: five cards in a wide view take 4 columns and (5 + 3) / 4 = 2 rows.
    const int rows = (n + columns - 1) / columns;
    // One margin is taken off first and each cell holds another, so the gaps are equal: at width
    // 1000 with 4 columns a cell is 976 / 4 = 244 and a card 220 wide.
    const int cellW = (width() - kMargin) / columns;
    const int cellH = (height() - kMargin) / std::max(1, rows);
    const int w = cellW - kMargin;
    const int h = std::min(cellH - kMargin, int(w * 1.2) + kTextHeight);
    const int x = kMargin + (index % columns) * cellW;
    const int y = kMargin + (index / columns) * cellH;
    return QRect(x, y, w, h);
}

QRect TabSwitcherView::closeRect(int index) const
{
    const QRect card = cardRect(index);
    return QRect(card.right() - 34, card.top() + 4, 30, 30);
}

void TabSwitcherView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < count(); ++i) {
        const QRect card = cardRect(i);
        const Card &c = m_cards[i];
        QPainterPath clip;
        clip.addRoundedRect(card, 10, 10);
        p.fillPath(clip, Qt::white);
        const QRect picture(card.left(), card.top(), card.width(), card.height() - kTextHeight);
        if (!c.snapshot.isNull()) {
            p.save();
            p.setClipPath(clip);
            // Scaled to cover the whole picture area with its proportions kept; what sticks out to
            // the right is cut off by the clip.
            const QSizeF s =
                c.snapshot.deviceIndependentSize().scaled(picture.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(picture.topLeft(), s), c.snapshot);
            p.restore();
        }
        p.setPen(QColor(220, 220, 220));
        p.drawLine(picture.bottomLeft(), picture.bottomRight());
        QFont f = font();
        f.setBold(true);
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(Qt::black);
        const QRect text(card.left() + 10, picture.bottom() + 2, card.width() - 20, kTextHeight / 2);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(c.title, Qt::ElideRight, text.width()));
        f.setBold(false);
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(Qt::darkGray);
        const QRect sub = text.translated(0, kTextHeight / 2 - 4);
        p.drawText(sub, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(c.subtitle, Qt::ElideMiddle, sub.width()));
        if (i == m_current) {
            p.setPen(QPen(QColor(0, 122, 255), 4));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(card.adjusted(-2, -2, 2, 2), 12, 12);
        }
        if (count() > 1) {
            const QRect close = closeRect(i);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 150));
            p.drawEllipse(close);
            p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
            const QRect x = close.adjusted(10, 10, -10, -10);
            p.drawLine(x.topLeft(), x.bottomRight());
            p.drawLine(x.topRight(), x.bottomLeft());
        }
    }
}

void TabSwitcherView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    for (int i = 0; i < count(); ++i) {
        // The close button lies inside its card, so it is tested first. It works only with several
        // cards, as it is painted only then.
        if (count() > 1 && closeRect(i).contains(pos)) {
            m_current = i;
            // The receiver may replace the cards during this call, so the loop must not go on
            // afterwards.
            emit closeRequested(i);
            return;
        }
        if (cardRect(i).contains(pos)) {
            emit cardSelected(i);
            return;
        }
    }
}

} // namespace zembo
