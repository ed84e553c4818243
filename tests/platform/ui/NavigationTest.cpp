/*
 * Exercises a navigation stack, its bars, modal presentation and popovers as real widgets in a
 * shown window, and checks the rules for status bar style and phone or pad layout. Most tests
 * share a fixture with one root screen in a navigation controller; screens append their appearance
 * calls to a common log, so the order of calls can be compared. Unanimated calls are checked
 * straight away, while slides and deletions that finish later are awaited through signals and
 * guarded pointers. The layout idiom is a global setting, so tests that depend on it set it before
 * presenting anything.
 */
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverSlot.h"
#include "platform/ui/Toolbar.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "platform/ui/WaitFor.h"
#include "support/Guard.h"

using namespace zembo;
using zembo::test::waitFor;

namespace {

// A screen that records its appearance calls.
class LogScreen : public Screen
{
public:
    // The name is kept apart from the title, so log entries keep their prefix when a test renames
    // the screen. The log is borrowed and must outlive the calls made on this screen.
    LogScreen(const QString &name, QStringList *log) : m_name(name), m_log(log) { setTitle(name); }
    void viewWillAppear(bool) override { *m_log << m_name + ":willAppear"; }
    void viewDidAppear(bool) override { *m_log << m_name + ":didAppear"; }
    void viewWillDisappear(bool) override { *m_log << m_name + ":willDisappear"; }
    void viewDidDisappear(bool) override { *m_log << m_name + ":didDisappear"; }
    StatusBarStyle preferredStatusBarStyle() const override
    {
        // With the flag off, the base class decides, which lets the bar's tint determine the
        // style; with it on, the screen overrides that.
        return m_light ? StatusBarStyle::Light : Screen::preferredStatusBarStyle();
    }
    bool m_light = false;

private:
    QString m_name;
    QStringList *m_log;
};

class Navigation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(400, 600);
        nav = new NavigationController(root = new LogScreen("Root", &log), &window);
        nav->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Drops whatever the first showing of root logged, so a test sees only the calls it
        // causes.
        log.clear();
    }
    QWidget window;
    QStringList log;
    LogScreen *root = nullptr;
    NavigationController *nav = nullptr;
};

} // namespace

TEST_F(Navigation, PushAndPopSlideScreensAndNameTheBackButton)
{
    // Guarded, because popping deletes the screen and the test later waits for this pointer to
    // become null.
    QPointer<LogScreen> second = new LogScreen("Second", &log);
    nav->pushScreen(second, false);
    EXPECT_EQ(nav->topScreen(), second);
    EXPECT_EQ(nav->screens().size(), 2);
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(second->navigationController(), nav);
    EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), QStringLiteral("Second"));
    ASSERT_TRUE(nav->navigationBar()->backButton()->isVisible());
    EXPECT_TRUE(nav->navigationBar()->backButton()->text().endsWith(QStringLiteral("Root")));
    // Both "will" calls come before both "did" calls: the incoming screen is announced first, and
    // reports that it appeared only after the outgoing one is gone.
    EXPECT_EQ(log, (QStringList{"Second:willAppear", "Root:willDisappear", "Root:didDisappear",
                                "Second:didAppear"}));

    // The back button pops with a slide.
    log.clear();
    // The spy is connected before the click, so the signal cannot be missed.
    QSignalSpy shown(nav, &NavigationController::didShowScreen);
    QTest::mouseClick(nav->navigationBar()->backButton(), Qt::LeftButton);
    EXPECT_TRUE(nav->isAnimating());
    // The pop is animated, so the stack, geometry and button are checked only after the controller
    // reports the screen shown.
    ASSERT_TRUE(shown.wait(zembo::test::kGuardMs));
    EXPECT_EQ(nav->topScreen(), root);
    // The slide must leave root exactly at the origin, not a few pixels short.
    EXPECT_EQ(root->geometry().topLeft(), QPoint(0, 0));
    EXPECT_FALSE(nav->navigationBar()->backButton()->isVisible());
    ASSERT_TRUE(waitFor([&] { return second.isNull(); })); // a popped screen is deleted
    EXPECT_EQ(log, (QStringList{"Root:willAppear", "Second:willDisappear", "Second:didDisappear",
                                "Root:didAppear"}));

    nav->pushScreen(new LogScreen("A", &log), false);
    nav->pushScreen(new LogScreen("B", &log), false);
    // Starts from three screens, so one call has to remove both A and B.
    nav->popToRootScreen(false);
    EXPECT_EQ(nav->screens(), QList<Screen *>{root});
}

