/*
 * Forwards the bar operations of a viewer screen to the ViewerBars object it holds as a child.
 */
#include "viewers/image/ViewerBarsScreen.h"

#include "viewers/image/ViewerBars.h"

namespace zembo {

// The hooks capture this and are called at each use, not here: barsHidden() is pure virtual in
// this class and can be answered only once the derived screen is built.
ViewerBarsScreen::ViewerBarsScreen(QWidget *parent, std::function<void(bool hide)> changing)
    : Screen(parent), m_bars(new ViewerBars(this, {[this] { return navigationController(); },
                                                   [this] { return barsHidden(); }, std::move(changing)}))
{}

void ViewerBarsScreen::startScreenTimer()
{
    m_bars->startScreenTimer();
}

void ViewerBarsScreen::invalidateScreenTimer()
{
    m_bars->invalidateScreenTimer();
}

bool ViewerBarsScreen::isScreenTimerRunning() const
{
    return m_bars->isScreenTimerRunning();
}

void ViewerBarsScreen::showHideBars()
{
    m_bars->showHideBars();
}

void ViewerBarsScreen::setBarsHiddenAnimated(bool hide, bool animated)
{
    m_bars->setBarsHiddenAnimated(hide, animated);
}

void ViewerBarsScreen::hideBars()
{
    m_bars->hideBars();
}

} // namespace zembo
