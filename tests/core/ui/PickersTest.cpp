/*
 * Shows choice lists and date pickers in a real window, drives them with clicks, key presses and
 * direct edits, and checks the caller's value, the delegate calls and the look of the cells. The
 * fixture supplies the window and a root screen on which each test presents its controller. A
 * choice list writes through a pointer to a number owned by the test, either as a row index or as
 * one bit per row, so the tests read their own variable after a tap. Screens are presented without
 * animation and checked at once, while closing through Cancel has to be waited for.
 */
#include "core/ui/ChoiceListViewController.h"
#include "core/ui/DateTimePickerViewController.h"
#include "core/ui/DismissableNavigationController.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "support/Guard.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

class Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(400, 600);
        root = new Screen(&window);
        root->setGeometry(window.rect());
        window.show();
        // Clicks, cell geometry and grabbed pixels need a window that is really on screen, so a
        // test does not start without one.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Clicks the middle of a row in section 0. The row's rectangle is in content coordinates and
    // the click in viewport ones, hence the offset. The row must already be in view, otherwise the
    // point falls outside the viewport.
    void tapRow(ChoiceListViewController *list, int row)
    {
        TableView *t = list->tableView();
        const QPoint p =
            t->rectForRowAtIndexPath({0, row}).center().toPoint() - QPoint(0, int(t->contentOffset()));
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, p);
    }
    QWidget window;
    // A child of window, which deletes it along with itself.
    Screen *root = nullptr;
};

// Titles of the rows with a check mark, among visible cells only: a chosen row that is scrolled
// away is not listed.
QStringList checked(ChoiceListViewController *list)
{
    QStringList rows;
    for (TableViewCell *c : list->tableView()->visibleCells())
        if (c->shownAccessory() == TableViewCell::AccessoryCheckmark)
            rows << c->textLabel()->text();
    return rows;
}

} // namespace

TEST_F(Host, ChoiceListPicksOneOrToggleBits)
{
    // With multiple selection each row is a bit: 5 is 101 in binary, so rows 0 and 2 start
    // checked. Tapping row 2 clears its 4 and leaves 1, then tapping row 3 adds 8 and gives 9.
    quint32 value = 5;
    // The list writes to this address on a tap, so the variable has to live for as long as rows
    // can be tapped.
    auto *list = new ChoiceListViewController({"r0", "r1", "r2", "r3"}, &value);
    list->setMultipleSelection(true);
    int changes = 0;
    ChoiceListViewControllerDelegate delegate;
    delegate.choiceChanged = [&changes] { ++changes; };
    list->setDelegate(delegate);
    root->presentScreen(list, false);
    EXPECT_EQ(checked(list), (QStringList{"r0", "r2"}));
    EXPECT_TRUE(list->navigationItem()->rightBarButtonItems().isEmpty()) << "no Cancel with a value";
    tapRow(list, 2);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(checked(list), QStringList{"r0"});
    tapRow(list, 3);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(root->presentedScreen(), list) << "the list never closes itself";

    // The checked row shows a blue check mark at its right edge.
    const QImage shot = list->tableView()->viewport()->grab().toImage();
    TableViewCell *r3 = list->tableView()->cellForRowAtIndexPath({0, 3});
    // The accessory's rectangle is relative to its cell. Adding the cell's position puts it in the
    // coordinates of the grabbed viewport.
    const QRect mark = r3->accessoryRect().translated(r3->pos());
    // A white background is just as high in blue, so low red is what tells the mark apart. Asking
    // for more than 10 pixels leaves room for softened edges.
    int blue = 0;
    for (int y = mark.top(); y <= mark.bottom(); ++y)
        for (int x = mark.left(); x <= mark.right(); ++x)
            if (shot.pixelColor(x, y).blue() > 200 && shot.pixelColor(x, y).red() < 100)
                ++blue;
    EXPECT_GT(blue, 10);

    // With single selection the same number is a row index: tapping row 3 stores 3, not the bit
    // value 8. Both the pointer and the mode are changed while the list is on screen.
    quint32 single = 1;
    list->setValue(&single);
    list->setMultipleSelection(false);
    tapRow(list, 3);
    EXPECT_EQ(single, 3u);
    EXPECT_EQ(checked(list), QStringList{"r3"});
}