// The back button keeps the width its title needs in a narrow bar (a popover's), and a title
// too long for two fifths of the bar is shortened, with the whole title as its tool tip.
TEST_F(Navigation, BackButtonShowsItsTitleWholeOrShortenedNeverCut)
{
    const struct
    {
        const char *below;
        const char *title;
        bool whole;
    } cases[] = {{"Preferences", "File Manager", true},
                 {"A folder with a name far too long for the bar", "File Manager", false},
                 // Without a title the button takes the room it needs.
                 {"A folder with a long name", "", true}};
    // At 330 px wide, two fifths of the bar is 132 px. The check below allows up to half the
    // window, 165 px, and is skipped for the empty title, where the button may take more.
    window.resize(330, 600);
    nav->setGeometry(window.rect());
    for (const auto &c : cases) {
        root->setTitle(QString::fromUtf8(c.below));
        nav->pushScreen(new LogScreen(QString::fromUtf8(c.title), &log), false);
        QToolButton *back = nav->navigationBar()->backButton();
        ASSERT_TRUE(waitFor([&] { return back->isVisible(); }));
        // Lets pending layout work run, so the widths below are the final ones.
        QApplication::processEvents();
        // The arrow and space are part of the button's text, so they are also part of the tool tip
        // when the title is shortened.
        const QString whole = QStringLiteral("\u2039 ") + QString::fromUtf8(c.below);
        EXPECT_EQ(back->text() == whole, c.whole) << c.below;
        EXPECT_EQ(back->toolTip(), c.whole ? QString() : whole) << c.below;
        // Compares with the size hint for the text now shown: a shortened title must fit as well,
        // not be clipped by the button's edge.
        EXPECT_GE(back->width(), back->sizeHint().width()) << c.below;
        if (*c.title) {
            EXPECT_LE(back->width(), window.width() / 2) << c.below;
        }
        // The centre title must keep its full width too, so the back button may not gain room at
        // its expense.
        EXPECT_GE(
            nav->navigationBar()->titleLabel()->width(),
            nav->navigationBar()->titleLabel()->fontMetrics().horizontalAdvance(QString::fromUtf8(c.title)))
            << c.below;
        nav->popToRootScreen(false);
    }
}

TEST_F(Navigation, BarAndToolbarShowTheTopScreensItems)
{
    auto *edit = BarItem::systemItem(BarItem::SystemEdit, root);
    auto *add = BarItem::systemItem(BarItem::SystemAdd, root);
    QSignalSpy edits(edit, &BarItem::triggered);
    root->navigationItem()->setRightBarButtonItems({edit, add});
    auto *second = new LogScreen("Second", &log);
    auto *close = new BarItem(QStringLiteral("Close"), second);
    second->navigationItem()->setLeftBarButtonItem(close);
    auto *centre = new QLabel(QStringLiteral("centre"));
    second->navigationItem()->setTitleView(centre);

    // Root is already on top, so setting its items updates the bar at once. The event pass that
    // follows gives the new buttons their places before the click.
    ASSERT_EQ(nav->navigationBar()->rightWidgets().size(), 2);
    QApplication::processEvents();
    QTest::mouseClick(nav->navigationBar()->rightWidgets()[0], Qt::LeftButton);
    EXPECT_EQ(edits.count(), 1);
    // Disabling the item must reach the button already in the bar, without setting the items
    // again.
    edit->setEnabled(false);
    EXPECT_FALSE(nav->navigationBar()->rightWidgets()[0]->isEnabled());

    // These items were set before the screen was in the stack; the push is what brings them into
    // the bar.
    nav->pushScreen(second, false);
    EXPECT_FALSE(nav->navigationBar()->backButton()->isVisible()) << "a left item replaces the back button";
    EXPECT_EQ(nav->navigationBar()->leftWidgets().size(), 1);
    EXPECT_TRUE(centre->isVisible());
    EXPECT_FALSE(nav->navigationBar()->titleLabel()->isVisible());

    // Toolbar: button, fixed space of 40, button, flexible space, button.
    auto *a = new BarItem(QStringLiteral("A"), second);
    auto *b = new BarItem(QStringLiteral("B"), second);
    auto *c = new BarItem(QStringLiteral("C"), second);
    second->setToolbarItems({a, BarItem::fixedSpace(40, second), b, BarItem::flexibleSpace(second), c});
    nav->setToolbarHidden(false);
    QApplication::processEvents();
    Toolbar *bar = nav->toolbar();
    // QRect::bottom() is the last row inside the rectangle, so a bar flush with the lower edge
    // ends at height - 1.
    EXPECT_EQ(bar->geometry().bottom(), nav->height() - 1);
    const QRect ra = bar->widgetForItem(a)->geometry();
    const QRect rb = bar->widgetForItem(b)->geometry();
    const QRect rc = bar->widgetForItem(c)->geometry();
    // right() is the last column inside the rectangle, hence the extra 1: with A ending at 49 and
    // B starting at 90, the gap is 90 - 49 - 1 = 40.
    EXPECT_EQ(rb.left() - ra.right() - 1, 40);
    EXPECT_GE(bar->width() - rc.right(), 1);
    // A button flush with the edge gives 1 here, since right() would be width - 1; up to 10
    // therefore leaves room for a margin of 9 px.
    EXPECT_LE(bar->width() - rc.right(), 10) << "the flexible space pushes C to the right edge";
}

