#pragma once

#include "viewers/pages/TiledLayerDelegate.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

class QThreadPool;

namespace zembo {

// A layer that shows its content tile by tile at several levels of detail. It fills its
// parent's content view (its widget size is the content size times the zoom); visible tiles
// of the level that fits the zoom are drawn on a thread pool by the tile delegate and shown
// the moment they are done (no fade), also by a painting that comes before the word that they
// are done has; until then coarser tiles stand in. Finished tiles are
// cached within a byte bound. Every content change bumps a generation: tiles drawn for an
// older one are dropped, and queued jobs for it or for a level no longer shown do not run.
class NoFadeTiledLayer : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 defaultCacheBytes = qint64(96) * 1024 * 1024;

    explicit NoFadeTiledLayer(QWidget *parent = nullptr);
    ~NoFadeTiledLayer() override;

    std::shared_ptr<const TiledLayerDelegate> tileDelegate() const { return m_delegate; }
    // Replaces the content: the old tiles go, queued jobs for the old content do not run.
    void setTileDelegate(std::shared_ptr<const TiledLayerDelegate> delegate);

    // The layer's bounds in content units (its size at zoom 1).
    QSizeF contentSize() const { return m_contentSize; }
    void setContentSize(QSizeF size);
    int levelsOfDetail() const { return m_levels; }
    void setLevelsOfDetail(int levels) { m_levels = levels; }
    int levelsOfDetailBias() const { return m_bias; }
    void setLevelsOfDetailBias(int bias) { m_bias = bias; }
    int tileSize() const { return m_tileSize; }
    void setTileSize(int size) { m_tileSize = size; }
    void setCacheBytes(qint64 bytes);

    // Draws everything anew.
    void setNeedsDisplay();
    // Drops every drawn tile (the layer's contents become empty).
    void clearContents();

    // The level drawn at the current zoom and device pixel ratio.
    double currentLevelScale() const;
    // True when the last painting found every visible tile of its level done and no job runs.
    bool isComplete() const
    {
        return (m_lastPaintComplete || m_contentSize.isEmpty()) && m_pending.isEmpty();
    }
    int pendingTileCount() const { return int(m_pending.size()); }

    // The pool the tiles of every layer are drawn on.
    static QThreadPool &tilePool();

signals:
    // A painting has just left every tile of its level that shows drawn (no stand-ins).
    void drawn();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct TileKey
    {
        int exponent;
        int column;
        int row;
        bool operator==(const TileKey &other) const = default;
    };
    friend size_t qHash(const TileKey &key, size_t seed)
    {
        return qHashMulti(seed, key.exponent, key.column, key.row);
    }

    QRectF tileRect(const TileKey &key) const;
    // The tiles of the level whose content shows in the area (widget coordinates).
    QList<TileKey> tilesCovering(const QRect &area, int exponent) const;
    void requestTile(const TileKey &key);
    // Asks for the tiles of the level that show and are not drawn yet.
    void requestShownTiles();
    // Takes the tiles the jobs have finished into the cache; asks for a painting of those
    // outside the area being painted (all of them where there is none), and says if it did.
    bool takeFinishedTiles(const QRect &beingPainted = {});
    bool drawStandIn(QPainter &painter, const TileKey &key, double zoom);

    std::shared_ptr<const TiledLayerDelegate> m_delegate;
    // Shared with the jobs: the content generation and the level now shown.
    struct FinishedTile
    {
        TileKey key;
        quint64 generation;
        QImage image;
    };
    struct JobState
    {
        std::atomic<quint64> generation{0};
        std::atomic<int> exponent{0};
        std::mutex finishedLock;
        QList<FinishedTile> finished;
    };
    std::shared_ptr<JobState> m_jobState;
    QSizeF m_contentSize;
    int m_levels = 1;
    int m_bias = 0;
    int m_tileSize = 1024;
    QCache<TileKey, QImage> m_tiles;   // cost in KiB
    QHash<TileKey, quint64> m_pending; // generation each was asked for
    bool m_lastPaintComplete = false;
};

} // namespace zembo
