/*
 * Shows content as tiles keyed by level exponent, column and row. A painting first collects
 * finished tiles, draws the cached ones, lets coarser ones stand in for the rest and queues a job
 * for each missing tile. A job leaves its image in the mutex-guarded shared state and then has the
 * widget collect it, which caches it and asks for a repaint. The cache and the pending table are
 * touched by the widget's own methods, not by the drawing jobs, so they need no lock. The
 * generation counter ties a result to the content it was drawn from.
 */
#include "viewers/pages/NoFadeTiledLayer.h"

#include "platform/foundation/MainThread.h"
#include "viewers/pages/PageGeometry.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace zembo {

NoFadeTiledLayer::NoFadeTiledLayer(QWidget *parent)
    : QWidget(parent), m_jobState(std::make_shared<JobState>())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setCacheBytes(defaultCacheBytes);
}

NoFadeTiledLayer::~NoFadeTiledLayer()
{
    // Queued jobs see the new generation and do not run; running ones keep their delegate.
    m_jobState->generation.fetch_add(1);
}

QThreadPool &NoFadeTiledLayer::tilePool()
{
    // The pool is on the heap and not deleted, so no static destructor runs for it; the post
    // routine drops queued jobs and waits for running ones.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        // Tiles still being drawn when the program ends finish before the application and the
        // libraries' static objects they use go away (they crashed the exit otherwise).
        qAddPostRoutine([] {
            pool->clear();
            pool->waitForDone();
        });
        return p;
    }();
    return *pool;
}

void NoFadeTiledLayer::setTileDelegate(std::shared_ptr<const TiledLayerDelegate> delegate)
{
    m_delegate = std::move(delegate);
    clearContents();
}

void NoFadeTiledLayer::setContentSize(QSizeF size)
{
    if (m_contentSize == size)
        return;
    m_contentSize = size;
    clearContents();
}

void NoFadeTiledLayer::setCacheBytes(qint64 bytes)
{
    // Costs are in KiB: the default 96 MiB gives 98304, room for 24 tiles of 1024 x 1024 at 4
    // bytes a pixel (4096 each). The floor of 1 keeps a tiny or negative bound valid.
    m_tiles.setMaxCost(qsizetype(std::max<qint64>(1, bytes / 1024)));
}

void NoFadeTiledLayer::setNeedsDisplay()
{
    clearContents();
}

void NoFadeTiledLayer::clearContents()
{
    // The new generation makes results still on their way stale. Emptying the pending table lets
    // the same keys be asked for again at once, even while an old job for them still runs.
    m_jobState->generation.fetch_add(1);
    m_tiles.clear();
    m_pending.clear();
    m_lastPaintComplete = false;
    update();
}

double NoFadeTiledLayer::currentLevelScale() const
{
    // The zoom comes from the widths alone, so the widget must keep the content's proportions.
    const double zoom = m_contentSize.width() > 0 ? width() / m_contentSize.width() : 1.0;
    return PageGeometry::tileLevelScale(zoom * devicePixelRatioF(), m_levels, m_bias);
}

QRectF NoFadeTiledLayer::tileRect(const TileKey &key) const
{
    // A tile has a fixed pixel size, so its side in content units doubles with each coarser level:
    // 1024 pixels cover 1024 units at exponent 0, 2048 at -1 and 512 at 1. Tiles on the right and
    // bottom edges are cut to the content.
    const double side = m_tileSize / std::ldexp(1.0, key.exponent);
    return QRectF(key.column * side, key.row * side, side, side)
        .intersected(QRectF(QPointF(0, 0), m_contentSize));
}

