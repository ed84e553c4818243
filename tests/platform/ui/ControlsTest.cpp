/*
 * Drives the search bar, the switch, the segmented control and the two bars with real mouse and
 * key events, then checks both their state and the pixels they draw. The search bar reports to a
 * delegate that writes each call to a log, so one list shows which calls came and in what order.
 * The colour test builds the same window for several bar colours, takes one picture of it and
 * looks in that picture for the item colour on icons, titles and segments.
 */
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/Toolbar.h"

#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Records the delegate calls as short strings in the order they arrive. It also reacts to cancel
// as a real owner would, by changing the bar from inside the callback.
struct SearchLog : SearchBarDelegate
{
    void searchBarTextDidChange(SearchBar *, const QString &t) override { log << "text:" + t; }
    void searchBarSearchButtonClicked(SearchBar *) override { log << "search"; }
    void searchBarCancelButtonClicked(SearchBar *bar) override
    {
        log << "cancel";
        // Clearing the text in code is reported like typing, so "text:" lands in the log after
        // "cancel", which is written first.
        bar->setText({});
        bar->setShowsCancelButton(false);
    }
    void searchBarSelectedScopeButtonIndexDidChange(SearchBar *, int i) override
    {
        log << QStringLiteral("scope:%1").arg(i);
    }
    QStringList log;
};

} // namespace

