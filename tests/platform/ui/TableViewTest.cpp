/*
 * Drives a real TableView with synthetic mouse, touch and scroll input, then checks both what the
 * table shows and what it told its data source and delegate. Each fixture or test fills a small
 * model object, hands it to the table as data source and delegate at once, and shows the window
 * before sending input. The table pulls counts, heights and cells from the model; taps, drags and
 * deletions come back as callbacks that change the model or its log. Later tests use rows of
 * uneven or width-dependent height to check that estimated layouts agree with the measured rows.
 */
#include "platform/ui/TableView.h"
#include "platform/ui/SectionIndexView.h"
#include "platform/ui/TableViewCell.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "platform/ui/WaitFor.h"

using namespace zembo;
using zembo::test::waitFor;

namespace {

// Sections of named rows, kept in plain lists so that moves and deletions can be checked.
class Rows : public TableViewDataSource, public TableViewDelegate
{
public:
    QStringList titles;
    QList<QStringList> rows;
    // Counts only cells built from scratch; a dequeued cell leaves it unchanged, so it shows how
    // well cells are reused.
    int cellsMade = 0;
    bool movable = false;
    // Selection callbacks in the order they arrive, as "select section.row" or "deselect
    // section.row".
    QStringList log;

    int numberOfSectionsInTableView(TableView *) override { return int(rows.size()); }
    int tableViewNumberOfRowsInSection(TableView *, int s) override { return int(rows[s].size()); }
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *t, IndexPath p) override
    {
        TableViewCell *cell = t->dequeueReusableCellWithIdentifier(QStringLiteral("Row"));
        if (!cell) {
            cell = new TableViewCell(TableViewCell::StyleDefault, QStringLiteral("Row"));
            ++cellsMade;
        }
        // Set on every pass, because a reused cell still carries the text of the row it showed
        // before.
        cell->textLabel()->setText(rows[p.section][p.row]);
        return cell;
    }
    QString tableViewTitleForHeaderInSection(TableView *, int s) override { return titles.value(s); }
    QString tableViewTitleForFooterInSection(TableView *, int s) override
    {
        // The count is read at the moment of the call, so a footer showing "49 rows" after a
        // deletion proves that the table asked again.
        return s == 0 ? QStringLiteral("%1 rows").arg(rows[0].size()) : QString();
    }
    // The index gets the same list as the headers, so entry n of the index belongs to section n.
    QStringList sectionIndexTitlesForTableView(TableView *) override { return titles; }
    bool tableViewCanMoveRowAtIndexPath(TableView *, IndexPath) override { return movable; }
    void tableViewMoveRowAtIndexPathToIndexPath(TableView *, IndexPath from, IndexPath to) override
    {
        // The row is taken out before it is inserted, so the target counts positions in the list
        // without it. Moving A0 from 0 to 3 first leaves A1, A2, A3, A4 and then gives A1, A2, A3,
        // A0, A4.
        const QString r = rows[from.section].takeAt(from.row);
        rows[to.section].insert(to.row, r);
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView *t, EditingStyle style, IndexPath p) override
    {
        if (style == EditingStyle::Delete) {
            // The model changes before the reload, since reloading makes the table read the row
            // counts and texts again.
            rows[p.section].removeAt(p.row);
            t->reloadData();
        }
    }
    void tableViewDidSelectRowAtIndexPath(TableView *, IndexPath p) override
    {
        log << QStringLiteral("select %1.%2").arg(p.section).arg(p.row);
    }
    void tableViewDidDeselectRowAtIndexPath(TableView *, IndexPath p) override
    {
        log << QStringLiteral("deselect %1.%2").arg(p.section).arg(p.row);
    }
    // The minimum starts at 0, so only a pull past the top, where the offset is negative, can
    // change it.
    void scrollViewDidScroll(TableView *t) override { minOffset = std::min(minOffset, t->contentOffset()); }
    void scrollViewDidEndDragging(TableView *t) override { endedAt = t->contentOffset(); }
    qreal minOffset = 0;
    // Empty until a drag has ended, which tells "no drag ended" apart from a drag that ended at
    // offset 0.
    std::optional<qreal> endedAt;
};