TEST_F(Host, RowsFromThirtyTwoOnHaveNoBit)
{
    QStringList titles;
    for (int i = 0; i < 40; ++i)
        titles << QStringLiteral("row %1").arg(i);
    // All 32 bits are set, so row 31 is chosen while row 32 has no bit to look at. C++ leaves a
    // shift by 32 or more undefined. Where the processor wraps the count, row 35 would land on bit
    // 3 and its tap would turn the value into 0xFFFFFFF7.
    quint32 value = 0xFFFFFFFFu;
    auto *list = new ChoiceListViewController(titles, &value);
    list->setMultipleSelection(true);
    int changes = 0;
    ChoiceListViewControllerDelegate delegate;
    delegate.choiceChanged = [&changes] { ++changes; };
    list->setDelegate(delegate);
    root->presentScreen(list, false);
    EXPECT_TRUE(list->isChosen(31));
    EXPECT_FALSE(list->isChosen(32));
    // Forty rows do not fit in the window, and both the tap and the cell lookup below need row 35
    // in view.
    list->tableView()->scrollToRowAtIndexPath({0, 35}, TableView::ScrollMiddle, false);
    tapRow(list, 35);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // The delegate is told of the tap even though the value cannot change.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(list->tableView()->cellForRowAtIndexPath({0, 35})->shownAccessory(),
              TableViewCell::AccessoryNone);
}

TEST_F(Host, ChoiceListAsksItsDelegateInOrder)
{
    quint32 value = 0;
    auto *list = new ChoiceListViewController({"a", "b", "c"}, &value);
    root->presentScreen(list, false);
    // Each tap reaches just one handler. The handlers are removed one at a time, and the delegate
    // is set again after each removal, to show which comes next: choiceSelected, then
    // choiceSelectedInController, then choiceChanged.
    QStringList calls;
    ChoiceListViewControllerDelegate all;
    all.choiceSelected = [&calls](const QString &t) { calls << "choiceSelected:" + t; };
    all.choiceSelectedInController = [&calls, list](const QString &t, ChoiceListViewController *c) {
        calls << "choiceSelected:inController:" + t;
        EXPECT_EQ(c, list);
    };
    all.choiceChanged = [&calls] { calls << "choiceChanged"; };
    list->setDelegate(all);
    tapRow(list, 1);
    all.choiceSelected = nullptr;
    list->setDelegate(all);
    tapRow(list, 2);
    all.choiceSelectedInController = nullptr;
    list->setDelegate(all);
    tapRow(list, 2);
    EXPECT_EQ(calls, (QStringList{"choiceSelected:b", "choiceSelected:inController:c", "choiceChanged"}));
    // 2 is the index of c, since the list picks a single row unless told otherwise. As a bit it
    // would be 4.
    EXPECT_EQ(value, 2u) << "only the last pick, with no selection handler, changed the value";
}

