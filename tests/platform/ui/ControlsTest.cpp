#include "platform/ui/SearchBar.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

struct SearchLog : SearchBarDelegate
{
    void searchBarTextDidChange(SearchBar *, const QString &t) override { log << "text:" + t; }
    void searchBarSearchButtonClicked(SearchBar *) override { log << "search"; }
    void searchBarCancelButtonClicked(SearchBar *bar) override
    {
        log << "cancel";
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
    EXPECT_EQ(bar.selectedScopeButtonIndex(), 0);
    EXPECT_GT(bar.scopeBar()->geometry().top(), bar.textField()->geometry().bottom())
        << "scopes sit below the field";

    QTest::keyClicks(bar.textField(), QStringLiteral("ab"));
    QTest::keyClick(bar.textField(), Qt::Key_Return);
    QTest::mouseClick(bar.scopeBar()->segmentWidget(2), Qt::LeftButton);
    EXPECT_EQ(bar.selectedScopeButtonIndex(), 2);
    ASSERT_TRUE(bar.cancelButton()->isVisible());
    QTest::mouseClick(bar.cancelButton(), Qt::LeftButton);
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
    EXPECT_GT(on.pixelColor(10, 15).green(), 180) << "an on switch is green";
    EXPECT_LT(on.pixelColor(10, 15).red(), 120);

    EXPECT_EQ(segments->selectedSegmentIndex(), -1);
    QSignalSpy changed(segments, &SegmentedControl::valueChanged);
    QTest::mouseClick(segments->segmentWidget(1), Qt::LeftButton);
    EXPECT_EQ(segments->selectedSegmentIndex(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toInt(), 1);
    segments->setSelectedSegmentIndex(-1);
    EXPECT_EQ(segments->selectedSegmentIndex(), -1);
}