// A custom widget belongs to its item: the bar rebuilding itself (a new colour, a pushed and
// popped screen) keeps it, and shows it again when its screen is back on top.
TEST_F(Navigation, CustomWidgetsOutliveTheBarsRebuilds)
{
    // Guarded, so a rebuild that deleted the widget would show as null instead of leaving a
    // dangling pointer.
    QPointer<QToolButton> toggle = new QToolButton;
    root->navigationItem()->setLeftBarButtonItem(BarItem::customWidget(toggle, root));
    ASSERT_EQ(nav->navigationBar()->leftWidgets(), QList<QWidget *>{toggle});
    // Setting a tint and clearing it again makes the bar rebuild twice with the widget in place.
    nav->navigationBar()->setBarTintColor(QColor(20, 30, 90));
    nav->navigationBar()->setBarTintColor(std::nullopt);
    ASSERT_TRUE(toggle);
    EXPECT_EQ(nav->navigationBar()->leftWidgets(), QList<QWidget *>{toggle});
    EXPECT_TRUE(toggle->isVisible());

    nav->pushScreen(new LogScreen("Second", &log), false);
    ASSERT_TRUE(toggle);
    // While another screen is on top the widget is hidden, not destroyed, so it can come back
    // after the pop.
    EXPECT_FALSE(toggle->isVisible());
    nav->popScreen(false);
    QApplication::processEvents();
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isVisible());
    toggle->setFixedSize(30, 30);

    // Its owner may delete it; the bar then only drops it.
    delete toggle;
    // The item is still set on root but its widget is gone; the rebuild has to cope with that and
    // list nothing.
    nav->navigationBar()->setBarTintColor(QColor(20, 30, 90));
    EXPECT_TRUE(nav->navigationBar()->leftWidgets().isEmpty());
}