// Three sections, A to C, of 50 rows each (A0 to A49 and so on) in a 320 by 480 table. The model
// is declared before the table, so it is destroyed after it and outlives the table's use of it.
class Table : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *t : {"A", "B", "C"}) {
            data.titles << QString::fromLatin1(t);
            QStringList r;
            for (int i = 0; i < 50; ++i)
                r << QStringLiteral("%1%2").arg(QString::fromLatin1(t)).arg(i);
            data.rows << r;
        }
        table.resize(320, 480);
        table.setDataSource(&data);
        table.setDelegate(&data);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }
    // Turns a row's centre from content coordinates into viewport coordinates, which mouse events
    // need, by taking off the scroll offset. The row must be in view for a click there to hit it.
    QPoint rowCentre(IndexPath p) const
    {
        return table.rectForRowAtIndexPath(p).center().toPoint() - QPoint(0, int(table.contentOffset()));
    }
    // Sends the movement in ten equal steps, so the table sees a gradual drag and not one leap. A
    // drag of 200 pixels moves 20 at a time; the tenth move already reaches the end point, and the
    // release adds no distance.
    void drag(QPoint from, QPoint to)
    {
        QWidget *vp = table.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(vp, from + (to - from) * i / 10);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    }
    Rows data;
    TableView table;
};

} // namespace

TEST_F(Table, OnlyRowsOnScreenHaveCellsAndTheIndexJumpsToSections)
{
    EXPECT_EQ(table.numberOfSections(), 3);
    EXPECT_EQ(table.numberOfRowsInSection(1), 50);
    // The bounds below are loose because row heights depend on the table's defaults; what matters
    // is that far fewer than the 150 rows have cells.
    const int onScreen = int(table.visibleCells().size());
    EXPECT_GT(onScreen, 5);
    EXPECT_LT(onScreen, 15);
    // A hundred rows lie above this one, so it is well outside the view and must have no cell.
    EXPECT_EQ(table.cellForRowAtIndexPath({2, 0}), nullptr);
    ASSERT_TRUE(table.headerLabelForSection(0));
    EXPECT_EQ(table.headerLabelForSection(0)->text(), QStringLiteral("A"));
    EXPECT_TRUE(table.sectionIndexView()->isVisible());
    // QRect::right() is the last column inside the rectangle, so the first column beside the
    // viewport is one further.
    EXPECT_EQ(table.sectionIndexView()->geometry().left(), table.viewport()->geometry().right() + 1)
        << "the index sits at the right edge of the rows";

    SectionIndexView *index = table.sectionIndexView();
    QTest::mouseClick(index, Qt::LeftButton, {}, index->rectForIndex(2).center().toPoint());
    // A jump aligns the section's header with the top of the view, not its first row, which is why
    // the header is then found at 0.
    EXPECT_DOUBLE_EQ(table.contentOffset(), table.rectForHeaderInSection(2).top());
    ASSERT_TRUE(table.cellForRowAtIndexPath({2, 0}));
    EXPECT_EQ(table.cellForRowAtIndexPath({2, 0})->textLabel()->text(), QStringLiteral("C0"));
    EXPECT_EQ(table.headerLabelForSection(2)->geometry().top(), 0);

    // Scrolling through everything reuses the cells that left the screen.
    for (int y = 0; y <= table.verticalScrollBar()->maximum(); y += 200)
        table.verticalScrollBar()->setValue(y);
    // Without reuse the scroll through the table would build a cell for nearly each of the 150
    // rows. With 10 rows on screen the limit is 24, and it also covers the cells made at the start
    // and by the jump to C.
    EXPECT_LT(data.cellsMade, 2 * onScreen + 4);
    // In the middle of section B its header stays pinned at the top.
    table.setContentOffset(table.rectForRowAtIndexPath({1, 20}).top());
    // The offset is at row 20, far below where the header lies in the content, so a top of 0 means
    // that it is held there.
    EXPECT_EQ(table.headerLabelForSection(1)->geometry().top(), 0);
    EXPECT_EQ(table.headerLabelForSection(1)->text(), QStringLiteral("B"));
}

