#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QVariantAnimation;

namespace zembo {

class DelayedCall;
class NavigationController;

// The bars of the picture and PDF viewers: the one-shot five-second timer that hides them,
// a single tap that toggles them half a second later (a double tap cancels it), and the
// change itself. Hiding fades the navigation bar and the toolbar from opaque to clear over
// half a second and then hides them; showing puts them back at once and fades them in. A
// change asked for while a hide is under way is ignored; hiding bars that are hidden already
// is no change (and a tap that hides them stops the timer).
class ViewerBars : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        // The navigation controller holding the screen (none while it has none).
        std::function<NavigationController *()> navigation;
        // Whether the bars count as hidden for the toggle.
        std::function<bool()> hidden;
        // Told at the start of every change (strip colour, status bar).
        std::function<void(bool hide)> changing;
    };

    static constexpr int timerMs = 5000;
    static constexpr int tapDelayMs = 500;
    static constexpr int fadeMs = 500;

    ViewerBars(QObject *parent, Hooks hooks);
    ~ViewerBars() override;

    void startScreenTimer();
    void invalidateScreenTimer();
    bool isScreenTimerRunning() const { return m_screenTimer.isActive(); }

    // A single tap: the toggle follows half a second later. A double tap cancels it.
    void requestShowHide();
    void cancelShowHide();

    void showHideBars();
    void setBarsHiddenAnimated(bool hide, bool animated);
    // The fade's end: the bars hidden, the change over.
    void hideBars();
    bool isHidingInProgress() const { return m_hidingInProgress; }
    // The bars' opacity now (1 when no fade has touched them).
    double opacity() const;

signals:
    // Each step of a fade.
    void opacityChanged(double opacity);

private:
    void setBarsOpacity(double opacity);
    void fade(double from, double to, std::function<void()> then);
    void stopFade();

    Hooks m_hooks;
    QTimer m_screenTimer;
    DelayedCall *m_request;
    QPointer<QVariantAnimation> m_fade;
    bool m_hidingInProgress = false;
};

} // namespace zembo
