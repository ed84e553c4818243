/*
 * Paints a song row from the values its setters store. The setters here ask for a repaint, and
 * paintEvent() lays the band and then, unless the row is being edited, draws index, title,
 * optional second line and duration. Each part sets its own font and pen, so none relies on what
 * the one before it left in the painter.
 */
#include "SongView.h"

#include "platform/ui/FittedFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zembo {

namespace {

const QColor lineGrey = QColor::fromRgbF(0.3f, 0.3f, 0.3f);
const QColor playingBlue(36, 99, 222);

// Text at (x, y) in at most width points, cut at the tail.
void drawLine(QPainter &p, const QString &text, qreal x, qreal y, qreal width)
{
    // A row narrower than 120 points makes the callers pass a negative width; it counts as 0 here,
    // so the rectangle is not inverted.
    const QFontMetricsF fm(p.font());
    p.drawText(QRectF(x, y, std::max<qreal>(0, width), fm.height()), Qt::AlignLeft | Qt::AlignTop,
               fm.elidedText(text, Qt::ElideRight, std::max<qreal>(0, width)));
}

} // namespace

// Mouse events go to the widget below, and the widget does not claim to be opaque because its band
// is translucent and what lies behind must show through.
SongView::SongView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
}

void SongView::setSongIndex(int index)
{
    m_songIndex = index;
    update();
}

void SongView::setTitle(const QString &title)
{
    m_title = title;
    update();
}

void SongView::setArtist(const QString &artist)
{
    m_artist = artist;
    update();
}

void SongView::setAlbum(const QString &album)
{
    m_album = album;
    update();
}

void SongView::setDuration(double seconds)
{
    m_duration = seconds;
    update();
}

void SongView::setPlaying(bool playing)
{
    m_playing = playing;
    update();
}

void SongView::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

// Minutes are not folded into hours: 3725 s gives "62:05".
QString SongView::durationText(double seconds)
{
    const long long s = std::llround(seconds);
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

void SongView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, m_even ? 0.3f : 0.1f));
    if (m_editing)
        return;
    drawIndex(p);
    drawTitle(p);
    if (hasSecondLine())
        drawArtistAndAlbum(p);
    drawDuration(p);
}

void SongView::drawIndex(QPainter &p)
{
    const QString index = QString::number(m_songIndex);
    p.setFont(FittedFont::fitted(index, 28, 15, 10, true));
    p.setPen(Qt::white);
    drawLine(p, index, 5, 12, 28);
    p.setPen(QPen(lineGrey, 1));
    // Closes the index column: the number has 5 to 33, the triangle 35 to 45.
    p.drawLine(QPointF(50.5, 0), QPointF(50.5, height()));
    if (m_playing) {
        const qreal midY = height() / 2.0;
        QPainterPath triangle;
        triangle.moveTo(35, midY - 5);
        triangle.lineTo(45, midY);
        triangle.lineTo(35, midY + 5);
        triangle.closeSubpath();
        p.fillPath(triangle, playingBlue);
    }
}

void SongView::drawTitle(QPainter &p)
{
    p.setFont(FittedFont::systemFont(15, true));
    p.setPen(Qt::white);
    // 60 points stay free on either side: in a row of 320 the text runs from 60 to 260, clear of
    // the lines at 50.5 and 269.5. A title alone sits level with the index; a second line moves it
    // up.
    drawLine(p, m_title, 60, hasSecondLine() ? 2 : 12, width() - 120);
}

void SongView::drawArtistAndAlbum(QPainter &p)
{
    QString line = m_artist;
    // The dash appears when both names are there; an album alone stands without it.
    if (!m_album.isEmpty())
        line = m_artist.isEmpty() ? m_album : m_artist + QStringLiteral(" - ") + m_album;
    p.setFont(FittedFont::systemFont(12));
    p.setPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    drawLine(p, line, 60, 25, width() - 120);
}

void SongView::drawDuration(QPainter &p)
{
    // A length of 0 or less shows no text, but the column line below is still drawn.
    if (m_duration > 0) {
        const QString text = durationText(m_duration);
        p.setFont(FittedFont::fitted(text, 40, 15, 10, true));
        p.setPen(Qt::white);
        // Right-aligned by hand, 5 points from the edge: a text 30 wide in a row of 320 starts at
        // 285. Wider than 40, it starts at 275 and drawLine() elides it.
        const qreal w = std::min<qreal>(40, QFontMetricsF(p.font()).horizontalAdvance(text));
        drawLine(p, text, width() - w - 5, 12, 40);
    }
    p.setPen(QPen(lineGrey, 0.5));
    p.drawLine(QPointF(width() - 50.5, 0), QPointF(width() - 50.5, height()));
}

} // namespace zembo
