#pragma once

#include "platform/ui/Screen.h"

#include <functional>

namespace zembo {

class ViewerBars;

// A screen whose bars hide on the viewers' five-second timer and come and go on a tap, with
// the operations the picture and PDF viewers share under their own names. Which bar counts
// for the toggle is the screen's (barsHidden()); changing is told at the start of every
// change of the bars.
class ViewerBarsScreen : public Screen
{
    Q_OBJECT
public:
    ViewerBars *bars() const { return m_bars; }
    virtual bool barsHidden() const = 0;

    void startScreenTimer();
    void invalidateScreenTimer();
    bool isScreenTimerRunning() const;
    void showHideBars();
    void setBarsHiddenAnimated(bool hide, bool animated);
    // The end of a fade out: the bars hidden.
    void hideBars();

protected:
    explicit ViewerBarsScreen(QWidget *parent, std::function<void(bool hide)> changing = {});

private:
    ViewerBars *m_bars;
};

} // namespace zembo
