#include "platform/ui/Screen.h"

#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PresentationLayer.h"

namespace zembo {

Screen::Screen(QWidget *parent) : QWidget(parent), m_navigationItem(new NavigationItem(this))
{
    setAutoFillBackground(true);
}

Screen::~Screen() = default;

QString Screen::title() const
{
    return m_navigationItem->title();
}

void Screen::setTitle(const QString &title)
{
    m_navigationItem->setTitle(title);
}

void Screen::setToolbarItems(const QList<BarItem *> &items)
{
    m_toolbarItems = items;
    emit toolbarItemsChanged();
}

NavigationController *Screen::navigationController() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *nav = qobject_cast<NavigationController *>(w))
            return nav;
    return nullptr;
}

void Screen::presentScreen(Screen *screen, bool animated, PresentationStyle style)
{
    if (!screen)
        return;
    if (m_presented) {
        // One presented screen at a time: the new one goes on top of the last.
        Screen *top = m_presented;
        while (top->m_presented)
            top = top->m_presented;
        top->presentScreen(screen, animated, style);
        return;
    }
    m_presented = screen;
    screen->m_presenting = this;
    auto *layer = new PresentationLayer(this, screen, style);
    screen->m_layer = layer;
    layer->present(animated);
}

Screen *Screen::presentedRoot()
{
    for (Screen *s = this; s; s = s->navigationController()) {
        if (s->m_presenting)
            return s;
    }
    return nullptr;
}

void Screen::dismissScreen(bool animated)
{
    Screen *target = m_presented ? m_presented.data() : presentedRoot();
    if (!target || !target->m_layer)
        return;
    if (!m_presented && target != this) {
        // A screen inside a presented navigation controller: the controller dismisses.
        target->dismissScreen(animated);
        return;
    }
    // Anything the target presented goes with it, and so does anything a screen inside it
    // (the screens of a navigation controller) presented: no screen is left over a window
    // whose presenter is gone.
    if (target->m_presented)
        target->m_presented->dismissScreen(false);
    for (Screen *inner : target->findChildren<Screen *>()) {
        if (inner->m_presented)
            inner->dismissScreen(false);
    }
    target->m_layer->dismiss(animated);
}

StatusBarStyle Screen::preferredStatusBarStyle() const
{
    NavigationController *nav = navigationController();
    if (!nav)
        return StatusBarStyle::Default;
    return statusBarStyleForBarTint(nav->navigationBar()->barTintColor());
}

void Screen::viewWillAppear(bool) {}
void Screen::viewDidAppear(bool) {}
void Screen::viewWillDisappear(bool) {}
void Screen::viewDidDisappear(bool) {}

} // namespace zembo