TEST_F(Table, TapsSelectOneRowOrCheckSeveralWhileEditing)
{
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowCentre({0, 1}));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowCentre({0, 3}));
    // With single selection the old row is let go before the new one is reported.
    EXPECT_EQ(data.log, (QStringList{"select 0.1", "deselect 0.1", "select 0.3"}));
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 3}));
    EXPECT_TRUE(table.cellForRowAtIndexPath({0, 3})->isSelected());

    table.setAllowsMultipleSelectionDuringEditing(true);
    table.setEditing(true, false);
    // Entering editing drops the earlier selection, so the checks that follow start from nothing.
    EXPECT_TRUE(table.indexPathsForSelectedRows().isEmpty());
    data.log.clear();
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowCentre({0, 0}));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowCentre({0, 2}));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowCentre({0, 4}));
    // The second tap on row 2 unchecks it again, leaving rows 0 and 4.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowCentre({0, 2}));
    EXPECT_EQ(table.indexPathsForSelectedRows(), (QList<IndexPath>{{0, 0}, {0, 4}}));
    EXPECT_EQ(data.log.last(), QStringLiteral("deselect 0.2"));

    // The checked row shows a filled blue check circle, the others an empty one.
    const QImage shot = table.viewport()->grab().toImage();
    // Counts the blue pixels in a row's edit control. The control's rectangle is relative to its
    // cell, so it is moved by the cell's position to match the picture of the viewport.
    auto blueIn = [&shot, this](IndexPath p) {
        TableViewCell *cell = table.cellForRowAtIndexPath(p);
        const QRect r = cell->editControlRect().translated(cell->pos());
        int blue = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // The limit on red keeps white out: it has full blue too, but also full red.
                if (c.blue() > 200 && c.red() < 80)
                    ++blue;
            }
        return blue;
    };
    EXPECT_GT(blueIn({0, 0}), 100);
    EXPECT_EQ(blueIn({0, 1}), 0);
    // The content has to move right by at least the control's width, or it would cover the check
    // circle.
    EXPECT_GE(table.cellForRowAtIndexPath({0, 0})->contentView()->x(), TableViewCell::kEditControlWidth);
}

TEST_F(Table, DraggingTheGripReordersRows)
{
    // Set before editing starts, so the data source already answers that rows may move when the
    // grips are laid out.
    data.movable = true;
    table.setEditing(true, false);
    TableViewCell *cell = table.cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(cell->showsReorderControl());
    // The grip's rectangle is relative to the cell, while the drag takes viewport coordinates.
    const QPoint grip = cell->reorderControlRect().center() + cell->pos();
    drag(grip, grip + QPoint(0, int(3 * table.rowHeight())));
    // Three row heights down from row 0 is the place of row 3, so A1 to A3 each move up by one and
    // A0 follows them.
    EXPECT_EQ(data.rows[0].mid(0, 5), (QStringList{"A1", "A2", "A3", "A0", "A4"}));
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 3})->textLabel()->text(), QStringLiteral("A0"));
}