// A screen may change its items while a finger is on a button (the press moves the focus,
// and the screen updates its bars): the button held down stays and clicks on release, in the
// navigation bar and in the toolbar alike; a button whose item left the bar is gone.
TEST_F(Navigation, AButtonHeldDownClicksThoughTheBarsAreRebuilt)
{
    auto *edit = new BarItem(QStringLiteral("Edit"), root);
    auto *search = new BarItem(QStringLiteral("Search"), root);
    auto *other = new BarItem(QStringLiteral("Other"), root);
    root->navigationItem()->setLeftBarButtonItem(edit);
    root->setToolbarItems({search, BarItem::flexibleSpace(root)});
    nav->setToolbarHidden(false);
    QApplication::processEvents();
    QSignalSpy edits(edit, &BarItem::triggered);
    QSignalSpy searches(search, &BarItem::triggered);

    QWidget *editButton = nav->navigationBar()->leftWidgets().value(0);
    ASSERT_NE(editButton, nullptr);
    QTest::mousePress(editButton, Qt::LeftButton);
    // Three changes arrive between press and release: the toolbar's items, the title and the right
    // items. None of them concerns the pressed button's own item, so that button must stay the
    // same object.
    root->setToolbarItems({search, BarItem::flexibleSpace(root), other});
    root->navigationItem()->setTitle(QStringLiteral("Renamed"));
    root->navigationItem()->setRightBarButtonItem(other);
    // The pointer here is a plain one, so its identity is confirmed before the release is sent to
    // it.
    ASSERT_EQ(nav->navigationBar()->leftWidgets().value(0), editButton);
    QTest::mouseRelease(editButton, Qt::LeftButton);
    EXPECT_EQ(edits.count(), 1);

    QPointer<QWidget> searchButton = nav->toolbar()->widgetForItem(search);
    ASSERT_TRUE(searchButton);
    QTest::mousePress(searchButton, Qt::LeftButton);
    // Changes the very bar that holds the pressed button: "Other" leaves while the search item
    // stays, and so must its button.
    root->setToolbarItems({search, BarItem::flexibleSpace(root)});
    ASSERT_EQ(nav->toolbar()->widgetForItem(search), searchButton);
    QTest::mouseRelease(searchButton, Qt::LeftButton);
    EXPECT_EQ(searches.count(), 1);

    QPointer<QWidget> otherButton = nav->navigationBar()->rightWidgets().value(0);
    ASSERT_TRUE(otherButton);
    root->navigationItem()->setRightBarButtonItems({});
    // Null directly after the call, with no events processed in between, so the button of a
    // removed item is deleted at once.
    EXPECT_FALSE(otherButton);
    // The same item had a button in each bar. The toolbar's one went when the items were set
    // without it, not through the change to the navigation bar.
    EXPECT_EQ(nav->toolbar()->widgetForItem(other), nullptr);
}

TEST_F(Navigation, PresentedStackCoversTheWindowUntilDismissed)
{
    // Set before presenting, because the phone layout is what turns the form sheet into a full
    // screen.
    Idiom::setCurrent(Idiom::Phone);
    auto *inner = new LogScreen("Inner", &log);
    auto *modal = new NavigationController(inner);
    QSignalSpy dismissed(modal, &Screen::dismissed);
    root->presentScreen(modal, false, Screen::FormSheet);
    EXPECT_EQ(root->presentedScreen(), modal);
    EXPECT_EQ(modal->presentingScreen(), root);
    EXPECT_TRUE(modal->isVisible());
    EXPECT_EQ(modal->geometry(), window.rect()) << "a form sheet is full screen on the phone layout";
    EXPECT_TRUE(log.contains("Inner:didAppear"));
    EXPECT_TRUE(log.contains("Root:didDisappear"));

    // Clicks do not reach the screen beneath.
    auto *beneath = new BarItem(QStringLiteral("Beneath"), root);
    QSignalSpy beneathClicks(beneath, &BarItem::triggered);
    root->navigationItem()->setRightBarButtonItem(beneath);
    QWidget *button = nav->navigationBar()->rightWidgets().first();
    // The click is aimed at the window, at the spot where the button lies, rather than at the
    // button itself, so whatever covers that spot gets it.
    QTest::mouseClick(&window, Qt::LeftButton, {}, button->mapTo(&window, button->rect().center()));
    EXPECT_EQ(beneathClicks.count(), 0);

    // A screen inside the presented stack dismisses the whole stack.
    QPointer<NavigationController> guard = modal;
    // The inner screen was not presented itself; its controller was. The call has to find the
    // presented stack above it and dismiss that, and the dismissed signal is awaited because it is
    // animated.
    inner->dismissScreen(true);
    ASSERT_TRUE(dismissed.wait(zembo::test::kGuardMs));
    EXPECT_EQ(root->presentedScreen(), nullptr);
    // The dismissed stack is deleted, possibly some time after the signal, hence the wait.
    ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    // Clicking the same button directly now counts, which shows that the earlier zero came from
    // the covering stack and not from a dead button.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(beneathClicks.count(), 1);
}