QList<NoFadeTiledLayer::TileKey> NoFadeTiledLayer::tilesCovering(const QRect &area, int exponent) const
{
    QList<TileKey> keys;
    // Callers check for empty content first, since this divides by its width.
    const double zoom = width() / m_contentSize.width();
    const QRectF content = QRectF(QRectF(area).topLeft() / zoom, QRectF(area).size() / zoom)
                               .intersected(QRectF(QPointF(0, 0), m_contentSize));
    if (content.isEmpty())
        return keys;
    const double side = m_tileSize / std::ldexp(1.0, exponent);
    const int firstColumn = int(std::floor(content.left() / side));
    // The right edge is exclusive: content ending at 2048 with a side of 1024 gives last column 1,
    // not 2.
    const int lastColumn = int(std::ceil(content.right() / side)) - 1;
    const int firstRow = int(std::floor(content.top() / side));
    const int lastRow = int(std::ceil(content.bottom() / side)) - 1;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const TileKey key{exponent, column, row};
            if (!tileRect(key).isEmpty())
                keys << key;
        }
    }
    return keys;
}

void NoFadeTiledLayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    requestShownTiles();
}

void NoFadeTiledLayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A zoom change arrives as a resize, so the new level's tiles are queued here.
    requestShownTiles();
}

void NoFadeTiledLayer::requestShownTiles()
{
    // Started before the painting that would ask for them, which has the rest of the window
    // to paint first.
    if (!m_delegate || m_contentSize.isEmpty() || !isVisible())
        return;
    // The level scale is a power of two, so rounding its logarithm gives back the exact exponent.
    const int exponent = int(std::lround(std::log2(currentLevelScale())));
    // Stored before the requests: a job whose exponent differs from this one when it starts skips
    // the drawing.
    m_jobState->exponent.store(exponent);
    for (const TileKey &key : tilesCovering(visibleRegion().boundingRect(), exponent))
        if (!m_tiles.contains(key))
            requestTile(key);
}

void NoFadeTiledLayer::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (!m_delegate || m_contentSize.isEmpty()) {
        m_lastPaintComplete = true;
        return;
    }
    // A tile done while the rest of the window was painted is shown now, not in a painting of
    // its own after this one has reached the screen. One done outside this painting's area is
    // not on the screen until its own painting.
    const bool morePainting = takeFinishedTiles(event->rect());
    const double zoom = width() / m_contentSize.width();
    const int exponent = int(std::lround(std::log2(currentLevelScale())));
    m_jobState->exponent.store(exponent);
    bool complete = true;
    for (const TileKey &key : tilesCovering(event->rect(), exponent)) {
        const QRectF rect = tileRect(key);
        if (const QImage *tile = m_tiles.object(key)) {
            painter.drawImage(QRectF(rect.topLeft() * zoom, rect.size() * zoom), *tile);
            continue;
        }
        complete = false;
        drawStandIn(painter, key, zoom);
        // Repeated paintings may ask again for the same tile; the pending table lets one request
        // through.
        requestTile(key);
    }
    m_lastPaintComplete = complete;
    // When another painting has been asked for, the signal is left to that one.
    if (!complete || morePainting)
        return;
    // This painting may have covered part of the layer only: the rest of what shows must have
    // its tiles too (each was painted when it came).
    const QList<TileKey> shown = tilesCovering(visibleRegion().boundingRect(), exponent);
    if (!shown.isEmpty() &&
        std::all_of(shown.begin(), shown.end(), [this](const TileKey &key) { return m_tiles.contains(key); }))
        emit drawn();
}

bool NoFadeTiledLayer::drawStandIn(QPainter &painter, const TileKey &key, double zoom)
{
    // The nearest coarser level that has the tile holding this one's area.
    const QRectF rect = tileRect(key);
    // With 4 levels the coarsest exponent is -3.
    const int coarsest = -(std::max(m_levels, 1) - 1);
    for (int exponent = key.exponent - 1; exponent >= coarsest; --exponent) {
        const double side = m_tileSize / std::ldexp(1.0, exponent);
        // Coarser sides are whole multiples of finer ones, so the tile holding this corner holds
        // the whole area. For column 3 at exponent 0 with 1024-pixel tiles, left is 3072; at -1
        // the side is 2048, giving column 1, and the source starts at (3072 - 2048) * 0.5 = 512
        // and is 512 wide.
        const TileKey coarse{exponent, int(std::floor(rect.left() / side)),
                             int(std::floor(rect.top() / side))};
        const QImage *tile = m_tiles.object(coarse);
        if (!tile)
            continue;
        const QRectF coarseRect = tileRect(coarse);
        const double level = std::ldexp(1.0, exponent);
        const QRectF source((rect.left() - coarseRect.left()) * level,
                            (rect.top() - coarseRect.top()) * level, rect.width() * level,
                            rect.height() * level);
        painter.drawImage(QRectF(rect.topLeft() * zoom, rect.size() * zoom), *tile, source);
        return true;
    }
    return false;
}

