#pragma once

#include "platform/ui/Screen.h"

#include <QList>
#include <QPointer>
#include <QVariantAnimation>

namespace zembo {

class NavigationBar;
class Toolbar;

// A stack of screens under a navigation bar, with an optional toolbar showing the top
// screen's toolbar items. Pushes slide in from the right, pops slide back out. The
// controller owns its screens; a popped screen is deleted.
class NavigationController : public Screen
{
    Q_OBJECT
public:
    explicit NavigationController(Screen *root = nullptr, QWidget *parent = nullptr);

    void pushScreen(Screen *screen, bool animated);
    void popScreen(bool animated);
    void popToRootScreen(bool animated);
    void popToScreen(Screen *screen, bool animated);
    void setScreens(const QList<Screen *> &screens, bool animated);

    QList<Screen *> screens() const;
    Screen *topScreen() const;
    // The top screen, or the screen presented over this controller.
    Screen *visibleScreen() const;

    NavigationBar *navigationBar() const { return m_bar; }
    Toolbar *toolbar() const { return m_toolbar; }
    bool isNavigationBarHidden() const;
    void setNavigationBarHidden(bool hidden);
    bool isToolbarHidden() const { return m_toolbarHidden; }
    void setToolbarHidden(bool hidden);
    bool isAnimating() const { return m_animation != nullptr; }

    // Status-bar style and hidden state come from the visible screen.
    StatusBarStyle preferredStatusBarStyle() const override;
    bool prefersStatusBarHidden() const override;

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

signals:
    // The transition to screen has finished.
    void didShowScreen(zembo::Screen *screen);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Direction { None, Forward, Back };
    void transition(Screen *from, Screen *to, Direction direction, bool animated, QList<Screen *> drop);
    void refreshBars();
    void layoutChildren();

    QList<QPointer<Screen>> m_stack;
    NavigationBar *m_bar;
    Toolbar *m_toolbar;
    QWidget *m_content;
    bool m_toolbarHidden = true;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace zembo