TEST_F(Navigation, FormSheetOnThePadIsACentredPanel)
{
    Idiom::setCurrent(Idiom::Pad);
    // The fixture's 400 by 600 window could not hold a 540 by 620 sheet, so it is enlarged first.
    window.resize(1024, 768);
    nav->setGeometry(window.rect());
    auto *sheet = new LogScreen("Sheet", &log);
    root->presentScreen(sheet, false, Screen::FormSheet);
    EXPECT_EQ(sheet->size(), QSize(540, 620));
    EXPECT_EQ(sheet->geometry().center(), window.rect().center());
    root->dismissScreen(false);
    EXPECT_EQ(root->presentedScreen(), nullptr);
    // Puts the global idiom back for later tests. The checks above are not fatal ones, so this
    // line is reached even when one of them fails.
    Idiom::setCurrent(Idiom::Phone);
}

TEST_F(Navigation, PopoverSlotHoldsOnePopoverAtATime)
{
    auto *anchor = new QToolButton(root);
    anchor->setGeometry(20, 20, 44, 44);
    anchor->show();
    PopoverSlot slot;
    QSignalSpy ended(&slot, &PopoverSlot::popoverDismissed);
    QPointer<Popover> first = new Popover(new LogScreen("First", &log));
    slot.presentFromWidget(first, anchor, false);
    EXPECT_TRUE(slot.popOverVisible());
    EXPECT_EQ(slot.currentPopOverController(), first);
    // The panel's geometry is compared in window coordinates, so the anchor is mapped from root to
    // the window first.
    const QRect anchorInWindow(anchor->mapTo(&window, QPoint(0, 0)), anchor->size());
    EXPECT_GT(first->panelGeometry().top(), anchorInWindow.bottom()) << "opens below its anchor";

    // The panel is drawn dark with an arrow pointing up at the anchor.
    const QImage shot = window.grab().toImage();
    const QRect panel = first->panelGeometry();
    // Three pixels left of the panel lies its dark frame, not the panel's content.
    EXPECT_LT(shot.pixelColor(panel.left() - 3, panel.center().y()).lightness(), 80);
    // The arrow sits over the anchor's centre but at least 10 px in from the panel's sides, so the
    // sampled column is clamped the same way.
    const int arrowX = std::clamp(anchorInWindow.center().x(), panel.left() + 10, panel.right() - 10);
    EXPECT_LT(shot.pixelColor(arrowX, panel.top() - 10).lightness(), 80);
    EXPECT_GT(shot.pixelColor(panel.right() - 5, panel.top() - 15).lightness(), 150)
        << "no arrow away from the anchor";

    auto *second = new Popover(new LogScreen("Second", &log));
    // The slot is still occupied: presenting the second popover must dismiss the first, which
    // gives one signal and a later deletion.
    slot.presentFromWidget(second, anchor, false);
    EXPECT_EQ(slot.currentPopOverController(), second);
    ASSERT_TRUE(waitFor([&] { return first.isNull(); }));
    EXPECT_EQ(ended.count(), 1);

    // A tap outside the panel closes it.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(window.width() - 5, window.height() - 5));
    // The click went to the popover widget at the window's far corner, so that widget reaches
    // beyond its panel and notices outside taps itself.
    EXPECT_FALSE(slot.popOverVisible());
    EXPECT_EQ(slot.currentPopOverController(), nullptr);
    EXPECT_EQ(ended.count(), 2);
}

