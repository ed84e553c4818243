/*
 * Keeps a stack of screens in a content widget and moves between them. Pushing, popping and
 * replacing first change m_stack, then pass the outgoing and incoming screens to transition(),
 * which refreshes the bars, sends the appearance calls and finishes either at once or after a
 * slide. The stack holds guarded pointers, and screens() leaves out those whose screen has been
 * deleted elsewhere. While m_animation is set, the slide owns the positions of the screens, so
 * layoutChildren() leaves them alone.
 */
#include "platform/ui/NavigationController.h"

#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Toolbar.h"

#include <QVariantAnimation>

namespace zembo {

namespace {
constexpr int kSlideMs = 300;
}

NavigationController::NavigationController(Screen *root, QWidget *parent)
    : Screen(parent), m_bar(new NavigationBar(this)), m_toolbar(new Toolbar(this)),
      m_content(new QWidget(this))
{
    setObjectName(QStringLiteral("NavigationController"));
    m_content->setObjectName(QStringLiteral("content"));
    m_toolbar->hide();
    connect(m_bar, &NavigationBar::backRequested, this, [this] { popScreen(true); });
    // The first push has nothing to slide over, so it completes here, and didShowScreen is emitted
    // before a caller can connect to it.
    if (root)
        pushScreen(root, false);
}

QList<Screen *> NavigationController::screens() const
{
    QList<Screen *> list;
    for (const auto &s : m_stack)
        if (s)
            list << s.data();
    return list;
}

Screen *NavigationController::topScreen() const
{
    const QList<Screen *> list = screens();
    return list.isEmpty() ? nullptr : list.last();
}

// A screen presented over the controller wins over one presented by the top screen, and that one
// over the top screen itself.
Screen *NavigationController::visibleScreen() const
{
    if (Screen *p = presentedScreen())
        return p;
    Screen *top = topScreen();
    if (top && top->presentedScreen())
        return top->presentedScreen();
    return top;
}

void NavigationController::pushScreen(Screen *screen, bool animated)
{
    if (!screen || m_stack.contains(screen))
        return;
    Screen *from = topScreen();
    screen->setParent(m_content);
    m_stack << screen;
    connect(screen, &Screen::toolbarItemsChanged, this, [this, screen] {
        // A covered screen may change its items without touching the toolbar; refreshBars() reads
        // them when it comes back on top.
        if (screen == topScreen())
            refreshBars();
    });
    transition(from, screen, from ? Direction::Forward : Direction::None, animated && from, {});
}

void NavigationController::popScreen(bool animated)
{
    const QList<Screen *> list = screens();
    if (list.size() < 2)
        return;
    popToScreen(list[list.size() - 2], animated);
}

void NavigationController::popToRootScreen(bool animated)
{
    const QList<Screen *> list = screens();
    if (!list.isEmpty())
        popToScreen(list.first(), animated);
}

// Drops the screens above the target, which must be in the stack and not already on top; otherwise
// nothing happens. With A, B, C, D and target B, the index is 1, C and D are dropped, and D slides
// away to show B directly.
void NavigationController::popToScreen(Screen *screen, bool animated)
{
    const QList<Screen *> list = screens();
    const int index = int(list.indexOf(screen));
    if (index < 0 || index == list.size() - 1)
        return;
    Screen *from = list.last();
    QList<Screen *> dropped = list.mid(index + 1);
    m_stack.clear();
    for (Screen *s : list.mid(0, index + 1))
        m_stack << s;
    transition(from, screen, Direction::Back, animated, dropped);
}

// Replaces the whole stack. Old screens that are not in the new list are dropped, and kept ones
// are reused. If the top stays the same, transition() gets no outgoing screen, so there is no
// slide and no disappearance call, though the top still gets its appearance calls.
void NavigationController::setScreens(const QList<Screen *> &screens, bool animated)
{
    Screen *from = topScreen();
    QList<Screen *> dropped;
    for (Screen *s : this->screens())
        if (!screens.contains(s))
            dropped << s;
    m_stack.clear();
    for (Screen *s : screens) {
        s->setParent(m_content);
        // Only the last screen is to be seen; transition() shows it again.
        s->hide();
        m_stack << s;
    }
    Screen *to = topScreen();
    transition(from == to ? nullptr : from, to, Direction::Forward, animated && from && from != to, dropped);
}

void NavigationController::transition(Screen *from, Screen *to, Direction direction, bool animated,
                                      QList<Screen *> drop)
{
    if (m_animation) {
        // A new transition finishes the running one first.
        m_animation->setCurrentTime(m_animation->duration());
    }
    refreshBars();
    const QRect area = m_content->rect();
    if (to) {
        to->setGeometry(area);
        to->viewWillAppear(animated);
        to->show();
        to->raise();
    }
    if (from)
        from->viewWillDisappear(animated);

    // The finish step may run only after the slide, when any of these screens may already be gone,
    // hence the guarded pointers.
    QList<QPointer<Screen>> dropped;
    for (Screen *s : drop)
        dropped << s;
    auto finish = [this, from = QPointer<Screen>(from), to = QPointer<Screen>(to), dropped, animated] {
        if (from && from != to) {
            from->hide();
            // A forward slide leaves the outgoing screen shifted to the left; this puts it back
            // for its next showing.
            from->move(0, 0);
            from->viewDidDisappear(animated);
        }
        if (to) {
            // The content area may have been resized during the slide, when layoutChildren() does
            // not touch the screens.
            to->setGeometry(m_content->rect());
            to->viewDidAppear(animated);
        }
        for (const QPointer<Screen> &s : dropped)
            if (s)
                s->deleteLater();
        if (to)
            emit didShowScreen(to);
    };
    // Without a slide the finish step runs before transition() returns, so didShowScreen is
    // emitted inside the push or pop call.
    if (!animated || !from || direction == Direction::None) {
        finish();
        return;
    }
    const int w = area.width();
    // The incoming screen was raised above; going back, the outgoing one must lie on top to
    // uncover it as it moves right.
    if (direction == Direction::Back && from)
        from->raise();
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kSlideMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<Screen> fromP(from), toP(to);
    // The upper screen crosses the full width while the lower one moves 30% of it. With w = 320, a
    // push takes the new screen from 320 to 0 and the old one from 0 to -96; a pop runs the same
    // paths in reverse.
    connect(animation, &QVariantAnimation::valueChanged, this, [fromP, toP, w, direction](const QVariant &v) {
        const qreal t = v.toReal();
        if (direction == Direction::Forward) {
            if (toP)
                toP->move(int(w * (1 - t)), 0);
            if (fromP)
                fromP->move(int(-w * 0.3 * t), 0);
        } else {
            if (fromP)
                fromP->move(int(w * t), 0);
            if (toP)
                toP->move(int(-w * 0.3 * (1 - t)), 0);
        }
    });
    connect(animation, &QVariantAnimation::finished, this, finish);
    m_animation = animation;
    if (to && direction == Direction::Forward)
        to->move(w, 0);
    // The animation deletes itself when it stops, and the guarded m_animation then becomes null;
    // nothing else clears it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NavigationController::refreshBars()
{
    const QList<Screen *> list = screens();
    Screen *top = list.isEmpty() ? nullptr : list.last();
    Screen *below = list.size() > 1 ? list[list.size() - 2] : nullptr;
    m_bar->setItems(top ? top->navigationItem() : nullptr, below ? below->navigationItem() : nullptr);
    m_toolbar->setItems(top ? top->toolbarItems() : QList<BarItem *>{});
}

bool NavigationController::isNavigationBarHidden() const
{
    // Asks for the explicit hidden flag, so the answer is also right while the controller itself
    // is not on screen.
    return m_bar->isHidden();
}

void NavigationController::setNavigationBarHidden(bool hidden)
{
    m_bar->setVisible(!hidden);
    layoutChildren();
}

void NavigationController::setToolbarHidden(bool hidden)
{
    m_toolbarHidden = hidden;
    m_toolbar->setVisible(!hidden);
    layoutChildren();
}

StatusBarStyle NavigationController::preferredStatusBarStyle() const
{
    Screen *visible = visibleScreen();
    return visible ? visible->preferredStatusBarStyle() : statusBarStyleForBarTint(m_bar->barTintColor());
}

bool NavigationController::prefersStatusBarHidden() const
{
    Screen *visible = visibleScreen();
    return visible ? visible->prefersStatusBarHidden() : false;
}

// When the controller itself appears or disappears, the top screen is told through these four
// methods; moves within the stack are reported by transition().
void NavigationController::viewWillAppear(bool animated)
{
    if (Screen *top = topScreen())
        top->viewWillAppear(animated);
}

void NavigationController::viewDidAppear(bool animated)
{
    if (Screen *top = topScreen())
        top->viewDidAppear(animated);
}

void NavigationController::viewWillDisappear(bool animated)
{
    if (Screen *top = topScreen())
        top->viewWillDisappear(animated);
}

void NavigationController::viewDidDisappear(bool animated)
{
    if (Screen *top = topScreen())
        top->viewDidDisappear(animated);
}

void NavigationController::resizeEvent(QResizeEvent *event)
{
    Screen::resizeEvent(event);
    layoutChildren();
}

// Gives the content what the shown bars leave: with a height of 480, a bar of 44 and no toolbar,
// it starts at 44 and is 436 high. The height stops at 0 when the bars need more than there is.
void NavigationController::layoutChildren()
{
    int top = 0;
    int bottom = height();
    if (!m_bar->isHidden()) {
        m_bar->setGeometry(0, 0, width(), m_bar->height());
        top = m_bar->height();
    }
    if (!m_toolbarHidden) {
        m_toolbar->setGeometry(0, height() - m_toolbar->height(), width(), m_toolbar->height());
        bottom -= m_toolbar->height();
    }
    m_content->setGeometry(0, top, width(), std::max(0, bottom - top));
    // Only the top screen follows a resize; a covered one gets its size from transition() when it
    // returns.
    if (Screen *s = topScreen())
        if (!m_animation)
            s->setGeometry(m_content->rect());
}

} // namespace zembo