TEST_F(Table, SwipeRevealsDeleteThatRemovesTheRow)
{
    const QPoint row = rowCentre({0, 2});
    // A purely horizontal drag to the left: the vertical position stays the same, so it counts as
    // a swipe and not as scrolling.
    drag(row, row - QPoint(150, 0));
    ASSERT_EQ(table.swipedRow(), (IndexPath{0, 2}));
    ASSERT_EQ(table.swipeActionButtons().size(), 1);
    QPushButton *remove = table.swipeActionButtons().first();
    EXPECT_EQ(remove->text(), QStringLiteral("Delete"));
    EXPECT_TRUE(remove->isVisible());
    EXPECT_LT(table.cellForRowAtIndexPath({0, 2})->contentView()->x(), 0) << "the row slid aside";
    // The click ends in the model's commit callback, which removes A2 and reloads the table.
    // Everything checked below, including the closed swipe and the new footer, depends on that
    // reload.
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(data.rows[0].size(), 49);
    // A3 has moved up into the place of A2, which shows that the swiped row went and not a
    // neighbour.
    EXPECT_EQ(data.rows[0][2], QStringLiteral("A3"));
    EXPECT_FALSE(table.swipedRow().has_value());
    EXPECT_EQ(table.footerLabelForSection(0)->text(), QStringLiteral("49 rows"));
}

// A finger on a row selects it; a finger on a control inside a row works that control.
TEST_F(Table, TouchesSelectRowsAndReachControlsInRows)
{
    // Static, so that repeated runs of this test in one process share a single touch device.
    static QPointingDevice *touch = QTest::createTouchDevice();
    QWidget *vp = table.viewport();
    const QPoint row = rowCentre({0, 1});
    // The sequence sends its event when the temporary is destroyed at the end of the statement, so
    // the press and the release arrive as two separate events.
    QTest::touchEvent(vp, touch).press(0, row, vp);
    QTest::touchEvent(vp, touch).release(0, row, vp);
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 1}));

    // Puts a line edit inside a visible row. The content view owns it as its parent, and it needs
    // its own show() because a child added to a widget already on screen stays hidden.
    auto addField = [this](int row) {
        auto *field = new QLineEdit(table.cellForRowAtIndexPath({0, row})->contentView());
        field->setGeometry(150, 5, 100, 30);
        field->show();
        return field;
    };
    // This field takes the focus first, so that the focus reaching the second field can only come
    // from the touch.
    QLineEdit *other = addField(4);
    QLineEdit *field = addField(2);
    table.activateWindow();
    other->setFocus();
    ASSERT_TRUE(waitFor([&] { return other->hasFocus(); }));
    const QPoint onField = field->mapTo(vp, QPoint(10, 10));
    QTest::touchEvent(vp, touch).press(0, onField, vp);
    QTest::touchEvent(vp, touch).release(0, onField, vp);
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    // Row 1 was selected by the first touch; if the touch on the field also counted as a tap on
    // row 2, the selection would have moved there.
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 1}))
        << "the row under the field stays unselected";
}

TEST_F(Table, PullingPastTheTopOverscrollsAndSpringsBack)
{
    QSignalSpy offsets(&table, &TableView::contentOffsetChanged);
    drag(QPoint(100, 100), QPoint(100, 300));
    EXPECT_DOUBLE_EQ(data.minOffset, -100.0) << "200 points of pull at half speed";
    ASSERT_TRUE(data.endedAt.has_value());
    // The offset is recorded as the finger lifts, before the table springs back, so it still holds
    // the whole pull.
    EXPECT_DOUBLE_EQ(*data.endedAt, -100.0);
    ASSERT_TRUE(waitFor([&] { return table.contentOffset() == 0.0; }));
    EXPECT_TRUE(table.visibleCells().first()->isVisible());

    // An ordinary drag upwards scrolls the content.
    drag(QPoint(100, 400), QPoint(100, 100));
    // The drag covers 300 pixels; the bound allows up to 50 of them to be lost before the content
    // follows.
    EXPECT_GT(table.contentOffset(), 250);
}

namespace {

// Two sections of many rows whose heights differ from the estimate; remembers which rows were
// asked for their height.
class ManyRows : public TableViewDataSource, public TableViewDelegate
{
public:
    static constexpr int kRows = 5000;
    // Heights run from 30 to 110 in steps of 10: in section 0, row 0 gives 30, row 1 gives 100 and
    // row 2 gives 80. Since 7 and 9 share no factor, nine rows in sequence have nine different
    // heights, 70 on average, well away from the estimate of 44.
    static qreal heightOf(IndexPath p) { return 30 + ((p.row * 7 + p.section) % 9) * 10; }
    // A set, so a row asked twice counts once; its size is the number of different rows measured.
    std::set<IndexPath> asked;

