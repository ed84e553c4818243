#pragma once

#include "platform/ui/IndexPath.h"
#include "platform/ui/TableViewDelegate.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QVariantAnimation>

#include <optional>
#include <set>
#include <vector>

class QLabel;
class QPushButton;

namespace zembo {

class LongPressGestureRecognizer;
class PanGestureRecognizer;
class SectionIndexView;
class TableViewCell;
class TapGestureRecognizer;

// A scrolling list of rows in sections, with section headers and footers, a section index
// at the right edge, single or multiple selection, editing mode (delete and insert controls,
// check marks, reordering by the grip), swipe actions, long press, and the pull beyond the
// top that pull-to-refresh screens watch. Only the rows on screen have cells; cells with a
// reuse identifier are kept for dequeueReusableCellWithIdentifier().
//
// Touch and mouse: a tap selects, a drag scrolls (and pulls past the top), a drag to the left
// on a row reveals its actions, a drag on the reorder grip moves the row, a long press is
// reported; the wheel and the scroll bar scroll as usual.
class TableView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum Style { Plain, Grouped };
    enum ScrollPosition { ScrollNone, ScrollTop, ScrollMiddle, ScrollBottom };
    // How rows come and go in insertRowsAtIndexPaths / deleteRowsAtIndexPaths.
    enum RowAnimation { RowAnimationNone, RowAnimationFade, RowAnimationRight };
    static constexpr int kRowAnimationMs = 250;

    explicit TableView(Style style = Plain, QWidget *parent = nullptr);
    ~TableView() override;

    Style style() const { return m_style; }
    TableViewDataSource *dataSource() const { return m_dataSource; }
    void setDataSource(TableViewDataSource *source);
    TableViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(TableViewDelegate *delegate);
    qreal rowHeight() const { return m_rowHeight; }
    void setRowHeight(qreal height);
    // Above 0: rows start at this height and the delegate is asked for a row's real height only
    // when the row comes into view (or is scrolled to), so a table of many rows shows its first
    // rows at once. Rows further down keep their estimate until measured; the scroll range
    // follows as real heights arrive, and the row at the top of the view stays where it is.
    // 0 (the default): every row's height is asked up front.
    qreal estimatedRowHeight() const { return m_estimatedRowHeight; }
    void setEstimatedRowHeight(qreal height);

    bool allowsSelection() const { return m_allowsSelection; }
    void setAllowsSelection(bool allows) { m_allowsSelection = allows; }
    bool allowsSelectionDuringEditing() const { return m_allowsSelectionDuringEditing; }
    void setAllowsSelectionDuringEditing(bool allows) { m_allowsSelectionDuringEditing = allows; }
    bool allowsMultipleSelection() const { return m_allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool allows) { m_allowsMultipleSelection = allows; }
    bool allowsMultipleSelectionDuringEditing() const { return m_allowsMultipleSelectionDuringEditing; }
    void setAllowsMultipleSelectionDuringEditing(bool allows);

    bool isEditing() const { return m_editing; }
    void setEditing(bool editing, bool animated);

    QWidget *tableHeaderView() const { return m_tableHeader; }
    void setTableHeaderView(QWidget *view);

    void reloadData();
    // The data source has already taken the change: the table lays itself out again, rows that
    // left fade or slide out to the right, rows that came fade or slide in from the right.
    // Index paths of deleted rows are those before the change, of inserted rows after it.
    void insertRowsAtIndexPaths(const QList<IndexPath> &indexPaths, RowAnimation animation);
    void deleteRowsAtIndexPaths(const QList<IndexPath> &indexPaths, RowAnimation animation);
    // Rows moving in or out now (tests wait for none).
    int runningRowAnimations() const { return m_rowAnimations; }
    // Height at the bottom of the table that something covers (the on-screen keyboard): the
    // content may scroll that much further, so every row can be brought above it.
    int bottomInset() const { return m_bottomInset; }
    void setBottomInset(int inset);
    // False: the content does not follow a pull beyond its top.
    bool bounces() const { return m_bounces; }
    void setBounces(bool bounces) { m_bounces = bounces; }
    int numberOfSections() const { return int(m_sections.size()); }
    int numberOfRowsInSection(int section) const;

    TableViewCell *dequeueReusableCellWithIdentifier(const QString &identifier);
    // The cell of a row on screen, or null.
    TableViewCell *cellForRowAtIndexPath(IndexPath indexPath) const;
    QList<TableViewCell *> visibleCells() const;
    QList<IndexPath> indexPathsForVisibleRows() const;
    // Row under a point of the viewport.
    std::optional<IndexPath> indexPathForRowAtPoint(QPointF point) const;
    // In content coordinates (0 = top of the content).
    QRectF rectForRowAtIndexPath(IndexPath indexPath) const;
    QRectF rectForHeaderInSection(int section) const;
    // The header label of a section on screen, or null.
    QLabel *headerLabelForSection(int section) const;
    QLabel *footerLabelForSection(int section) const;

