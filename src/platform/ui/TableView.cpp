/*
 * Lays out sections of rows on a scroll area with cells just for the rows in view, and turns taps,
 * long presses and pans into selection, scrolling, row actions and reordering. reloadData() takes
 * counts and heights into m_sections; layoutVisible() then fetches, places and recycles cells from
 * those numbers. Positions in m_sections are content coordinates, and the view shows them shifted
 * up by m_offset. That offset may be fractional or, during a pull past the top, negative, while
 * the scroll bar holds it clamped to whole numbers.
 */
#include "platform/ui/TableView.h"

#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/SectionIndexView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>

namespace zembo {

namespace {
constexpr int kActionWidth = 80;
// Drives each animated setContentOffset(), not just the return after a pull.
constexpr int kBounceMs = 250;
const QColor kGroupedBackground(239, 239, 244);
} // namespace

TableView::TableView(Style style, QWidget *parent)
    : QAbstractScrollArea(parent), m_style(style), m_index(new SectionIndexView(this))
{
    setObjectName(QStringLiteral("TableView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(int(m_rowHeight));
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, style == Grouped ? kGroupedBackground : QColor(Qt::white));
    viewport()->setPalette(pal);
    m_index->hide();
    connect(m_index, &SectionIndexView::indexTouched, this, &TableView::jumpToIndex);

    // The recognizers sit on the viewport, where the cells are, so their locations compare
    // directly with cell positions.
    m_tap = new TapGestureRecognizer(viewport(), 1);
    connect(m_tap, &GestureRecognizer::recognized, this, [this] { handleTap(m_tap->location()); });
    m_longPress = new LongPressGestureRecognizer(viewport());
    connect(m_longPress, &GestureRecognizer::recognized, this,
            [this] { handleLongPress(m_longPress->location()); });
    m_pan = new PanGestureRecognizer(viewport());
    connect(m_pan, &GestureRecognizer::stateChanged, this,
            [this](GestureRecognizer::State s) { handlePan(s); });
}

TableView::~TableView() = default;

void TableView::setDataSource(TableViewDataSource *source)
{
    // The reload asks the new source at once, so it must be ready to answer before it is set. A
    // null source leaves the table without sections.
    m_dataSource = source;
    reloadData();
}

void TableView::setDelegate(TableViewDelegate *delegate)
{
    // Heights and header looks come from the delegate, so what the former one answered has to be
    // asked for again.
    m_delegate = delegate;
    reloadData();
}

void TableView::setRowHeight(qreal height)
{
    m_rowHeight = height;
    reloadData();
}

void TableView::setEstimatedRowHeight(qreal height)
{
    // 0 turns estimating off, and a negative height counts as 0.
    height = std::max(0.0, height);
    if (height == m_estimatedRowHeight)
        return;
    m_estimatedRowHeight = height;
    reloadData();
}

void TableView::setAllowsMultipleSelectionDuringEditing(bool allows)
{
    m_allowsMultipleSelectionDuringEditing = allows;
    // The layout runs configure() for the rows in view, which swaps their edit controls for the
    // new mode.
    layoutVisible();
}

void TableView::setEditing(bool editing, bool animated)
{
    if (m_editing == editing)
        return;
    // Set before the rest, because configure() reads the mode during the layout below.
    m_editing = editing;
    hideSwipeActions();
    // Selections of one mode do not carry over to the other.
    for (const IndexPath &p : indexPathsForSelectedRows())
        setSelected(p, false);
    // The cells in view switch here, with the animation. configure() later switches without one,
    // and just those cells whose mode still differs.
    for (auto it = m_visible.cbegin(); it != m_visible.cend(); ++it)
        it.value()->setEditing(editing, animated);
    layoutVisible();
}

void TableView::setTableHeaderView(QWidget *view)
{
    // The table takes the view over and deletes the one it replaces, later rather than at once, as
    // that view may be handling an event. Passing the same view again keeps it and takes up a
    // changed size hint.
    if (m_tableHeader && m_tableHeader != view)
        m_tableHeader->deleteLater();
    m_tableHeader = view;
    if (view) {
        view->setParent(viewport());
        view->show();
    }
    reloadData();
}

int TableView::numberOfRowsInSection(int section) const
{
    if (section < 0 || section >= int(m_sections.size()))
        return 0;
    // rowTops has one entry more than there are rows, the last being the end of the last row.
    // Three rows of 44 from 28 give 28, 72, 116 and 160: four entries, three rows.
    return int(m_sections[section].rowTops.size()) - 1;
}

bool TableView::isValid(IndexPath p) const
{
    return p.section >= 0 && p.section < int(m_sections.size()) && p.row >= 0 &&
           p.row < numberOfRowsInSection(p.section);
}

qreal TableView::askRowHeight(IndexPath p) const
{
    const qreal h =
        m_delegate ? m_delegate->tableViewHeightForRowAtIndexPath(const_cast<TableView *>(this), p) : -1;
    // A negative answer, or no delegate, means the table's own row height; 0 is a real answer and
    // gives a row without height.
    return h < 0 ? m_rowHeight : h;
}

// Asks the data source for everything anew and stacks the sections from top to bottom, with y as
// the end of the content so far. Cells are not touched, so a layout of the visible rows has to
// follow.
void TableView::computeLayout()
{
    // Estimated mode: the row at the top of the view stays there when the rows are laid out
    // anew (the rows above it become estimates again).
    std::optional<IndexPath> anchor;
    qreal anchorWithin = 0;
    if (m_estimatedRowHeight > 0) {
        // During a pull the row at the top of the content is the anchor. With its top at 0 and an
        // offset of -20, anchorWithin is -20 and the pull survives the new layout.
        anchor = rowAtContentY(std::max(m_offset, 0.0), false);
        if (anchor)
            anchorWithin = m_offset - m_sections[anchor->section].rowTops[size_t(anchor->row)];
    }
    m_sections.clear();
    m_laidOutWidth = viewport()->width();
    qreal y = m_tableHeader ? m_tableHeader->sizeHint().height() : 0;
    if (m_tableHeader)
        m_tableHeader->resize(viewport()->width(), int(y));
    // Without a source the header view is the whole content.
    if (!m_dataSource) {
        m_contentHeight = y;
        return;
    }
    const int count = std::max(0, m_dataSource->numberOfSectionsInTableView(this));
    m_sections.resize(count);
    const bool grouped = m_style == Grouped;
    for (int s = 0; s < count; ++s) {
        Section &sec = m_sections[s];
        sec.top = y;
        sec.header = m_dataSource->tableViewTitleForHeaderInSection(this, s);
        sec.footer = m_dataSource->tableViewTitleForFooterInSection(this, s);
        // A grouped section without a title still keeps a gap of 20 above its rows; a plain one
        // keeps none.
        sec.headerHeight = grouped ? (sec.header.isEmpty() ? 20 : 44) : (sec.header.isEmpty() ? 0 : 28);
        // Just titled headers are asked about, and a negative answer keeps the default height.
        if (!sec.header.isEmpty() && m_delegate) {
            const qreal h = m_delegate->tableViewHeightForHeaderInSection(this, s);
            if (h >= 0)
                sec.headerHeight = h;
        }
        sec.footerHeight = grouped ? (sec.footer.isEmpty() ? 10 : 36) : (sec.footer.isEmpty() ? 0 : 28);
        sec.rowsTop = y + sec.headerHeight;
        const int rows = std::max(0, m_dataSource->tableViewNumberOfRowsInSection(this, s));
        // The extra entry takes the end of the last row, so an empty section still has one entry
        // and back() is valid.
        sec.rowTops.resize(size_t(rows) + 1);
        if (m_estimatedRowHeight > 0) {
            // No row height is asked for here; that waits until a row is needed. With rows
            // starting at 28 and an estimate of 50 the tops are 28, 78, 128 and so on.
            sec.measured.assign(size_t(rows), false);
            for (int r = 0; r <= rows; ++r)
                sec.rowTops[size_t(r)] = sec.rowsTop + r * m_estimatedRowHeight;
            sec.bottom = sec.rowTops[size_t(rows)] + sec.footerHeight;
        } else {
            askRowHeights(s);
        }
        y = sec.bottom;
    }
    m_contentHeight = y;
    // If the anchor row no longer exists the offset stays as it is, and the scroll range limits it
    // afterwards.
    if (anchor && isValid(*anchor)) {
        // Measuring downwards moves rows after the anchor but not its own top, so the offset can
        // be derived from it. An anchor whose top went from 700 to an estimated 500, with the view
        // 12 into it, turns an offset of 712 into 512.
        measureRows(*anchor, viewport()->height());
        m_offset = m_sections[anchor->section].rowTops[size_t(anchor->row)] + anchorWithin;
    }
}

void TableView::remeasureRows()
{
    // Row heights depend on the width (wrapped texts): at a new one they are asked for again.
    // The rows stay those the table last loaded; only a reload asks the data source for them.
    m_laidOutWidth = viewport()->width();
    if (m_estimatedRowHeight > 0) {
        // Each row is asked again when it comes into view.
        for (Section &sec : m_sections)
            sec.measured.assign(sec.measured.size(), false);
        return;
    }
    qreal y = m_tableHeader ? m_tableHeader->height() : 0;
    for (int s = 0; s < int(m_sections.size()); ++s) {
        Section &sec = m_sections[size_t(s)];
        // How far the sections above have grown or shrunk. The header keeps its height and moves
        // along; the rows are then stacked anew below it.
        const qreal delta = y - sec.top;
        sec.top += delta;
        sec.rowsTop += delta;
        askRowHeights(s);
        y = sec.bottom;
    }
    m_contentHeight = y;
}

// Fills in the tops and the bottom of one section from real heights. rowsTop, footerHeight and the
// size of rowTops must be set before. Rows of 44 and 60 from 28 give the tops 28, 72 and 132, and
// a footer of 28 puts the bottom at 160.
void TableView::askRowHeights(int section)
{
    Section &sec = m_sections[size_t(section)];
    qreal y = sec.rowsTop;
    const int rows = int(sec.rowTops.size()) - 1;
    for (int r = 0; r < rows; ++r) {
        sec.rowTops[size_t(r)] = y;
        y += askRowHeight({section, r});
    }
    sec.rowTops[size_t(rows)] = y;
    sec.bottom = y + sec.footerHeight;
}

// Moves the sections from the given one on, and the end of the content with them. A section index
// past the last is allowed and moves just the end, which is what happens when a row of the last
// section changes.
void TableView::shiftFrom(int section, qreal delta)
{
    for (int s = section; s < int(m_sections.size()); ++s) {
        Section &sec = m_sections[size_t(s)];
        sec.top += delta;
        sec.rowsTop += delta;
        for (qreal &top : sec.rowTops)
            top += delta;
        sec.bottom += delta;
    }
    m_contentHeight += delta;
}

// Replaces estimates by real heights from the given row on, downwards for a positive extent and
// upwards for a negative one, until the rows passed cover that much. The result tells whether a
// height changed, so the caller knows that positions moved. Rows already measured are not asked
// about again but count towards the extent; headers and footers do not count.
bool TableView::measureRows(IndexPath first, qreal extent)
{
    if (m_estimatedRowHeight <= 0 || !isValid(first))
        return false;
    const int step = extent < 0 ? -1 : 1;
    const qreal want = std::abs(extent);
    qreal covered = 0;
    bool moved = false;
    int s = first.section;
    int r = first.row;
    while (s >= 0 && s < int(m_sections.size())) {
        Section &sec = m_sections[size_t(s)];
        const int rows = int(sec.rowTops.size()) - 1;
        for (; r >= 0 && r < rows; r += step) {
            if (!sec.measured[size_t(r)]) {
                // Marked before the delegate is asked, so a call back into the table meanwhile
                // does not ask for the same row again.
                sec.measured[size_t(r)] = true;
                const qreal old = sec.rowTops[size_t(r) + 1] - sec.rowTops[size_t(r)];
                const qreal delta = askRowHeight({s, r}) - old;
                if (delta != 0) {
                    // The row keeps its top and what follows moves. An estimate of 50 that turns
                    // out as 70 pushes the later rows, the section's end and the sections after it
                    // down by 20.
                    for (size_t i = size_t(r) + 1; i < sec.rowTops.size(); ++i)
                        sec.rowTops[i] += delta;
                    sec.bottom += delta;
                    shiftFrom(s + 1, delta); // moves the end of the content too
                    moved = true;
                }
            }
            covered += sec.rowTops[size_t(r) + 1] - sec.rowTops[size_t(r)];
            if (covered >= want)
                return moved;
        }
        s += step;
        // Going up, the next section starts at its last row, two less than the number of tops. For
        // an empty section that is -1, so the loop over its rows ends at once and the search moves
        // on.
        if (s >= 0 && s < int(m_sections.size()))
            r = step > 0 ? 0 : int(m_sections[size_t(s)].rowTops.size()) - 2;
    }
    return moved;
}

// Gives the rows in view their real heights and corrects m_offset so that the picture does not
// jump. It repeats because shorter rows draw further ones into view; it ends when a pass changes
// no height, or after 32 passes.
void TableView::measureVisible()
{
    if (m_estimatedRowHeight <= 0)
        return;
    const qreal height = viewport()->height();
    for (int pass = 0; pass < 32; ++pass) {
        // Worked out on each use, since m_contentHeight changes while rows are measured.
        const auto maxOffset = [&] {
            return std::max(0.0, std::ceil(m_contentHeight + m_bottomInset - height));
        };
        // Both are noted before measuring, because the new heights move the limits they are
        // compared with.
        const bool atEnd = m_offset > 0 && m_offset >= maxOffset();
        const bool pulled = m_offset < 0;
        // The first row reaching into the view.
        std::optional<IndexPath> first;
        for (int s = 0; s < int(m_sections.size()) && !first; ++s) {
            const Section &sec = m_sections[size_t(s)];
            // If the view begins in the section's header, rowAtY() gives -1, and the first row is
            // meant.
            if (sec.rowTops.size() > 1 && sec.rowTops.back() > m_offset)
                first = IndexPath{s, std::max(0, rowAtY(sec, m_offset))};
        }
        if (!first)
            break;
        // The first row in view that has its real height already (one scrolled back to from
        // below) keeps its place in the view while the rows above it are measured.
        std::optional<IndexPath> anchor;
        for (IndexPath p = *first; !anchor && p.section < int(m_sections.size());) {
            const Section &sec = m_sections[size_t(p.section)];
            if (p.row >= int(sec.rowTops.size()) - 1) {
                // Past the last row the search goes on with the next section, which may be empty
                // and is then passed in the same way.
                p = {p.section + 1, 0};
                continue;
            }
            if (sec.rowTops[size_t(p.row)] >= m_offset + height)
                break;
            if (sec.measured[size_t(p.row)])
                anchor = p;
            ++p.row;
        }
        const auto topOf = [this](IndexPath p) {
            return m_sections[size_t(p.section)].rowTops[size_t(p.row)];
        };
        const qreal anchorTop = anchor ? topOf(*anchor) : 0;
        const qreal top = topOf(*first);
        // The first row may begin below the view, under a tall header. The extent would then be
        // negative and measure upwards; at least 1 keeps the direction downwards.
        if (!measureRows(*first, std::max(1.0, m_offset + height - top)))
            break;
        // Rows that came out shorter may have drawn further ones into view: the next pass
        // measures them.
        if (atEnd)
            m_offset = maxOffset(); // the end of the content stays at the bottom of the view
        else if (anchor)
            m_offset += topOf(*anchor) - anchorTop;
        m_offset = std::min(m_offset, maxOffset());
        // A pull past the top keeps its negative offset; otherwise a correction must not create
        // one.
        if (!pulled)
            m_offset = std::max(m_offset, 0.0);
    }
    const int max = std::max(0, int(std::ceil(m_contentHeight + m_bottomInset - height)));
    // Without the flag the scroll bar's change would come back through scrollContentsBy(), cut
    // m_offset to a whole number and start another layout inside this one.
    m_settingOffset = true;
    verticalScrollBar()->setRange(0, max);
    verticalScrollBar()->setValue(int(std::clamp(m_offset, 0.0, qreal(max))));
    m_settingOffset = false;
}

void TableView::reloadData()
{
    // First, while the cell of the open row can still be found in m_visible.
    hideSwipeActions();
    for (TableViewCell *cell : m_visible)
        recycle(cell);
    m_visible.clear();
    qDeleteAll(m_headers);
    qDeleteAll(m_footers);
    m_headers.clear();
    m_footers.clear();
    computeLayout();
    // The selection is kept by index path, not by content: after a row is inserted above, the same
    // position stays selected. Paths that no longer exist are dropped.
    for (auto it = m_selected.begin(); it != m_selected.end();)
        it = isValid(*it) ? std::next(it) : m_selected.erase(it);
    const QStringList titles =
        m_dataSource ? m_dataSource->sectionIndexTitlesForTableView(this) : QStringList{};
    m_index->setTitles(titles);
    m_index->setVisible(!titles.isEmpty());
    // Makes room for the index beside the rows. This can change the viewport's width, and
    // resizeEvent() then asks for the row heights again.
    setViewportMargins(0, 0, titles.isEmpty() ? 0 : SectionIndexView::kWidth, 0);
    updateScrollRange();
    layoutVisible();
}

void TableView::insertRowsAtIndexPaths(const QList<IndexPath> &indexPaths, RowAnimation animation)
{
    // The data source must already contain the new rows, and the index paths name their places
    // after the insertion.
    reloadData();
    if (animation == RowAnimationNone)
        return;
    for (const IndexPath &p : indexPaths) {
        // Rows outside the view have no cell and need no animation.
        TableViewCell *cell = m_visible.value(p);
        if (!cell)
            continue;
        auto *a = new QVariantAnimation(this);
        a->setDuration(kRowAnimationMs);
        // A fade runs the opacity from 0 to 1. The other animations run the share of the width by
        // which the cell is still off to the right, from 1 to 0.
        a->setStartValue(animation == RowAnimationFade ? 0.0 : 1.0);
        a->setEndValue(animation == RowAnimationFade ? 1.0 : 0.0);
        QPointer<TableViewCell> guarded(cell);
        QPointer<QGraphicsOpacityEffect> effect =
            animation == RowAnimationFade ? new QGraphicsOpacityEffect(cell) : nullptr;
        const bool fades = !effect.isNull();
        if (fades) {
            effect->setOpacity(0);
            cell->setGraphicsEffect(effect);
        } else {
            cell->move(cell->x() + cell->width(), cell->y());
        }
        // The place to come to rest, worked out after the cell was moved aside. A cell 320 wide
        // that belongs at 0 now stands at 320, which gives 0 again.
        const int x = cell->x() - (fades ? 0 : cell->width());
        // The cell may be handed to another row meanwhile: then it is put back in place.
        connect(a, &QVariantAnimation::valueChanged, cell,
                [this, guarded, p, effect, fades, x](const QVariant &v) {
                    if (!guarded)
                        return;
                    const bool same = m_visible.value(p) == guarded;
                    if (fades) {
                        if (effect)
                            effect->setOpacity(same ? v.toReal() : 1.0);
                    } else {
                        guarded->move(same ? x + int(v.toReal() * guarded->width()) : x, guarded->y());
                    }
                });
        // Bound to the table and not to the cell, so the count of running animations goes down
        // even if the cell is gone by then.
        connect(a, &QVariantAnimation::finished, this, [this, guarded, effect, fades, x] {
            --m_rowAnimations;
            if (!guarded)
                return;
            if (fades) {
                // Removed just if it is still the cell's own effect; a later animation may have
                // replaced it.
                if (effect && guarded->graphicsEffect() == effect)
                    guarded->setGraphicsEffect(nullptr);
            } else {
                guarded->move(x, guarded->y());
            }
        });
        ++m_rowAnimations;
        a->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// The paths name the rows as the table still shows them, while the data source must already be
// without them. The reload therefore shows the remaining rows at once, and pictures of the old
// ones leave on top of them.
void TableView::deleteRowsAtIndexPaths(const QList<IndexPath> &indexPaths, RowAnimation animation)
{
    // Pictures of the leaving rows, taken before the table lays itself out anew.
    QList<QLabel *> ghosts;
    if (animation != RowAnimationNone) {
        for (const IndexPath &p : indexPaths) {
            TableViewCell *cell = m_visible.value(p);
            if (!cell || !cell->isVisible())
                continue;
            auto *ghost = new QLabel(viewport());
            ghost->setObjectName(QStringLiteral("leavingRow"));
            // The pictures must not catch presses meant for the rows below them.
            ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
            ghost->setPixmap(cell->grab());
            ghost->setGeometry(cell->geometry());
            ghosts << ghost;
        }
    }
    reloadData();
    for (QLabel *ghost : std::as_const(ghosts)) {
        ghost->show();
        ghost->raise();
        // Owned by the picture, so it is deleted together with it.
        auto *a = new QVariantAnimation(ghost);
        a->setDuration(kRowAnimationMs);
        a->setStartValue(0.0);
        a->setEndValue(1.0);
        if (animation == RowAnimationFade) {
            auto *effect = new QGraphicsOpacityEffect(ghost);
            ghost->setGraphicsEffect(effect);
            connect(a, &QVariantAnimation::valueChanged, ghost,
                    [effect](const QVariant &v) { effect->setOpacity(1.0 - v.toReal()); });
        } else {
            const int x = ghost->x();
            connect(a, &QVariantAnimation::valueChanged, ghost, [ghost, x](const QVariant &v) {
                ghost->move(x + int(v.toReal() * ghost->width()), ghost->y());
            });
        }
        connect(a, &QVariantAnimation::finished, this, [this, ghost] {
            --m_rowAnimations;
            ghost->deleteLater();
        });
        ++m_rowAnimations;
        a->start();
    }
}

void TableView::setBottomInset(int inset)
{
    inset = std::max(0, inset);
    if (inset == m_bottomInset)
        return;
    // Extra room after the content, so the last row can be scrolled clear of something that covers
    // the bottom. A content of 1000 with an inset of 50 in a view of 480 scrolls up to 570.
    m_bottomInset = inset;
    updateScrollRange();
}

void TableView::updateScrollRange()
{
    const int max = std::max(0, int(std::ceil(m_contentHeight + m_bottomInset - viewport()->height())));
    verticalScrollBar()->setRange(0, max);
    verticalScrollBar()->setPageStep(viewport()->height());
    // Content that became shorter pulls the view back to its new end. A negative offset is left
    // alone, so a pull in progress goes on.
    if (m_offset > max)
        setContentOffset(max);
}

int TableView::rowAtY(const Section &s, qreal y) const
{
    // Last row whose top is at or above y.
    auto it = std::upper_bound(s.rowTops.begin(), s.rowTops.end() - 1, y);
    return int(it - s.rowTops.begin()) - 1;
}

// Finds the row at a content position, or nothing if it falls on a header, a footer or a gap. A
// section of 0 or more limits the search to that section. Clamping works just together with such a
// limit and then gives the section's first or last row for a position outside its rows.
std::optional<IndexPath> TableView::rowAtContentY(qreal y, bool clampToSection, int section) const
{
    for (int s = 0; s < int(m_sections.size()); ++s) {
        if (section >= 0 && s != section)
            continue;
        const Section &sec = m_sections[s];
        const int rows = int(sec.rowTops.size()) - 1;
        if (rows == 0)
            continue;
        if (y >= sec.rowsTop && y < sec.rowTops.back())
            return IndexPath{s, rowAtY(sec, y)};
        if (clampToSection && section == s)
            return IndexPath{s, y < sec.rowsTop ? 0 : rows - 1};
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(QPointF point) const
{
    // The point is in viewport coordinates; adding the offset makes it a content position, also
    // during a pull.
    return rowAtContentY(point.y() + m_offset, false);
}

// The result is in content coordinates, so callers subtract m_offset to place something on screen.
// An unknown row gives an empty rectangle.
QRectF TableView::rectForRowAtIndexPath(IndexPath p) const
{
    if (!isValid(p))
        return {};
    const Section &s = m_sections[p.section];
    const qreal top = s.rowTops[size_t(p.row)];
    const int inset = horizontalInset();
    return QRectF(inset, top, viewport()->width() - 2 * inset, s.rowTops[size_t(p.row) + 1] - top);
}

QRectF TableView::rectForHeaderInSection(int section) const
{
    if (section < 0 || section >= int(m_sections.size()))
        return {};
    const Section &s = m_sections[section];
    return QRectF(0, s.top, viewport()->width(), s.headerHeight);
}

QLabel *TableView::headerLabelForSection(int section) const
{
    return m_headers.value(section);
}

QLabel *TableView::footerLabelForSection(int section) const
{
    return m_footers.value(section);
}

TableViewCell *TableView::dequeueReusableCellWithIdentifier(const QString &identifier)
{
    auto it = m_pool.find(identifier);
    // Null tells the data source to make a new cell.
    if (it == m_pool.end() || it->isEmpty())
        return nullptr;
    // The cell leaves the pool for good here. It comes back under the table's care when the data
    // source returns it for a row.
    TableViewCell *cell = it->takeLast();
    cell->prepareForReuse();
    return cell;
}

// Takes a cell out of use. The caller has to drop it from m_visible, or a row would share its cell
// with the pool.
void TableView::recycle(TableViewCell *cell)
{
    cell->hide();
    cell->setSwipeOffset(0);
    // Without an identifier the cell could not be found in the pool again, so it is deleted,
    // later, as it may be in the middle of an event.
    if (cell->reuseIdentifier().isEmpty())
        cell->deleteLater();
    else
        m_pool[cell->reuseIdentifier()] << cell;
}

TableViewCell *TableView::cellForRowAtIndexPath(IndexPath p) const
{
    return m_visible.value(p);
}

QList<TableViewCell *> TableView::visibleCells() const
{
    QList<IndexPath> paths = indexPathsForVisibleRows();
    QList<TableViewCell *> cells;
    for (const IndexPath &p : paths)
        cells << m_visible.value(p);
    return cells;
}

QList<IndexPath> TableView::indexPathsForVisibleRows() const
{
    QList<IndexPath> paths = m_visible.keys();
    // The hash gives its keys in no fixed order, and visibleCells() relies on this sorting to run
    // from top to bottom.
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool TableView::multipleSelectionNow() const
{
    return m_editing ? m_allowsMultipleSelectionDuringEditing : m_allowsMultipleSelection;
}

// Brings a cell in line with its row: edit control, reorder control and selection. It runs for the
// rows in view on each layout, also while scrolling, so a setter is called just when the value
// differs. In editing mode it needs a data source, which layoutVisible() checks.
void TableView::configure(TableViewCell *cell, IndexPath p)
{
    TableViewCell::EditControl control = TableViewCell::EditControlNone;
    bool indent = false;
    bool movable = false;
    if (m_editing) {
        const bool editable = m_dataSource->tableViewCanEditRowAtIndexPath(this, p);
        // Check marks replace the delete and insert controls here, so the delegate is not asked
        // for an editing style.
        if (m_allowsMultipleSelectionDuringEditing) {
            control = editable ? TableViewCell::EditControlCheck : TableViewCell::EditControlNone;
        } else if (editable) {
            const EditingStyle style = m_delegate
                                           ? m_delegate->tableViewEditingStyleForRowAtIndexPath(this, p)
                                           : EditingStyle::Delete;
            control = style == EditingStyle::Delete   ? TableViewCell::EditControlDelete
                      : style == EditingStyle::Insert ? TableViewCell::EditControlInsert
                                                      : TableViewCell::EditControlNone;
        }
        // Rows without a control are not indented, whatever the delegate would say.
        indent = control != TableViewCell::EditControlNone &&
                 (!m_delegate || m_delegate->tableViewShouldIndentWhileEditingRowAtIndexPath(this, p));
        movable = m_dataSource->tableViewCanMoveRowAtIndexPath(this, p);
    }
    if (cell->isEditing() != m_editing)
        cell->setEditing(m_editing, false);
    if (cell->editControl() != control)
        cell->setEditControl(control, indent);
    if (cell->showsReorderControl() != movable)
        cell->setShowsReorderControl(movable);
    const bool selected = m_selected.count(p) > 0;
    if (cell->isSelected() != selected)
        cell->setSelected(selected, false);
}

// Puts cells, section labels and action buttons where m_offset wants them. Cells of rows still in
// view move from m_visible into a new map, missing ones come from the data source, and what is
// left in m_visible goes to the pool. Both maps are half filled meanwhile, so the data source and
// the delegate must not reload or scroll the table from the calls made here.
void TableView::layoutVisible()
{
    // Has to come first: it can change both the row positions and m_offset, which the lines below
    // read.
    measureVisible();
    if (m_tableHeader)
        m_tableHeader->setGeometry(0, int(-m_offset), viewport()->width(), m_tableHeader->height());
    const qreal top = m_offset;
    const qreal bottom = m_offset + viewport()->height();
    QHash<IndexPath, TableViewCell *> now;
    QSet<int> headersShown;
    QSet<int> footersShown;
    const int inset = horizontalInset();
    const int width = viewport()->width() - 2 * inset;
    for (int s = 0; s < int(m_sections.size()) && m_dataSource; ++s) {
        const Section &sec = m_sections[s];
        // Sections wholly above the view are passed over, and the first one below it ends the
        // loop, since sections lie in order.
        if (sec.bottom < top)
            continue;
        if (sec.top > bottom)
            break;
        const int rows = int(sec.rowTops.size()) - 1;
        if (rows > 0 && sec.rowTops.back() > top && sec.rowsTop < bottom) {
            const int first = std::max(0, rowAtY(sec, std::max(top, sec.rowsTop)));
            for (int r = first; r < rows && sec.rowTops[size_t(r)] < bottom; ++r) {
                const IndexPath p{s, r};
                // Taken out, not just looked up, so that m_visible ends up holding exactly the
                // cells whose rows have left the view.
                TableViewCell *cell = m_visible.take(p);
                if (!cell) {
                    cell = m_dataSource->tableViewCellForRowAtIndexPath(this, p);
                    if (!cell)
                        continue;
                    // Setting a new parent hides a widget, which is one reason for the show()
                    // below.
                    cell->setParent(viewport());
                }
                configure(cell, p);
                const qreal y = sec.rowTops[size_t(r)] - m_offset;
                const qreal h = sec.rowTops[size_t(r) + 1] - sec.rowTops[size_t(r)];
                // A row being dragged stays where the finger has put it.
                if (!(m_panMode == PanMode::Reorder && m_panRow == p))
                    cell->setGeometry(inset, int(std::round(y)), width, int(std::round(h)));
                // The cell moves left by the width of its buttons. The other rows are set back to
                // 0, which also covers cells that were reused.
                cell->setSwipeOffset(m_swipeRow == p ? -m_swipeWidth : 0);
                cell->show();
                now.insert(p, cell);
            }
        }
        auto label = [this](QHash<int, QLabel *> &map, int s, bool footer) {
            QLabel *l = map.value(s);
            if (!l) {
                l = new QLabel(viewport());
                l->setObjectName(footer ? QStringLiteral("sectionFooter") : QStringLiteral("sectionHeader"));
                l->setAttribute(Qt::WA_TransparentForMouseEvents);
                l->setContentsMargins(m_style == Grouped ? 20 : 12, 0, 12,
                                      m_style == Grouped && !footer ? 6 : 0);
                l->setAlignment(Qt::AlignLeft |
                                (m_style == Grouped && !footer ? Qt::AlignBottom : Qt::AlignVCenter));
                if (m_style == Plain && !footer) {
                    l->setAutoFillBackground(true);
                    l->setStyleSheet(QStringLiteral(
                        "background: rgb(247, 247, 247); color: rgb(60, 60, 60); font-weight: bold;"));
                } else {
                    l->setStyleSheet(QStringLiteral("color: rgb(109, 109, 114);"));
                }
                map.insert(s, l);
                // Called once for a new label and not on each layout, so the look the delegate
                // gives it lasts until a reload deletes the label.
                if (!footer && m_delegate)
                    m_delegate->tableViewWillDisplayHeaderView(this, l, s);
            }
            return l;
        };
        if (!sec.header.isEmpty()) {
            QLabel *h = label(m_headers, s, false);
            h->setText(sec.header);
            qreal y = sec.top;
            if (m_style == Plain) // the header of the top section stays pinned while its rows pass
                y = std::min(std::max(sec.top, top), sec.bottom - sec.headerHeight);
            h->setGeometry(0, int(std::round(y - m_offset)), viewport()->width(), int(sec.headerHeight));
            h->show();
            // The rows pass below the pinned header, so it has to lie above cells that were added
            // later.
            h->raise();
            headersShown.insert(s);
        }
        if (!sec.footer.isEmpty()) {
            QLabel *f = label(m_footers, s, true);
            f->setText(sec.footer);
            f->setGeometry(0, int(std::round(sec.bottom - sec.footerHeight - m_offset)), viewport()->width(),
                           int(sec.footerHeight));
            f->show();
            footersShown.insert(s);
        }
    }
    for (TableViewCell *cell : std::as_const(m_visible))
        recycle(cell);
    m_visible = now;
    // Labels out of view are hidden and kept for when their section comes back; a reload deletes
    // them.
    for (auto it = m_headers.begin(); it != m_headers.end(); ++it)
        if (!headersShown.contains(it.key()))
            it.value()->hide();
    for (auto it = m_footers.begin(); it != m_footers.end(); ++it)
        if (!footersShown.contains(it.key()))
            it.value()->hide();
    // The buttons belong to the viewport and not to the cell, so they have to follow the row at
    // each scroll step.
    if (m_swipeRow) {
        const QRectF r = rectForRowAtIndexPath(*m_swipeRow);
        int x = int(r.right()) + 1 - m_swipeWidth;
        for (QPushButton *b : std::as_const(m_swipeButtons)) {
            b->setGeometry(x, int(r.top() - m_offset), kActionWidth, int(r.height()));
            x += kActionWidth;
        }
    }
    // Last of the raises, so the dragged row passes above the other rows and the headers.
    if (m_panMode == PanMode::Reorder && m_panRow)
        if (TableViewCell *c = m_visible.value(*m_panRow))
            c->raise();
    // Placed in the margin beside the viewport, in the table's own coordinates.
    m_index->setGeometry(viewport()->geometry().right() + 1, viewport()->geometry().top(),
                         SectionIndexView::kWidth, viewport()->height());
}

// Moves the view to a content position and ends an animated move still under way, which would
// otherwise go on pulling towards its own goal. The position is not limited here: a pull needs
// values below 0, so other callers clamp first.
void TableView::setContentOffset(qreal y, bool animated)
{
    if (m_offsetAnimation)
        m_offsetAnimation->stop();
    if (animated) {
        auto *a = new QVariantAnimation(this);
        a->setDuration(kBounceMs);
        a->setStartValue(m_offset);
        a->setEndValue(y);
        a->setEasingCurve(QEasingCurve::OutCubic);
        connect(a, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &v) { applyContentOffset(v.toReal()); });
        m_offsetAnimation = a;
        a->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    applyContentOffset(y);
}

void TableView::applyContentOffset(qreal y)
{
    m_offset = y;
    m_settingOffset = true;
    // The bar cannot show a pull or a fraction; m_offset keeps the exact value.
    verticalScrollBar()->setValue(int(std::clamp(y, 0.0, qreal(verticalScrollBar()->maximum()))));
    m_settingOffset = false;
    layoutVisible();
    // Reports m_offset and not y, because measuring rows during the layout may have corrected it.
    emit contentOffsetChanged(m_offset);
    if (m_delegate)
        m_delegate->scrollViewDidScroll(this);
}

void TableView::scrollContentsBy(int, int)
{
    // Changes the table makes itself arrive here too, through the scroll bar, and are already
    // dealt with. What remains comes from the user moving the bar. The base class is not called,
    // as the layout places the cells itself.
    if (m_settingOffset)
        return;
    m_offset = verticalScrollBar()->value();
    layoutVisible();
    emit contentOffsetChanged(m_offset);
    if (m_delegate)
        m_delegate->scrollViewDidScroll(this);
}

void TableView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A header view begins the content with its own height, so the whole layout is worked out
    // anew. Without one just a new width matters, since the height of the view does not change the
    // rows.
    if (m_tableHeader)
        computeLayout();
    else if (viewport()->width() != m_laidOutWidth)
        remeasureRows();
    updateScrollRange();
    layoutVisible();
}

bool TableView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Paint && m_style == Grouped) {
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), kGroupedBackground);
        // True ends the handling of the paint event here, with the background painted; the cells
        // are child widgets and paint themselves.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TableView::mousePressEvent(QMouseEvent *event)
{
    // Accepted here, as in the two handlers below, so the event does not travel on to the parent
    // widget; the recognizers do the actual work.
    event->accept();
}

void TableView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void TableView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void TableView::scrollToRowAtIndexPath(IndexPath p, ScrollPosition position, bool animated)
{
    if (!isValid(p))
        return;
    const qreal h = viewport()->height();
    if (m_estimatedRowHeight > 0) {
        // The row and a view's height on either side get their real heights first, so the row
        // lands where asked. Rows passed on the way would move it while an animation runs.
        measureRows(p, h);
        measureRows(p, -h);
        updateScrollRange();
        animated = false;
    }
    // Taken after the measuring, which may have moved the row.
    const QRectF r = rectForRowAtIndexPath(p);
    qreal y = m_offset;
    switch (position) {
    case ScrollTop:
        y = r.top();
        break;
    case ScrollMiddle:
        y = r.center().y() - h / 2;
        break;
    case ScrollBottom:
        y = r.bottom() - h;
        break;
    case ScrollNone:
        // Moves no further than needed. With a view of 480 at offset 100, a row from 560 to 604
        // leads to offset 124, and a row already in view leaves the offset as it is.
        if (r.top() < m_offset)
            y = r.top();
        else if (r.bottom() > m_offset + h)
            y = r.bottom() - h;
        break;
    }
    setContentOffset(std::clamp(y, 0.0, qreal(verticalScrollBar()->maximum())), animated);
}

void TableView::setSelected(IndexPath p, bool selected)
{
    if (selected)
        m_selected.insert(p);
    else
        m_selected.erase(p);
    // A row out of view has no cell to tell; configure() passes the state on when it gets one.
    if (TableViewCell *c = m_visible.value(p))
        c->setSelected(selected, false);
}

// Selecting from code does not call the delegate; only handleTap() reports to it. With ScrollNone
// the view does not move at all, even if the row is out of sight.
void TableView::selectRowAtIndexPath(IndexPath p, bool, ScrollPosition position)
{
    if (!isValid(p))
        return;
    if (!multipleSelectionNow())
        for (const IndexPath &q : indexPathsForSelectedRows())
            if (q != p)
                setSelected(q, false);
    setSelected(p, true);
    if (position != ScrollNone)
        scrollToRowAtIndexPath(p, position, false);
}

void TableView::deselectRowAtIndexPath(IndexPath p, bool)
{
    setSelected(p, false);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const
{
    if (m_selected.empty())
        return std::nullopt;
    return *m_selected.begin();
}

QList<IndexPath> TableView::indexPathsForSelectedRows() const
{
    // A copy, so that callers can change the selection while they walk through it.
    return QList<IndexPath>(m_selected.begin(), m_selected.end());
}

void TableView::jumpToIndex(int index, const QString &title)
{
    if (!m_dataSource)
        return;
    const int section = m_dataSource->tableViewSectionForSectionIndexTitleAtIndex(this, title, index);
    // The data source may answer with a section that does not exist, and the touch then does
    // nothing.
    if (section < 0 || section >= int(m_sections.size()))
        return;
    setContentOffset(std::clamp(m_sections[section].top, 0.0, qreal(verticalScrollBar()->maximum())));
}

void TableView::showActionsForRowAtIndexPath(IndexPath p)
{
    hideSwipeActions();
    if (!isValid(p))
        return;
    // Without a delegate the default answer of the base class decides which actions a row has.
    TableViewDelegate fallback;
    const QList<TableRowAction> actions = m_delegate
                                              ? m_delegate->tableViewTrailingActionsForRowAtIndexPath(this, p)
                                              : fallback.tableViewTrailingActionsForRowAtIndexPath(this, p);
    // m_swipeRow stays empty then, which is how handlePan() learns that there is nothing to open.
    if (actions.isEmpty())
        return;
    m_swipeRow = p;
    // Two actions open the row by 160.
    m_swipeWidth = int(actions.size()) * kActionWidth;
    for (const TableRowAction &a : actions) {
        auto *b = new QPushButton(a.title, viewport());
        b->setObjectName(QStringLiteral("rowAction"));
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; }")
                             .arg(a.color.name()));
        connect(b, &QPushButton::clicked, this, [this, a, p] {
            // Closed before the handler runs, because the handler may reload the table or remove
            // the row. The action and the path are copies held by the connection, so they outlast
            // the cleared list.
            hideSwipeActions();
            if (a.handler)
                a.handler(p);
        });
        b->show();
        m_swipeButtons << b;
    }
    // Shifts the cell and places the buttons; they are raised afterwards, as the layout brings the
    // headers to the front.
    layoutVisible();
    for (QPushButton *b : std::as_const(m_swipeButtons))
        b->raise();
}

void TableView::hideSwipeActions()
{
    for (QPushButton *b : std::as_const(m_swipeButtons))
        b->deleteLater();
    m_swipeButtons.clear();
    if (m_swipeRow) {
        if (TableViewCell *c = m_visible.value(*m_swipeRow))
            c->setSwipeOffset(0);
    }
    // Cleared so that the next layout neither shifts the row nor places buttons for it.
    m_swipeRow.reset();
    m_swipeWidth = 0;
}

// Decides in a fixed order what a tap means: close an open row, use the edit control, use the
// accessory button, and just then select. An earlier meaning ends the handling, so such a tap does
// not change the selection.
void TableView::handleTap(QPointF point)
{
    if (m_swipeRow) {
        hideSwipeActions();
        return;
    }
    const std::optional<IndexPath> hit = indexPathForRowAtPoint(point);
    if (!hit)
        return;
    const IndexPath p = *hit;
    if (TableViewCell *cell = m_visible.value(p)) {
        // The cell's rectangles are in its own coordinates.
        const QPointF local = point - cell->pos();
        if (cell->editControlRect().contains(local.toPoint())) {
            // The delete control just opens the row's actions, while the insert control commits at
            // once. A tap on a check mark matches neither and goes on to the selection below.
            if (cell->editControl() == TableViewCell::EditControlDelete) {
                showActionsForRowAtIndexPath(p);
                return;
            }
            if (cell->editControl() == TableViewCell::EditControlInsert) {
                m_dataSource->tableViewCommitEditingStyleForRowAtIndexPath(this, EditingStyle::Insert, p);
                return;
            }
        }
        if (cell->shownAccessory() == TableViewCell::AccessoryDetailDisclosureButton &&
            cell->accessoryRect().contains(local.toPoint())) {
            if (m_delegate)
                m_delegate->tableViewAccessoryButtonTappedForRowWithIndexPath(this, p);
            return;
        }
    }
    // In editing mode either of the two editing permissions is enough; outside it the general one
    // decides.
    if (m_editing ? !(m_allowsSelectionDuringEditing || m_allowsMultipleSelectionDuringEditing)
                  : !m_allowsSelection)
        return;
    if (multipleSelectionNow()) {
        // With multiple selection a tap toggles its own row and leaves the others alone.
        const bool was = m_selected.count(p) > 0;
        setSelected(p, !was);
        if (m_delegate) {
            if (was)
                m_delegate->tableViewDidDeselectRowAtIndexPath(this, p);
            else
                m_delegate->tableViewDidSelectRowAtIndexPath(this, p);
        }
        return;
    }
    // The others are deselected and reported first, so the delegate never hears of two selected
    // rows at once. A tap on the row already selected is reported as a selection again.
    for (const IndexPath &q : indexPathsForSelectedRows()) {
        if (q == p)
            continue;
        setSelected(q, false);
        if (m_delegate)
            m_delegate->tableViewDidDeselectRowAtIndexPath(this, q);
    }
    setSelected(p, true);
    if (m_delegate)
        m_delegate->tableViewDidSelectRowAtIndexPath(this, p);
}

void TableView::handleLongPress(QPointF point)
{
    // A finger that is already scrolling, swiping or dragging a row does not also count as a long
    // press.
    if (m_panMode != PanMode::None)
        return;
    // Emitted for a press beside the rows too, unlike the call to the delegate.
    emit longPressed(point);
    if (const std::optional<IndexPath> p = indexPathForRowAtPoint(point); p && m_delegate)
        m_delegate->tableViewDidLongPressRowAtIndexPath(this, *p);
}

// The first movement fixes what the pan does until it ends: drag a row, open its actions or
// scroll. The later states act on m_panMode alone, so a pan cannot change its kind halfway.
void TableView::handlePan(int state)
{
    const QPointF t = m_pan->translation();
    switch (state) {
    case GestureRecognizer::Began: {
        const QPointF start = m_pan->startLocation();
        m_panRow = indexPathForRowAtPoint(start);
        TableViewCell *cell = m_panRow ? m_visible.value(*m_panRow) : nullptr;
        // A row is dragged just by its reorder handle; a pan elsewhere on it scrolls.
        if (m_editing && cell && cell->reorderControlRect().contains((start - cell->pos()).toPoint())) {
            m_panMode = PanMode::Reorder;
            // The distance from the cell's top to the finger, kept so the cell does not jump.
            // Grabbed at 130 with its top at 110, it is moved to 180 when the finger reaches 200.
            m_reorderGrab = start.y() - cell->y();
            cell->raise();
        } else if (!m_editing && cell && std::abs(t.x()) > std::abs(t.y()) && t.x() < 0) {
            m_panMode = PanMode::Swipe;
            showActionsForRowAtIndexPath(*m_panRow);
            if (!m_swipeRow)
                m_panMode = PanMode::None;
        } else {
            m_panMode = PanMode::Scroll;
            hideSwipeActions();
            // The translation counts from the start of the pan, so offsets are worked out from
            // this value and not added up step by step.
            m_panStartOffset = m_offset;
        }
        // The movement that made the pan begin is applied at once.
        [[fallthrough]];
    }
    case GestureRecognizer::Changed:
        if (m_panMode == PanMode::Scroll) {
            // From offset 100 a finger 140 further down gives -40, shown as -20 while bouncing is
            // on and as 0 otherwise.
            qreal y = m_panStartOffset - t.y();
            if (y < 0)
                y = m_bounces ? y * 0.5 : 0; // the pull past the top follows the finger at half speed
            // There is no pull past the bottom.
            y = std::min(y, qreal(verticalScrollBar()->maximum()));
            setContentOffset(y);
        } else if (m_panMode == PanMode::Reorder && m_panRow) {
            if (TableViewCell *c = m_visible.value(*m_panRow))
                c->move(c->x(), int(m_pan->location().y() - m_reorderGrab));
        }
        break;
    case GestureRecognizer::Ended:
    case GestureRecognizer::Cancelled:
        if (m_panMode == PanMode::Scroll) {
            if (m_delegate)
                m_delegate->scrollViewDidEndDragging(this);
            // After a pull the content glides back to its top.
            if (m_offset < 0)
                setContentOffset(0, true);
        } else if (m_panMode == PanMode::Swipe) {
            // A swipe shorter than a third of the buttons' width closes the row again; with two
            // actions that is less than about 53.
            if (-t.x() < m_swipeWidth / 3.0)
                hideSwipeActions();
        } else if (m_panMode == PanMode::Reorder && m_panRow) {
            // Copied, because m_panRow is cleared before the move is carried out.
            const IndexPath from = *m_panRow;
            TableViewCell *c = m_visible.value(from);
            const qreal centre = (c ? c->geometry().center().y() : m_pan->location().y()) + m_offset;
            // The middle of the dragged cell decides where it lands. Over a header, a footer or
            // outside the rows it goes to the nearest end of the section it came from.
            std::optional<IndexPath> to = rowAtContentY(centre, false);
            if (!to)
                to = rowAtContentY(centre, true, from.section);
            // Reset before the reload, since the layout leaves the cell of a dragged row where it
            // is.
            m_panMode = PanMode::None;
            m_panRow.reset();
            if (to && *to != from)
                m_dataSource->tableViewMoveRowAtIndexPathToIndexPath(this, from, *to);
            // Needed without a move as well, to put the cell back in its place.
            reloadData();
        }
        m_panMode = PanMode::None;
        m_panRow.reset();
        break;
    default:
        break;
    }
}

} // namespace zembo