    int numberOfSectionsInTableView(TableView *) override { return 2; }
    int tableViewNumberOfRowsInSection(TableView *, int) override { return kRows; }
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *t, IndexPath p) override
    {
        TableViewCell *cell = t->dequeueReusableCellWithIdentifier(QStringLiteral("Row"));
        if (!cell)
            cell = new TableViewCell(TableViewCell::StyleDefault, QStringLiteral("Row"));
        cell->textLabel()->setText(QStringLiteral("%1.%2").arg(p.section).arg(p.row));
        return cell;
    }
    QString tableViewTitleForHeaderInSection(TableView *, int s) override { return QString::number(s); }
    qreal tableViewHeightForRowAtIndexPath(TableView *, IndexPath p) override
    {
        asked.insert(p);
        return heightOf(p);
    }
};

class EstimatedRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table.resize(320, 480);
        // Set before the data source, since a table without an estimate asks for all heights as
        // soon as it has its model.
        table.setEstimatedRowHeight(44);
        table.setDataSource(&data);
        table.setDelegate(&data);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }
    // The rows in view lie one after the other with their real heights, as their cells do.
    void expectVisibleRowsExact()
    {
        const QList<IndexPath> shown = table.indexPathsForVisibleRows();
        // A fatal failure here leaves only this helper, not the test that called it.
        ASSERT_FALSE(shown.isEmpty());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const IndexPath p = shown[i];
            const QRectF r = table.rectForRowAtIndexPath(p);
            EXPECT_DOUBLE_EQ(r.height(), ManyRows::heightOf(p)) << p.section << "." << p.row;
            // Cells sit on whole pixels while row rectangles may be fractional, so the expected
            // top is rounded the same way.
            EXPECT_EQ(table.cellForRowAtIndexPath(p)->geometry().top(),
                      int(std::round(r.top() - table.contentOffset())));
            // Neighbours in different sections are skipped, because a header lies between them.
            if (i > 0 && shown[i - 1].section == p.section) {
                EXPECT_DOUBLE_EQ(table.rectForRowAtIndexPath(shown[i - 1]).bottom(), r.top());
            }
        }
    }
    ManyRows data;
    TableView table;
};

} // namespace

TEST_F(EstimatedRows, OnlyRowsInViewAreAskedForTheirHeights)
{
    // The shortest row is 30 high, so a view of 480 needs about 17 rows at most; 40 leaves some
    // room but is far below the 10000 rows there are.
    EXPECT_LT(data.asked.size(), 40u);
    EXPECT_EQ(data.asked.begin()->row, 0);
    EXPECT_LT(data.asked.rbegin()->row, 40);
    expectVisibleRowsExact();
    // Off: every row is asked up front, as before.
    TableView eager;
    ManyRows all;
    eager.resize(320, 480);
    eager.setDataSource(&all);
    eager.setDelegate(&all);
    // This table was never shown, so the 10000 heights were already asked for while it was being
    // set up.
    EXPECT_EQ(all.asked.size(), size_t(2 * ManyRows::kRows));
}