    void selectRowAtIndexPath(IndexPath indexPath, bool animated, ScrollPosition position);
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    QList<IndexPath> indexPathsForSelectedRows() const;
    void scrollToRowAtIndexPath(IndexPath indexPath, ScrollPosition position, bool animated);

    // Vertical scroll position of the content; below 0 while pulled down past the top.
    qreal contentOffset() const { return m_offset; }
    void setContentOffset(qreal y, bool animated = false);
    qreal contentHeight() const { return m_contentHeight; }

    SectionIndexView *sectionIndexView() const { return m_index; }
    std::optional<IndexPath> swipedRow() const { return m_swipeRow; }
    QList<QPushButton *> swipeActionButtons() const { return m_swipeButtons; }
    void showActionsForRowAtIndexPath(IndexPath indexPath);
    void hideSwipeActions();

signals:
    void contentOffsetChanged(qreal offset);
    // A long press was recognised at a point of the viewport (on a row or not).
    void longPressed(QPointF point);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    // Presses on rows are the table's own (its gestures have seen them already).
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Section
    {
        qreal top = 0;
        qreal headerHeight = 0;
        QString header;
        QString footer;
        qreal footerHeight = 0;
        qreal rowsTop = 0;
        std::vector<qreal> rowTops; // one more than rows: the end of the last row
        std::vector<bool> measured; // estimated mode: rows whose real height is known
        qreal bottom = 0;
    };

    bool isValid(IndexPath p) const;
    void computeLayout();
    void remeasureRows();
    // Lays the section's rows out from its rowsTop at the heights the delegate answers.
    void askRowHeights(int section);
    qreal askRowHeight(IndexPath p) const;
    // Estimated mode: asks the real heights of the rows from `first` on that lie within `extent`
    // pixels (downwards, or upwards when negative) and moves everything below them; true when
    // something moved.
    bool measureRows(IndexPath first, qreal extent);
    // Estimated mode: measures the rows in view until none is left unmeasured, keeping the row
    // at the top in place (or the end of the content, when the view is at the end).
    void measureVisible();
    void shiftFrom(int section, qreal delta);
    void layoutVisible();
    void applyContentOffset(qreal y);
    void configure(TableViewCell *cell, IndexPath p);
    void recycle(TableViewCell *cell);
    void updateScrollRange();
    bool multipleSelectionNow() const;
    int rowAtY(const Section &s, qreal y) const;
    std::optional<IndexPath> rowAtContentY(qreal y, bool clampToSection, int section = -1) const;
    void handleTap(QPointF point);
    void handleLongPress(QPointF point);
    void handlePan(int state);
    void setSelected(IndexPath p, bool selected);
    void jumpToIndex(int index, const QString &title);
    int horizontalInset() const { return m_style == Grouped ? 10 : 0; }

    Style m_style;
    TableViewDataSource *m_dataSource = nullptr;
    TableViewDelegate *m_delegate = nullptr;
    qreal m_rowHeight = 44;
    qreal m_estimatedRowHeight = 0;
    bool m_allowsSelection = true;
    bool m_allowsSelectionDuringEditing = false;
    bool m_allowsMultipleSelection = false;
    bool m_allowsMultipleSelectionDuringEditing = false;
    bool m_editing = false;
    bool m_bounces = true;
    int m_bottomInset = 0;
    int m_rowAnimations = 0;
    QPointer<QWidget> m_tableHeader;

    std::vector<Section> m_sections;
    qreal m_contentHeight = 0;
    // The viewport width the rows were last laid out for.
    int m_laidOutWidth = -1;
    qreal m_offset = 0;
    bool m_settingOffset = false;
    std::set<IndexPath> m_selected;
    QHash<IndexPath, TableViewCell *> m_visible;
    QHash<QString, QList<TableViewCell *>> m_pool;
    QHash<int, QLabel *> m_headers;
    QHash<int, QLabel *> m_footers;
    SectionIndexView *m_index;
    QPointer<QVariantAnimation> m_offsetAnimation;

    TapGestureRecognizer *m_tap;
    LongPressGestureRecognizer *m_longPress;
    PanGestureRecognizer *m_pan;
    enum class PanMode { None, Scroll, Swipe, Reorder } m_panMode = PanMode::None;
    qreal m_panStartOffset = 0;
    std::optional<IndexPath> m_panRow;
    std::optional<IndexPath> m_swipeRow;
    QList<QPushButton *> m_swipeButtons;
    int m_swipeWidth = 0;
    qreal m_reorderGrab = 0;
};

} // namespace zembo
