/*
 * Hides and shows a viewer's navigation bar and toolbar, at once or with a fade that feeds an
 * opacity effect on both. The screen timer and the delayed tap both end in
 * setBarsHiddenAnimated(), which reports the change and then makes it. m_hidingInProgress covers
 * an animated hide from its start until hideBars() runs at the fade's end, and m_fade holds the
 * running animation so that a new fade can stop the old one.
 */
#include "viewers/image/ViewerBars.h"

#include "platform/foundation/MainThread.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

namespace zembo {

namespace {

QList<QWidget *> barsOf(NavigationController *navigation)
{
    if (!navigation)
        return {};
    return {navigation->navigationBar(), navigation->toolbar()};
}

} // namespace

ViewerBars::ViewerBars(QObject *parent, Hooks hooks)
    : QObject(parent), m_hooks(std::move(hooks)), m_request(new DelayedCall(this))
{
    m_screenTimer.setSingleShot(true);
    connect(&m_screenTimer, &QTimer::timeout, this, [this] {
        invalidateScreenTimer();
        setBarsHiddenAnimated(true, true);
    });
}

ViewerBars::~ViewerBars()
{
    // The animation is a child object, deleted only after the members are gone; stopping it here
    // ends its calls while the hooks still exist.
    stopFade();
}

void ViewerBars::startScreenTimer()
{
    m_screenTimer.start(timerMs);
}

void ViewerBars::invalidateScreenTimer()
{
    m_screenTimer.stop();
}

void ViewerBars::requestShowHide()
{
    m_request->start(tapDelayMs, [this] { showHideBars(); });
}

void ViewerBars::cancelShowHide()
{
    m_request->cancel();
}

void ViewerBars::showHideBars()
{
    if (!m_hooks.hidden()) {
        // Hidden bars leave the timer nothing to hide.
        invalidateScreenTimer();
        setBarsHiddenAnimated(true, true);
    } else {
        setBarsHiddenAnimated(false, true);
        startScreenTimer();
    }
}

void ViewerBars::setBarsHiddenAnimated(bool hide, bool animated)
{
    if (m_hidingInProgress)
        return;
    // Bars already as asked (the timer firing after a tap hid them) change nothing: a fade of
    // hidden bars would count as a change under way and swallow the tap that shows them.
    NavigationController *shownBy = m_hooks.navigation();
    if (hide && shownBy && shownBy->isNavigationBarHidden() && shownBy->isToolbarHidden())
        return;
    m_hidingInProgress = true;
    if (m_hooks.changing)
        m_hooks.changing(hide);
    NavigationController *navigation = m_hooks.navigation();
    if (hide && animated && navigation) {
        // The fade starts from the opacity reached so far: bars still fading in at 0.4 go from 0.4
        // to 0 without jumping to opaque first. The flag stays set until hideBars() clears it.
        fade(opacity(), 0.0, [this] { hideBars(); });
        return;
    }
    // Reached by a show, by a hide without animation, and when no navigation controller holds the
    // screen.
    stopFade();
    if (navigation) {
        navigation->setNavigationBarHidden(hide);
        navigation->setToolbarHidden(hide);
    }
    // Cleared before the fade in starts, so a hide asked for while the bars are still appearing
    // goes ahead.
    m_hidingInProgress = false;
    if (!hide && animated && navigation)
        fade(0.0, 1.0, {});
    else
        setBarsOpacity(1.0);
}

void ViewerBars::hideBars()
{
    stopFade();
    if (NavigationController *navigation = m_hooks.navigation()) {
        navigation->setNavigationBarHidden(true);
        navigation->setToolbarHidden(true);
    }
    // Hidden bars need no effect; they come back opaque unless a fade brings them.
    setBarsOpacity(1.0);
    m_hidingInProgress = false;
}

double ViewerBars::opacity() const
{
    for (QWidget *bar : barsOf(m_hooks.navigation())) {
        // Both bars are given the same opacity, so the first one with an effect speaks for the
        // pair.
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(bar->graphicsEffect()))
            return effect->opacity();
    }
    return 1.0;
}

void ViewerBars::setBarsOpacity(double opacity)
{
    for (QWidget *bar : barsOf(m_hooks.navigation())) {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(bar->graphicsEffect());
        if (opacity >= 1.0) {
            // Opaque bars draw without an effect.
            if (effect)
                bar->setGraphicsEffect(nullptr);
            continue;
        }
        if (!effect) {
            effect = new QGraphicsOpacityEffect(bar);
            bar->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }
    emit opacityChanged(opacity);
}

void ViewerBars::fade(double from, double to, std::function<void()> then)
{
    stopFade();
    setBarsOpacity(from);
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(fadeMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setBarsOpacity(value.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, [this, to, then = std::move(then)] {
        // Forgotten first: then() may be hideBars(), whose stopFade() would otherwise stop the
        // animation that is just finishing.
        m_fade.clear();
        setBarsOpacity(to);
        if (then)
            then();
    });
    m_fade = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ViewerBars::stopFade()
{
    if (QVariantAnimation *animation = m_fade.data()) {
        m_fade.clear();
        // Stopped without its end: the one asking for the stop says where the bars go.
        animation->disconnect(this);
        animation->stop();
    }
}

} // namespace zembo