// A popover told to point sideways at a rectangle (a row's button, a row's middle) stands
// beside it: on the side with room, its arrow's tip on the rectangle's middle line at the edge
// it faces and drawn there, the panel (with its frame) inside the window and clear of the
// rectangle; near the window's top or bottom the panel slides along, the arrow stays.
TEST(PopoverPlacement, SidewaysArrowPointsAtTheRectangleFromTheSideWithRoom)
{
    QWidget window;
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The expected value is where the arrow points, so the panel stands on the opposite side:
    // ArrowRight puts it left of the anchor. The first anchor leaves only 20 px on its right, too
    // little for a 320 px panel. The second has 500 px on the left and 480 on the right, and the
    // panel goes right, so the larger side does not decide it.
    const struct
    {
        const char *what;
        QRect anchor;
        Popover::ArrowDirections arrows;
        Popover::ArrowDirection expected;
    } cases[] = {
        {"a button at the right end of a row", QRect(940, 300, 40, 50),
         Popover::ArrowLeft | Popover::ArrowRight, Popover::ArrowRight},
        {"a row's middle with room on the right", QRect(500, 300, 20, 50),
         Popover::ArrowLeft | Popover::ArrowRight, Popover::ArrowLeft},
        {"a row near the window's top", QRect(940, 10, 40, 50), Popover::ArrowLeft | Popover::ArrowRight,
         Popover::ArrowRight},
        {"a row near the window's bottom", QRect(500, 640, 20, 50), Popover::ArrowLeft | Popover::ArrowRight,
         Popover::ArrowLeft},
        {"a toolbar button, up or down", QRect(20, 650, 44, 44), Popover::ArrowUp | Popover::ArrowDown,
         Popover::ArrowDown},
    };
    for (const auto &c : cases) {
        auto *popover = new Popover(new Screen);
        // The height of 500 forces the sliding: the anchor near the top has its middle at y = 34,
        // so a panel centred on it would start at -216.
        popover->setPopoverContentSize(QSize(320, 500));
        popover->presentFromRect(c.anchor, &window, false, c.arrows);
        ASSERT_TRUE(popover->isPopoverVisible()) << c.what;
        EXPECT_EQ(popover->arrowDirection(), c.expected) << c.what;
        const QPoint tip = popover->arrowTip();
        const QRect panel = popover->panelGeometry();
        switch (c.expected) {
        case Popover::ArrowRight:
            // The tip lies one pixel outside the rectangle: an anchor starting at x = 940 gives
            // 939.
            EXPECT_EQ(tip.x(), c.anchor.left() - 1) << c.what;
            EXPECT_EQ(tip.y(), c.anchor.center().y()) << c.what;
            EXPECT_LT(panel.right(), tip.x()) << c.what;
            break;
        case Popover::ArrowLeft:
            EXPECT_EQ(tip.x(), c.anchor.right() + 1) << c.what;
            EXPECT_EQ(tip.y(), c.anchor.center().y()) << c.what;
            EXPECT_GT(panel.left(), tip.x()) << c.what;
            break;
        case Popover::ArrowDown:
            EXPECT_EQ(tip.y(), c.anchor.top() - 1) << c.what;
            // The tip follows the anchor's centre, x = 41 for this button, unless that is less
            // than 22 px from the panel's left edge; then it stops at 22.
            EXPECT_EQ(tip.x(), std::max(c.anchor.center().x(), panel.left() + 22)) << c.what;
            EXPECT_LT(panel.bottom(), tip.y()) << c.what;
            break;
        // The last row allows ArrowUp but none expects it; the branch keeps the switch complete.
        case Popover::ArrowUp:
            break;
        }
        EXPECT_FALSE(panel.intersects(c.anchor)) << c.what;
        // The frame adds 6 px on each side of the panel and must fit inside the window too.
        EXPECT_TRUE(window.rect().contains(panel.adjusted(-6, -6, 6, 6))) << c.what;
        // The arrow is drawn: dark a few pixels from its tip towards the panel.
        const QPoint into = tip + QPoint(c.expected == Popover::ArrowLeft    ? 4
                                         : c.expected == Popover::ArrowRight ? -4
                                                                             : 0,
                                         c.expected == Popover::ArrowDown ? -4 : 0);
        // The sample lies 4 px from the tip towards the panel, inside the arrow, so a light pixel
        // would mean that the arrow was not painted.
        EXPECT_LT(window.grab().toImage().pixelColor(into).lightness(), 80) << c.what;
        popover->dismiss(false);
        delete popover;
    }
}