void NoFadeTiledLayer::requestTile(const TileKey &key)
{
    if (m_pending.contains(key))
        return;
    const quint64 generation = m_jobState->generation.load();
    m_pending.insert(key, generation);
    const QRectF rect = tileRect(key);
    const double level = std::ldexp(1.0, key.exponent);
    // The job uses the widget solely through this guarded pointer, tested in the call passed to
    // runOnMain. State and delegate are held by shared pointers, so they outlive the widget if
    // need be.
    QPointer<NoFadeTiledLayer> self(this);
    tilePool().start([self, key, rect, level, generation, state = m_jobState, delegate = m_delegate] {
        QImage tile;
        if (state->generation.load() == generation && state->exponent.load() == key.exponent) {
            // Part pixels round up: 300.5 units at level 0.5 are 150.25, so 151 pixels. The 1e-6
            // stops rounding noise from adding a pixel to a whole number.
            const QSize pixels(std::max(1, int(std::ceil(rect.width() * level - 1e-6))),
                               std::max(1, int(std::ceil(rect.height() * level - 1e-6))));
            tile = delegate->opaqueTile(rect, level, pixels);
            // A null or differently sized image means the delegate offers no ready tile, so it is
            // asked to paint one instead.
            if (tile.size() != pixels) {
                tile = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
                tile.fill(Qt::transparent);
                QPainter context(&tile);
                // Scaling before translating puts the tile's content corner at pixel 0, 0 and lets
                // the delegate draw in content units.
                context.scale(level, level);
                context.translate(-rect.topLeft());
                context.setClipRect(rect);
                delegate->drawTiledLayerInContext(context, rect, level);
            }
        }
        {
            const std::lock_guard lock(state->finishedLock);
            // A skipped job reports too, with a null image; otherwise its pending entry would stay
            // and block later requests for the tile.
            state->finished.append({key, generation, tile});
        }
        runOnMain([self] {
            if (self)
                self->takeFinishedTiles();
        });
    });
}

bool NoFadeTiledLayer::takeFinishedTiles(const QRect &beingPainted)
{
    QList<FinishedTile> finished;
    {
        const std::lock_guard lock(m_jobState->finishedLock);
        // Swapping the list out keeps the lock short, so jobs don't wait for the caching below.
        finished.swap(m_jobState->finished);
    }
    const quint64 current = m_jobState->generation.load();
    bool asked = false;
    for (const FinishedTile &done : finished) {
        // After a content change the key may be pending again under a newer generation; a late old
        // result must not remove that entry.
        if (m_pending.value(done.key, ~quint64(0)) == done.generation)
            m_pending.remove(done.key);
        if (done.generation != current)
            continue;
        // The cache owns the copy and may evict other tiles to make room for it.
        if (!done.image.isNull())
            m_tiles.insert(done.key, new QImage(done.image),
                           qsizetype(std::max<qint64>(1, done.image.sizeInBytes() / 1024)));
        // The width cannot be 0 here: tiles are requested for non-empty content, and a size change
        // makes their generation stale.
        const double zoom = width() / m_contentSize.width();
        const QRectF rect = tileRect(done.key);
        // A null image still leads to a repaint, which asks for the tile again if its level is
        // showing. The extra pixel on each side covers edges smoothed across tile borders.
        const QRect area =
            QRectF(rect.topLeft() * zoom, rect.size() * zoom).toAlignedRect().adjusted(-1, -1, 1, 1) &
            this->rect();
        // What the current painting covers needs no update; with the default empty rectangle
        // nothing is subtracted.
        const QRegion rest = QRegion(area) - beingPainted;
        if (!rest.isEmpty()) {
            update(rest);
            asked = true;
        }
    }
    return asked;
}

} // namespace zembo