TEST(SearchBar, TypingScopesAndCancelReachTheDelegate)
{
    SearchBar bar;
    SearchLog delegate;
    bar.setDelegate(&delegate);
    bar.setScopeButtonTitles(
        {QStringLiteral("This folder"), QStringLiteral("Subfolders"), QStringLiteral("All")});
    bar.setShowsScopeBar(true);
    bar.setShowsCancelButton(true);
    bar.resize(360, bar.sizeHint().height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // The first scope is selected as soon as titles are set; no click is needed.
    EXPECT_EQ(bar.selectedScopeButtonIndex(), 0);
    EXPECT_GT(bar.scopeBar()->geometry().top(), bar.textField()->geometry().bottom())
        << "scopes sit below the field";

    QTest::keyClicks(bar.textField(), QStringLiteral("ab"));
    QTest::keyClick(bar.textField(), Qt::Key_Return);
    QTest::mouseClick(bar.scopeBar()->segmentWidget(2), Qt::LeftButton);
    EXPECT_EQ(bar.selectedScopeButtonIndex(), 2);
    ASSERT_TRUE(bar.cancelButton()->isVisible());
    QTest::mouseClick(bar.cancelButton(), Qt::LeftButton);
    // Each key gives its own entry, so "ab" makes two. Return adds "search", the third segment
    // "scope:2", and the cancel button "cancel" followed by the "text:" its handler causes.
    EXPECT_EQ(delegate.log, (QStringList{"text:a", "text:ab", "search", "scope:2", "cancel", "text:"}));
    EXPECT_FALSE(bar.cancelButton()->isVisible());
}

TEST(Controls, SwitchAndSegmentsFollowClicksAndShowTheirState)
{
    QWidget window;
    auto *toggle = new Switch(&window);
    toggle->move(10, 10);
    auto *segments = new SegmentedControl({QStringLiteral("A"), QStringLiteral("B")}, &window);
    segments->setGeometry(10, 60, 200, 30);
    window.resize(240, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy toggled(toggle, &Switch::toggled);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(toggled.count(), 1);
    const QImage on = toggle->grab().toImage();
    // Samples a point near the left end of the switch, which shows the track's colour when the
    // knob is at the other end.
    EXPECT_GT(on.pixelColor(10, 15).green(), 180) << "an on switch is green";
    EXPECT_LT(on.pixelColor(10, 15).red(), 120);

    // A new segmented control has nothing selected, which is -1; a search bar's scopes start at 0
    // instead.
    EXPECT_EQ(segments->selectedSegmentIndex(), -1);
    QSignalSpy changed(segments, &SegmentedControl::valueChanged);
    QTest::mouseClick(segments->segmentWidget(1), Qt::LeftButton);
    EXPECT_EQ(segments->selectedSegmentIndex(), 1);
    // One click must give one signal, and its first argument is the new index.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toInt(), 1);
    // Passing -1 takes the selection away again, so code can return to the starting state.
    segments->setSelectedSegmentIndex(-1);
    EXPECT_EQ(segments->selectedSegmentIndex(), -1);
}

// Bar items take the colour that stands out on their bar: the system blue on a plain bar (or
// where the bar says so), black on a light bar, white on a dark one; a picture item is drawn as
// its shape in that colour, a text item's title too, and a segmented control on the bar shows
// the bar through its other segments and the bar's colour on its selected one.
TEST(Controls, BarItemsAndSegmentsTakeTheColourThatStandsOutOnTheirBar)
{
    // A dark grey square with a lighter middle: its tinted shape is one colour throughout.
    QPixmap square(22, 22);
    // A new pixmap has undefined contents; without this, leftover pixels around the square could
    // become part of the tinted shape.
    square.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is copied into an icon.
        QPainter p(&square);
        p.fillRect(3, 3, 16, 16, QColor(35, 38, 41));
        p.fillRect(9, 9, 4, 4, QColor(120, 120, 120));
    }
    // A row without a bar colour stands for the plain bar, and one without a tint leaves the
    // choice to the bar. The last row has both: a white bar whose own tint wins over the black
    // that a light bar would get.
    const struct
    {
        const char *what;
        std::optional<QColor> bar;
        std::optional<QColor> tint;
        QColor items;
    } cases[] = {
        {"plain bar", std::nullopt, std::nullopt, QColor(0, 122, 255)},
        {"night blue bar", QColor(0x00, 0x13, 0x54), std::nullopt, Qt::white},
        {"yellow bar", QColor(0xF2, 0xBD, 0x0F), std::nullopt, Qt::black},
        {"light gray bar", QColor(0x99, 0x99, 0x99), std::nullopt, Qt::black},
        {"white bar with the system blue", QColor(Qt::white), QColor(0, 122, 255), QColor(0, 122, 255)},
    };
    for (const auto &c : cases) {
        QWidget window;
        window.resize(320, 100);
        auto *toolbar = new Toolbar(&window);
        toolbar->setGeometry(0, 0, 320, 44);
        auto *picture = new BarItem(QIcon(square), QStringLiteral("Settings"), toolbar);
        auto *segments = new SegmentedControl({QStringLiteral("One"), QStringLiteral("Two")});
        segments->setFixedWidth(160);
        segments->setSelectedSegmentIndex(0);
        toolbar->setItems(
            {picture, BarItem::flexibleSpace(toolbar), BarItem::customWidget(segments, toolbar)});
        auto *bar = new NavigationBar(&window);
        bar->setGeometry(0, 50, 320, 44);
        NavigationItem below;
        below.setTitle(QStringLiteral("Back"));
        NavigationItem top;
        top.setTitle(QStringLiteral("Title"));
        auto *edit = BarItem::systemItem(BarItem::SystemEdit, &top);
        top.setRightBarButtonItem(edit);
        bar->setItems(&top, &below);
        toolbar->setBarTintColor(c.bar);
        bar->setBarTintColor(c.bar);
        if (c.tint) {
            toolbar->setTintColor(c.tint);
            bar->setTintColor(c.tint);
        }
        // Has to follow the bar and tint colours set above, as itemColor() is worked out from
        // them; read earlier, it would hand the segments the colour of a plain bar.
        segments->setTintColor(toolbar->itemColor());
        segments->setBackdropColor(c.bar);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << c.what;
        EXPECT_EQ(toolbar->itemColor(), c.items) << c.what;
        EXPECT_EQ(bar->itemColor(), c.items) << c.what;
        // All pixel checks below read this one picture, so their points have to be in window
        // coordinates.
        const QImage shot = window.grab().toImage();
        // The picture: its shape, light middle included, in the item colour.
        QWidget *button = toolbar->widgetForItem(picture);
        ASSERT_TRUE(button) << c.what;
        // Needs no mapping, because the toolbar sits at the window's origin.
        const QPoint middle = button->geometry().center();
        EXPECT_EQ(shot.pixelColor(middle), c.items) << c.what;
        // The centre falls on the light middle of the icon and a point five pixels further on its
        // dark part: in the 22 pixel picture the middle covers 9 to 12 and the square 3 to 18.
        // Equal colours show that only the shape counts, not the picture's own shades.
        EXPECT_EQ(shot.pixelColor(middle + QPoint(5, 5)), c.items) << c.what;
        // The text items: the darkest or lightest pixel of each is the item colour.
        for (QWidget *text : {static_cast<QWidget *>(bar->backButton()), bar->rightWidgets().value(0)}) {
            ASSERT_TRUE(text) << c.what;
            const QRect area(text->mapTo(&window, QPoint(0, 0)), text->size());
            bool seen = false;
            // Smoothing blends the edges of letters with the bar, so the scan asks for one pixel
            // of exactly the item colour and stops at the first.
            for (int y = area.top(); y <= area.bottom() && !seen; ++y)
                for (int x = area.left(); x <= area.right() && !seen; ++x)
                    seen = shot.pixelColor(x, y) == c.items;
            EXPECT_TRUE(seen) << c.what << ": " << text->metaObject()->className();
        }
        // The segments: the selected one filled with the item colour, the other showing the bar.
        const QColor ground = c.bar.value_or(Qt::white);
        // Reads a segment's fill four pixels in from its left edge at half height, a spot meant to
        // be clear of both the border and the centred title.
        const auto fillOf = [&](int index) {
            const QWidget *segment = segments->segmentWidget(index);
            return shot.pixelColor(segment->mapTo(&window, QPoint(4, segment->height() / 2)));
        };
        EXPECT_EQ(fillOf(0), c.items) << c.what;
        // On the night blue bar this means white for the selected segment and the bar's own blue
        // for the other.
        EXPECT_EQ(fillOf(1), ground) << c.what;
    }
}