TEST(StatusBarStyleRule, DarkBarTintsGiveTheLightStyle)
{
    struct Case
    {
        std::optional<QColor> tint;
        StatusBarStyle style;
    };
    // The greys set the limit: 0.5 still counts as dark and 0.51 no longer does. The orange has a
    // full red channel yet is dark as well; its channels average 0.5. No tint gives the default
    // style.
    const Case cases[] = {
        {std::nullopt, StatusBarStyle::Default},
        {QColor::fromRgbF(0.5, 0.5, 0.5), StatusBarStyle::Light},
        {QColor::fromRgbF(0.51, 0.51, 0.51), StatusBarStyle::Default},
        {QColor::fromRgbF(1.0, 0.5, 0.0), StatusBarStyle::Light},
        {QColor(Qt::white), StatusBarStyle::Default},
        {QColor(20, 30, 90), StatusBarStyle::Light},
    };
    for (const Case &c : cases)
        EXPECT_EQ(statusBarStyleForBarTint(c.tint), c.style)
            << (c.tint ? c.tint->name().toStdString() : "none");
}

TEST_F(Navigation, ControllerHandsTheStatusBarStyleToTheVisibleScreenAndDrawsLightText)
{
    EXPECT_EQ(nav->preferredStatusBarStyle(), StatusBarStyle::Default);
    nav->navigationBar()->setBarTintColor(QColor::fromRgbF(0.5, 0.5, 0.5));
    // The screen has no style of its own here, so it takes the one that follows from the bar's
    // tint, and the controller passes that on.
    EXPECT_EQ(root->preferredStatusBarStyle(), StatusBarStyle::Light);
    EXPECT_EQ(nav->preferredStatusBarStyle(), StatusBarStyle::Light);
    nav->navigationBar()->setBarTintColor(std::nullopt);
    // The tint has just been cleared, so Light can now come only from the screen's own choice.
    root->m_light = true;
    EXPECT_EQ(nav->preferredStatusBarStyle(), StatusBarStyle::Light);

    nav->navigationBar()->setBarTintColor(QColor(20, 30, 90));
    // Wide letters give plenty of solid strokes to count. The tint's lightness is (90 + 20) / 2 =
    // 55, so pixels above 200 cannot be background.
    root->setTitle(QStringLiteral("WWWWWW"));
    QApplication::processEvents();
    const QImage shot = nav->navigationBar()->grab().toImage();
    const QRect title = nav->navigationBar()->titleLabel()->geometry();
    int light = 0;
    // Both bounds are inclusive because bottom() and right() name the last row and column inside
    // the rectangle.
    for (int y = title.top(); y <= title.bottom(); ++y)
        for (int x = title.left(); x <= title.right(); ++x)
            if (shot.pixelColor(x, y).lightness() > 200)
                ++light;
    EXPECT_GT(light, 20) << "the title is drawn in white on the dark bar";
    // A pixel near the corner, away from the text, must have exactly the tint given, neither
    // blended nor shaded.
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(20, 30, 90));
}

TEST(IdiomChoice, ArgumentWinsOverTheScreensSize)
{
    struct Case
    {
        QStringList args;
        QSize screen;
        Idiom::Kind kind;
    };
    // Without an argument, the pad layout needs a width of at least 768 and no less than the
    // height: 768x768 passes, 767x500 is too narrow and 800x1000 is portrait. Both "--idiom=pad"
    // and "--idiom pad" override the size. An unknown value such as "tablet" is ignored, so the
    // size decides again, which is why it appears with a small and a large screen.
    const Case cases[] = {
        {{}, {1024, 768}, Idiom::Pad},
        {{}, {768, 768}, Idiom::Pad},
        {{}, {767, 500}, Idiom::Phone},
        // Narrow or portrait screens take the phone layout.
        {{}, {800, 1000}, Idiom::Phone},
        {{}, {720, 1440}, Idiom::Phone},
        {{}, {1280, 800}, Idiom::Pad},
        {{"--idiom=phone"}, {1280, 800}, Idiom::Phone},
        {{"--idiom", "pad"}, {320, 480}, Idiom::Pad},
        {{"--idiom=pad"}, {800, 1000}, Idiom::Pad},
        {{"--idiom=tablet"}, {320, 480}, Idiom::Phone},
        {{"--idiom=tablet"}, {1280, 800}, Idiom::Pad},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Idiom::choose(c.args, c.screen), c.kind)
            << c.args.join(' ').toStdString() << " " << c.screen.width() << "x" << c.screen.height();
}