TEST_F(EstimatedRows, ScrollingToTheEndReachesTheLastRow)
{
    // One step may not be enough: rows measured at the end are mostly higher than their estimate,
    // so the maximum can grow while the bar moves. The loop goes on until the offset has caught up
    // with it.
    for (QScrollBar *bar = table.verticalScrollBar(); table.contentOffset() < bar->maximum();)
        bar->setValue(bar->maximum());
    EXPECT_EQ(table.indexPathsForVisibleRows().last(), (IndexPath{1, ManyRows::kRows - 1}));
    const QRectF last = table.rectForRowAtIndexPath({1, ManyRows::kRows - 1});
    EXPECT_DOUBLE_EQ(last.bottom(), table.contentHeight());
    // The scroll bar works in whole numbers, hence the tolerance of one pixel.
    EXPECT_NEAR(last.bottom() - table.contentOffset(), table.viewport()->height(), 1.0);
    expectVisibleRowsExact();
    // A jump straight to the end through the offset lands there too.
    table.setContentOffset(0);
    // The maximum passed here still rests partly on estimates, yet a single call has to end at the
    // true bottom.
    table.setContentOffset(table.verticalScrollBar()->maximum());
    EXPECT_EQ(table.indexPathsForVisibleRows().last(), (IndexPath{1, ManyRows::kRows - 1}));
    EXPECT_NEAR(table.rectForRowAtIndexPath({1, ManyRows::kRows - 1}).bottom() - table.contentOffset(),
                table.viewport()->height(), 1.0);
    // Covers both trips to the end: neither may measure the thousands of rows passed over.
    EXPECT_LT(data.asked.size(), 200u);
}

TEST_F(EstimatedRows, RowsFarDownAreScrolledToAndSelectedExactly)
{
    const qreal height = table.viewport()->height();
    struct Case
    {
        IndexPath row;
        TableView::ScrollPosition position;
    } cases[] = {{{1, 3000}, TableView::ScrollTop},
                 {{0, 2500}, TableView::ScrollBottom},
                 {{1, 1200}, TableView::ScrollMiddle},
                 {{0, 4000}, TableView::ScrollNone},
                 {{0, 10}, TableView::ScrollNone}};
    for (const Case &c : cases) {
        // The checks follow without any wait, so the offset has to be final when this call
        // returns.
        table.scrollToRowAtIndexPath(c.row, c.position, true);
        const QRectF r = table.rectForRowAtIndexPath(c.row);
        EXPECT_DOUBLE_EQ(r.height(), ManyRows::heightOf(c.row));
        const qreal top = r.top() - table.contentOffset();
        switch (c.position) {
        case TableView::ScrollTop:
            EXPECT_NEAR(top, 0, 1.0);
            break;
        case TableView::ScrollBottom:
            EXPECT_NEAR(top + r.height(), height, 1.0);
            break;
        case TableView::ScrollNone: // just into view
            EXPECT_GE(top, -1.0);
            EXPECT_LE(top + r.height(), height + 1.0);
            break;
        case TableView::ScrollMiddle:
            EXPECT_NEAR(top + r.height() / 2, height / 2, 1.0);
            break;
        }
        ASSERT_TRUE(table.cellForRowAtIndexPath(c.row)) << c.row.row;
        expectVisibleRowsExact();
    }

    table.selectRowAtIndexPath({1, 4321}, false, TableView::ScrollMiddle);
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{1, 4321}));
    ASSERT_TRUE(table.cellForRowAtIndexPath({1, 4321}));
    EXPECT_TRUE(table.cellForRowAtIndexPath({1, 4321})->isSelected());
    const QPoint centre =
        table.rectForRowAtIndexPath({1, 4321}).center().toPoint() - QPoint(0, int(table.contentOffset()));
    // The lookup takes a point in the viewport, so this checks the way back from a position on
    // screen to the row.
    EXPECT_EQ(table.indexPathForRowAtPoint(centre), (IndexPath{1, 4321}));
}

