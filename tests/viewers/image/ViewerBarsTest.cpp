// The bars of the picture and PDF viewers in a real navigation controller: the fade out over
// half a second, the hide at its end, the fade in, and a change asked for during a fade.
#include "viewers/image/ViewerBars.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

class ViewerBarsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto *screen = new Screen;
        m_navigation = std::make_unique<NavigationController>(screen);
        m_navigation->setToolbarHidden(false);
        m_navigation->resize(420, 320);
        m_navigation->show();
        m_bars = new ViewerBars(screen, {[this] { return m_navigation.get(); },
                                         [this] { return m_navigation->isToolbarHidden(); },
                                         [this](bool hide) { m_changes << hide; }});
        // Every step with whether the bars were still on screen then, and how far the fade was.
        QObject::connect(m_bars, &ViewerBars::opacityChanged, m_bars, [this](double opacity) {
            const auto *fade = m_bars->findChild<QVariantAnimation *>();
            m_steps.append({opacity,
                            !m_navigation->isToolbarHidden() && !m_navigation->isNavigationBarHidden(),
                            fade ? fade->currentTime() : -1});
        });
    }
    static double effectOpacity(QWidget *bar)
    {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(bar->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }
    bool barsGone() const { return m_navigation->isToolbarHidden() && m_navigation->isNavigationBarHidden(); }

    struct Step
    {
        double opacity;
        bool shown;
        int fadeTime; // ms into the fade, -1 outside one
    };
    std::unique_ptr<NavigationController> m_navigation;
    ViewerBars *m_bars = nullptr;
    QList<bool> m_changes;
    QList<Step> m_steps;
};

} // namespace

TEST_F(ViewerBarsTest, HidingFadesBothBarsOutOverHalfASecondAndThenHidesThem)
{
    m_bars->setBarsHiddenAnimated(true, true);
    EXPECT_EQ(m_changes, QList<bool>{true});
    EXPECT_FALSE(barsGone()) << "the bars stay on screen while they fade";
    EXPECT_TRUE(m_bars->isHidingInProgress());
    const auto *fade = m_bars->findChild<QVariantAnimation *>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), ViewerBars::fadeMs);
    // Both bars carry the same fading opacity.
    ASSERT_TRUE(waitFor([&] { return m_bars->opacity() < 1.0 || barsGone(); }));
    if (!barsGone()) {
        EXPECT_DOUBLE_EQ(effectOpacity(m_navigation->navigationBar()),
                         effectOpacity(m_navigation->toolbar()));
    }
    ASSERT_TRUE(waitFor([&] { return barsGone(); }));
    EXPECT_FALSE(m_bars->isHidingInProgress());

    // While on screen the opacity only fell, from opaque through partly clear to clear.
    QList<double> shown;
    int lastShownAt = -1;
    for (const Step &step : std::as_const(m_steps)) {
        if (step.shown) {
            shown << step.opacity;
            lastShownAt = step.fadeTime;
        }
    }
    ASSERT_GE(shown.size(), 2);
    EXPECT_EQ(lastShownAt, ViewerBars::fadeMs) << "hidden only when the fade is over";
    EXPECT_DOUBLE_EQ(shown.first(), 1.0);
    EXPECT_DOUBLE_EQ(shown.last(), 0.0);
    EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend())) << "the opacity never rose";
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](double o) { return o > 0 && o < 1; }))
        << "a fade, not a jump";
    // Hidden bars keep no effect: shown again without a fade they are opaque.
    EXPECT_EQ(m_navigation->toolbar()->graphicsEffect(), nullptr);
    EXPECT_EQ(m_navigation->navigationBar()->graphicsEffect(), nullptr);
}

TEST_F(ViewerBarsTest, AChangeAskedForDuringTheFadeIsIgnored)
{
    m_bars->setBarsHiddenAnimated(true, true);
    m_bars->setBarsHiddenAnimated(false, true);
    m_bars->showHideBars();
    EXPECT_EQ(m_changes, QList<bool>{true}) << "only the first change started";
    ASSERT_TRUE(waitFor([&] { return barsGone(); }));
    EXPECT_FALSE(m_bars->isScreenTimerRunning());
}

TEST_F(ViewerBarsTest, ShowingPutsTheBarsBackAtOnceAndFadesThemIn)
{
    m_bars->setBarsHiddenAnimated(true, false);
    ASSERT_TRUE(barsGone()) << "without animation at once";
    m_steps.clear();
    m_bars->showHideBars();
    EXPECT_FALSE(m_navigation->isToolbarHidden());
    EXPECT_FALSE(m_navigation->isNavigationBarHidden());
    EXPECT_FALSE(m_bars->isHidingInProgress()) << "a new change may follow at once";
    EXPECT_TRUE(m_bars->isScreenTimerRunning());
    EXPECT_LT(m_bars->opacity(), 1.0);
    ASSERT_TRUE(waitFor([&] { return m_navigation->toolbar()->graphicsEffect() == nullptr; }));
    ASSERT_FALSE(m_steps.isEmpty());
    EXPECT_DOUBLE_EQ(m_steps.first().opacity, 0.0);
    EXPECT_DOUBLE_EQ(m_steps.last().opacity, 1.0);
    QList<double> values;
    for (const Step &step : std::as_const(m_steps))
        values << step.opacity;
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST_F(ViewerBarsTest, ATapTogglesHalfASecondLaterUnlessADoubleTapCancelsIt)
{
    m_bars->requestShowHide();
    m_bars->cancelShowHide();
    // The witness: a second tap's toggle comes, and it is the only change.
    m_bars->requestShowHide();
    EXPECT_TRUE(m_changes.isEmpty()) << "not at once";
    ASSERT_TRUE(waitFor([&] { return !m_changes.isEmpty(); }));
    EXPECT_EQ(m_changes, QList<bool>{true});
}