TEST_F(Host, ChoiceListWithoutValueCancelsAndShowsOptionsAndImages)
{
    // Without a value there is nothing to check, and the list offers Cancel instead.
    auto *list = new ChoiceListViewController({"Text", "Hex", "Other"}, nullptr);
    // Images are limited to 32 points in height: 64 shrinks to 32 and 20 is not enlarged.
    QImage tall(64, 64, QImage::Format_ARGB32);
    tall.fill(Qt::red);
    QImage small(20, 20, QImage::Format_ARGB32);
    small.fill(Qt::green);
    // 30 points high at double density: kept as it is, measured in points.
    QImage sharp(60, 60, QImage::Format_ARGB32);
    sharp.fill(Qt::blue);
    sharp.setDevicePixelRatio(2);
    list->setImages({tall, small, sharp});
    // Options and colours may be fewer than the rows. A true option puts a disclosure indicator on
    // its row, here Hex.
    list->setOptions({false, true});
    list->setColors({QColor(Qt::yellow)});
    auto *nav = new DismissableNavigationController(list);
    struct : DismissableNavigationControllerDelegate
    {
        void dismissed(DismissableNavigationController *) override { ++count; }
        int count = 0;
    } delegate;
    nav->setDismissDelegate(&delegate);
    QSignalSpy gone(nav, &Screen::dismissed);
    root->presentScreen(nav, false);
    TableView *t = list->tableView();
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 0})->imageView()->pixmap().height(), 32);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 1})->imageView()->pixmap().height(), 20);
    // A pixmap's height counts device pixels: 60 at a ratio of 2 makes the 30 points checked next.
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 2})->imageView()->pixmap().height(), 60);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 2})->imageView()->pixmap().deviceIndependentSize(),
              QSizeF(30, 30));
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 0})->backgroundColor(), QColor(Qt::yellow));
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 1})->shownAccessory(),
              TableViewCell::AccessoryDisclosureIndicator);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 0})->shownAccessory(), TableViewCell::AccessoryNone);
    EXPECT_TRUE(checked(list).isEmpty());

    ASSERT_EQ(nav->navigationBar()->rightWidgets().size(), 1);
    auto *cancel = qobject_cast<QToolButton *>(nav->navigationBar()->rightWidgets().first());
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The spy's wait() sees only signals that arrive after it is called, so this also requires the
    // dismissal to finish after the click has returned.
    ASSERT_TRUE(gone.wait(zembo::test::kGuardMs));
    EXPECT_EQ(delegate.count, 1) << "the dismiss delegate hears of it";
    EXPECT_EQ(root->presentedScreen(), nullptr);
}

TEST_F(Host, DatePickerReportsChangesWhileShown)
{
    struct : DateTimePickerViewControllerDelegate
    {
        void updateDate(const QDateTime &d) override { dates << d; }
        QList<QDateTime> dates;
    } delegate;
    const QDateTime start(QDate(2024, 3, 1), QTime(12, 30));
    auto *picker = new DateTimePickerViewController(DateTimePickerViewController::ModeDateAndTime, start);
    picker->setDelegate(&delegate);
    // A change made before presentation moves the widget but is not reported, so the list of dates
    // is still empty when the screen appears.
    picker->datePickerView()->setDateTime(start.addDays(1));
    EXPECT_TRUE(delegate.dates.isEmpty()) << "not listening before it is shown";
    root->presentScreen(picker, false);
    // 3 March 2024 at 13:30. Date and time change in one call and have to arrive as a single
    // report.
    const QDateTime next = start.addDays(2).addSecs(3600);
    picker->datePickerView()->setDateTime(next);
    ASSERT_EQ(delegate.dates.size(), 1);
    EXPECT_EQ(delegate.dates.first(), next);
    EXPECT_EQ(picker->date(), next);

    // Keyboard entry through the widget reaches the delegate too.
    picker->datePickerView()->setFocus();
    // Up steps whichever section is selected. With the year selected, 2024 becomes 2025.
    picker->datePickerView()->setSelectedSection(QDateTimeEdit::YearSection);
    QTest::keyClick(picker->datePickerView(), Qt::Key_Up);
    ASSERT_EQ(delegate.dates.size(), 2);
    EXPECT_EQ(delegate.dates.last().date().year(), 2025);

    root->dismissScreen(false);
    // Dismissing the picker adds no report of its own.
    EXPECT_EQ(delegate.dates.size(), 2);
}

TEST_F(Host, CountDownPickerReportsSeconds)
{
    struct : DateTimePickerViewControllerDelegate
    {
        void updateCountdown(double s) override { seconds << s; }
        QList<double> seconds;
    } delegate;
    // The duration is in seconds: 90 minutes are 5400, which the widget shows as the time 1:30.
    auto *picker =
        new DateTimePickerViewController(DateTimePickerViewController::ModeCountDownTimer, 90.0 * 60);
    picker->setDelegate(&delegate);
    root->presentScreen(picker, false);
    EXPECT_EQ(picker->datePickerView()->time(), QTime(1, 30));
    picker->datePickerView()->setTime(QTime(2, 5));
    // 2 hours and 5 minutes are 7200 + 300 seconds. The single entry also shows that presenting
    // the picker reported nothing.
    EXPECT_EQ(delegate.seconds, QList<double>{7500.0});
    EXPECT_EQ(picker->countDownDuration(), 7500.0);
}