TEST_F(EstimatedRows, TheRowAtTheTopStaysWhileRowsAboveAreMeasured)
{
    table.scrollToRowAtIndexPath({1, 3000}, TableView::ScrollTop, false);
    // Scrolling back up a little at a time: rows coming in at the top get their real heights,
    // and the rows already shown move only by the distance scrolled.
    for (int step = 0; step < 15; ++step) {
        // Row 3000 starts at the top and moves down 15 times by 20, 300 in all, so it stays inside
        // the 480 high view and must keep the same cell throughout.
        TableViewCell *cell = table.cellForRowAtIndexPath({1, 3000});
        ASSERT_TRUE(cell);
        const int before = cell->geometry().top();
        // Steps from the current offset and not from a fixed one, because measuring rows above
        // shifts it: a row estimated at 44 that turns out to be 100 pushes everything below it
        // down by 56, and the offset has to follow.
        table.setContentOffset(table.contentOffset() - 20);
        ASSERT_EQ(table.cellForRowAtIndexPath({1, 3000}), cell)
            << step << " " << table.contentOffset() << " " << table.rectForRowAtIndexPath({1, 3000}).top();
        EXPECT_EQ(cell->geometry().top(), before + 20) << step;
        expectVisibleRowsExact();
    }
    // Laying the rows out again keeps the top row too.
    const IndexPath top = table.indexPathsForVisibleRows().first();
    // How much of the top row is already scrolled out of view; the reload must keep this distance
    // as well as the row.
    const qreal within = table.contentOffset() - table.rectForRowAtIndexPath(top).top();
    table.reloadData();
    EXPECT_EQ(table.indexPathsForVisibleRows().first(), top);
    EXPECT_DOUBLE_EQ(table.contentOffset() - table.rectForRowAtIndexPath(top).top(), within);
}

namespace {

// Rows of one long wrapped text, as high as the text needs at the table's width.
class WrappedRows : public TableViewDataSource, public TableViewDelegate
{
public:
    static QString text()
    {
        return QStringLiteral("a row whose words wrap onto more lines in a narrow table");
    }
    // Measures the wrapped text at the given width and adds 10. The rectangle is 30000 high so
    // that its height does not limit the lines.
    static qreal heightAt(int width)
    {
        return QFontMetrics(QFont())
                   .boundingRect(QRect(0, 0, width, 30000), Qt::TextWordWrap, text())
                   .height() +
               10;
    }
    int numberOfSectionsInTableView(TableView *) override { return 1; }
    int tableViewNumberOfRowsInSection(TableView *, int) override { return 3; }
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *t, IndexPath) override
    {
        TableViewCell *cell = t->dequeueReusableCellWithIdentifier(QStringLiteral("Row"));
        if (!cell)
            cell = new TableViewCell(TableViewCell::StyleDefault, QStringLiteral("Row"));
        cell->textLabel()->setText(text());
        return cell;
    }
    qreal tableViewHeightForRowAtIndexPath(TableView *t, IndexPath) override
    {
        // Depends on the viewport's width at the time of the call, so a height the table keeps
        // goes stale when the width changes.
        return heightAt(t->viewport()->width());
    }
};

} // namespace

// A table laid out at one width and then shown at another (a popover or a page pushed before
// its final size) asks its rows for their heights again, eagerly or estimated.
TEST(TableRows, HeightsFollowTheWidthTheTableIsShownAt)
{
    // 0 leaves estimating off, so the same steps run once with all heights asked up front and once
    // with estimates.
    for (const qreal estimated : {0.0, 44.0}) {
        WrappedRows data;
        TableView table;
        table.setEstimatedRowHeight(estimated);
        table.resize(140, 400);
        table.setDataSource(&data);
        table.setDelegate(&data);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
        // Widens the table first and then narrows it again, so that heights must both shrink and
        // grow back.
        for (const int width : {600, 140}) {
            table.resize(width, 400);
            QCoreApplication::processEvents();
            // Taken from the viewport, which can be narrower than the table itself.
            const qreal wanted = WrappedRows::heightAt(table.viewport()->width());
            for (int row = 0; row < 3; ++row) {
                EXPECT_DOUBLE_EQ(table.rectForRowAtIndexPath({0, row}).height(), wanted)
                    << "estimated " << estimated << ", width " << width << ", row " << row;
                ASSERT_TRUE(table.cellForRowAtIndexPath({0, row}));
                EXPECT_EQ(table.cellForRowAtIndexPath({0, row})->height(), int(std::round(wanted)));
            }
        }
        // Guards the test itself: if both widths gave the same height, the checks above would pass
        // even for a table that never asked again.
        EXPECT_NE(WrappedRows::heightAt(140), WrappedRows::heightAt(600)) << "the text wraps when narrow";
    }
}
