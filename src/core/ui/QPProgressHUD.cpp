/*
 * Covers a parent widget with a busy box that is laid out, painted, faded and hidden on the main
 * thread. Calls such as show, hide, setMode and the text setters go through onMain, which runs the
 * work at once or queues it. A show goes through showOnMain, where a grace time may hold it back,
 * to showNow; a hide goes through hideOnMain, where the minimum show time may hold it back, to
 * hideNow and then hideDone, which reports the end and may delete the overlay. layoutContent
 * places the child widgets and leaves the box size that paintEvent draws behind them.
 */
#include "core/ui/QPProgressHUD.h"

#include "core/ui/QPRoundProgressView.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/ui/ActivityIndicatorView.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <cmath>
#include <thread>

namespace zembo {

namespace {
constexpr int kAnimationMs = 300;

QFont boldSystemFont(qreal pointSize)
{
    QFont f;
    f.setBold(true);
    f.setPointSizeF(pointSize);
    return f;
}

// Rounded up to whole pixels, so a label given exactly this size does not lose the last fraction
// of its text. The height is that of one line.
QSizeF textSize(const QString &text, const QFont &font)
{
    const QFontMetricsF fm(font);
    return {std::ceil(fm.horizontalAdvance(text)), std::ceil(fm.height())};
}

// Runs again at each layout that has a text, so a font changed through setLabelFont shows from the
// next layout on.
void prepareLine(QLabel *label, const QFont &font, const QString &text)
{
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Plain text keeps a text such as "<b>" from being read as markup and shows it as written.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}
} // namespace

QPProgressHUD::QPProgressHUD(QWidget *view) : QWidget(view)
{
    // The base class accepts a null parent and would make a separate window, so the check is made
    // here, before anything uses view.
    if (!view)
        throw QPProgressHUDViewIsNillException();
    setObjectName(QStringLiteral("QPProgressHUD"));
    // Qt holds back the resize event of a widget that is not visible yet, so this does not reach
    // layoutContent while the labels below are still null.
    setGeometry(view->rect());
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_NoMousePropagation);
    // Lets showNow give the overlay the keyboard focus, which is what brings keys to keyPressEvent
    // instead of to the covered widgets.
    setFocusPolicy(Qt::StrongFocus);
    m_labelFont = boldSystemFont(16);
    m_detailsLabelFont = boldSystemFont(12);

    m_label = new QLabel(this);
    m_label->setGeometry(rect());
    m_label->hide();
    m_detailsLabel = new QLabel(this);
    m_detailsLabel->setGeometry(rect());
    m_detailsLabel->hide();
    m_cancelButton = new QPushButton(localizedString("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setStyleSheet(
        QStringLiteral("QPushButton { color: black; background: rgba(255, 255, 255, 179); border-radius: 8px;"
                       " padding: 6px 18px; }"
                       "QPushButton:pressed { background: rgba(200, 200, 200, 179); }"));
    m_cancelButton->hide();
    connect(m_cancelButton, &QPushButton::clicked, this, &QPProgressHUD::cancelled);

    // Precise timers: a coarse one may fire up to 5% early and cut the minimum show time.
    for (QTimer *timer : {&m_graceTimer, &m_minShowTimer, &m_hideDelayTimer})
        timer->setTimerType(Qt::PreciseTimer);
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, [this] {
        // A grace time is honoured only for tasks the overlay runs itself.
        if (m_taskInProgress.load())
            showNow(m_useAnimation);
    });
    m_minShowTimer.setSingleShot(true);
    connect(&m_minShowTimer, &QTimer::timeout, this, [this] { hideNow(m_useAnimation); });
    m_hideDelayTimer.setSingleShot(true);

    rebuildIndicator(ModeIndeterminate);
    // The view's resize events arrive in eventFilter, which keeps the overlay as large as the
    // view.
    view->installEventFilter(this);
    // An explicit hide keeps Qt from showing this child together with its parent. The base class
    // is named because hide(bool) covers its hide().
    QWidget::hide();
}

QPProgressHUD::~QPProgressHUD()
{
    // hideDone may have detached the overlay already; the parent is null then and the filter is
    // gone.
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
}

// Does not turn on removal: after a plain hide(true) the overlay stays a hidden child of the view,
// while hideHUDForViewAnimated switches removal on first.
QPProgressHUD *QPProgressHUD::showHUDAddedToAnimated(QWidget *view, bool animated)
{
    auto *hud = new QPProgressHUD(view);
    hud->show(animated);
    return hud;
}

bool QPProgressHUD::hideHUDForViewAnimated(QWidget *view, bool animated)
{
    if (!view)
        return false;
    QPProgressHUD *last = nullptr;
    // raise() moves a widget to the end of its parent's child list, so the last match is the
    // overlay lying on top. An overlay that is already hidden counts as a match too.
    for (QObject *child : view->children())
        if (auto *hud = qobject_cast<QPProgressHUD *>(child))
            last = hud;
    if (!last)
        return false;
    last->setRemoveFromSuperViewOnHide(true);
    last->hide(animated);
    return true;
}

// On the main thread fn has finished when this returns, and it overtakes work that another thread
// has queued but that has not run yet. From another thread the caller must not expect the widgets
// to have changed on return.
void QPProgressHUD::onMain(std::function<void()> fn)
{
    if (isMainThread())
        fn();
    else
        // Posted to the overlay itself: calls from one thread arrive in order, and they are
        // dropped if the overlay is destroyed first.
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void QPProgressHUD::setMode(int mode)
{
    const int old = m_mode.exchange(mode);
    // Repeating mode 1 or 2 changes nothing, but a repeated mode 0 still rebuilds the spinner. A
    // custom view replaced while mode 2 is on is therefore not picked up by setting mode 2 again.
    if (old != ModeIndeterminate && old == mode)
        return;
    onMain([this, mode] {
        rebuildIndicator(mode);
        layoutContent();
        update();
    });
}

QString QPProgressHUD::labelText() const
{
    QMutexLocker lock(&m_textMutex);
    return m_labelText;
}

void QPProgressHUD::setLabelText(const QString &text)
{
    {
        QMutexLocker lock(&m_textMutex);
        // Qt treats a null and an empty string as equal, but layoutContent decides by isNull
        // whether a line takes part, so going from one to the other counts as a change.
        if (text == m_labelText && text.isNull() == m_labelText.isNull())
            return;
        m_labelText = text;
    }
    // Must stay outside the locked block: on the main thread layoutContent runs right here and
    // calls labelText(), which takes the same mutex and would deadlock.
    onMain([this] {
        layoutContent();
        update();
    });
}

QString QPProgressHUD::detailsLabelText() const
{
    QMutexLocker lock(&m_textMutex);
    return m_detailsLabelText;
}

void QPProgressHUD::setDetailsLabelText(const QString &text)
{
    {
        QMutexLocker lock(&m_textMutex);
        if (text == m_detailsLabelText && text.isNull() == m_detailsLabelText.isNull())
            return;
        m_detailsLabelText = text;
    }
    // The text is not captured; the layout reads the stored one, so after several quick changes
    // each queued layout shows the newest. The lock is released first, as in setLabelText.
    onMain([this] {
        layoutContent();
        update();
    });
}

void QPProgressHUD::setProgress(float progress)
{
    m_progress.store(progress);
    // Goes to the round view that is shown when the call arrives: a mode change posted
    // just before it has then built that view already, and a spinner never gets it.
    onMain([this, progress] {
        if (auto *round = qobject_cast<QPRoundProgressView *>(m_indicator.data()))
            round->setProgress(progress);
    });
}

void QPProgressHUD::setAllowsCancel(bool allows)
{
    // Takes effect on screen at the next layoutContent, which each showNow runs; the button of an
    // overlay already showing does not change at once.
    m_allowsCancel.store(allows);
}

void QPProgressHUD::setCustomView(QWidget *view)
{
    if (m_customView == view)
        return;
    // A custom view that is the current indicator must outlive this call. rebuildIndicator deletes
    // it at the next mode change, because it no longer equals m_customView by then.
    if (m_customView && m_customView != m_indicator)
        delete m_customView;
    m_customView = view;
    if (view) {
        view->setParent(this);
        // Stays hidden until rebuildIndicator picks it for mode 2, so set the view before the
        // mode.
        view->hide();
    }
}

void QPProgressHUD::rebuildIndicator(int mode)
{
    if (m_indicator) {
        // A custom view is kept, hidden, for the next switch to mode 2; the built-in indicators
        // are cheap to make and are deleted.
        if (m_indicator == m_customView)
            m_indicator->hide();
        else
            delete m_indicator.data();
    }
    // Mode 2 without a custom view falls through to the spinner, so after this method there is an
    // indicator in every mode.
    if (mode == ModeCustomView && m_customView) {
        m_indicator = m_customView;
    } else if (mode == ModeDeterminate) {
        auto *round = new QPRoundProgressView(this);
        // The stored progress is applied at once, so a value set before the view was built
        // is not lost.
        round->setProgress(m_progress.load());
        m_indicator = round;
    } else {
        auto *spinner = new ActivityIndicatorView(this, Qt::white);
        spinner->startAnimating();
        m_indicator = spinner;
    }
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_indicator->show();
}

// Stacks indicator, title, details and button, moving what is already placed up by half of each
// new part so the stack stays centred. With a 320 x 480 view, margin 20 and a 37 x 37 indicator,
// the box is 77 high and the indicator's top is 221. A title 19 high makes the box 100 high, lifts
// the indicator by 11 to 210 and goes to 210 + 37 + 4 = 251. The box then spans 190 to 290, 20
// beyond the contents at both ends.
void QPProgressHUD::layoutContent()
{
    const QRectF B = rect();
    const qreal M = m_margin;
    const QSizeF is = m_indicator ? QSizeF(m_indicator->size()) : QSizeF(0, 0);
    const qreal Iw = is.width();
    const qreal Ih = is.height();
    qreal width = Iw + 2 * M;
    qreal height = Ih + 2 * M;

    QRectF ind(std::floor((B.width() - Iw) / 2) + m_xOffset, std::floor((B.height() - Ih) / 2) + m_yOffset,
               Iw, Ih);
    QRectF title, details, button;
    enum { PIndicator, PTitle, PDetails } which = PIndicator;
    // P is the part the next one goes under. The 4 added here give a details line that directly
    // follows the indicator a gap of 8, not 4.
    QRectF P = ind.translated(0, 4);

    // The lines often name a file: its controls and direction marks are shown as escapes.
    const QString labelText = visibleName(this->labelText());
    const QString detailsText = visibleName(detailsLabelText());

    if (!labelText.isNull()) {
        QSizeF s = textSize(labelText, m_labelFont);
        // In a view 320 wide with margin 20, a title of 290 exceeds 280 and is cut to 240, which
        // makes the box 280 wide; a title of 270 keeps its width.
        if (s.width() > B.width() - 2 * M)
            s.setWidth(B.width() - 4 * M);
        prepareLine(m_label, m_labelFont, labelText);
        if (width < s.width() + 2 * M)
            width = s.width() + 2 * M;
        height += s.height() + 4;
        const qreal shift = std::floor(s.height() / 2 + 2);
        ind.translate(0, -shift);
        title = QRectF(std::floor((B.width() - s.width()) / 2) + m_xOffset, std::floor(ind.y() + Ih + 4),
                       s.width(), s.height());
        P = title;
        which = PTitle;
        m_label->show();
    } else {
        m_label->hide();
    }

    if (!detailsText.isNull()) {
        QSizeF s = textSize(detailsText, m_detailsLabelFont);
        if (s.width() > B.width() - 2 * M)
            s.setWidth(B.width() - 4 * M);
        prepareLine(m_detailsLabel, m_detailsLabelFont, detailsText);
        if (width < s.width())
            width = s.width() + 2 * M;
        height += s.height() + 4;
        const qreal shift = std::floor(s.height() / 2 + 2);
        ind.translate(0, -shift);
        P.translate(0, -shift);
        // P is a copy, so the shifted rectangle has to be written back to the title it stands for.
        if (which == PTitle)
            title = P;
        details = QRectF(std::floor((B.width() - s.width()) / 2) + m_xOffset, P.y() + P.height() + 4,
                         s.width(), s.height());
        P = details;
        which = PDetails;
        m_detailsLabel->show();
    } else {
        m_detailsLabel->hide();
    }

    if (m_allowsCancel.load()) {
        const QSize s = m_cancelButton->sizeHint();
        const qreal shift = std::floor(s.height() / 2.0 + 2);
        ind.translate(0, -shift);
        // Rectangles of absent lines are empty and are shifted too; that has no effect, since
        // geometry is set below only for lines that have a text.
        title.translate(0, -shift);
        details.translate(0, -shift);
        P.translate(0, -shift);
        button = QRectF(std::floor((B.width() - s.width()) / 2) + m_xOffset, P.y() + P.height() + 8,
                        s.width(), s.height());
        if (width < s.width())
            width = s.width() + 2 * M;
        height += s.height() + 4;
        // Nothing is placed after the button, so its geometry is final here, while the other parts
        // have to wait until all shifts are done.
        m_cancelButton->setGeometry(button.toRect());
        m_cancelButton->show();
        m_cancelButton->raise();
    } else {
        // A button left from an earlier cancellable task leaves the overlay.
        m_cancelButton->hide();
    }

    if (m_indicator)
        m_indicator->setGeometry(ind.toRect());
    if (!labelText.isNull())
        m_label->setGeometry(title.toRect());
    if (!detailsText.isNull())
        m_detailsLabel->setGeometry(details.toRect());
    // Kept for boxRect and paintEvent. No repaint is requested here; the setters call update()
    // after the layout.
    m_boxWidth = width;
    m_boxHeight = height;
}

QRectF QPProgressHUD::boxRect() const
{
    return {std::round((width() - m_boxWidth) / 2) + m_xOffset,
            std::round((height() - m_boxHeight) / 2) + m_yOffset, m_boxWidth, m_boxHeight};
}

void QPProgressHUD::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_dimBackground) {
        const QPointF centre = QRectF(rect()).center();
        // The radius is the shorter side, and the pad spread continues the darkest shade beyond
        // it. In a 320 x 480 view the left edge lies 160 from the centre, half the radius, and
        // gets about half of the full darkness.
        QRadialGradient gradient(centre, std::min(width(), height()));
        gradient.setColorAt(0, QColor(0, 0, 0, 0));
        gradient.setColorAt(1, QColor(0, 0, 0, 191));
        gradient.setSpread(QGradient::PadSpread);
        p.fillRect(rect(), gradient);
    }
    QRectF box = boxRect();
    // Scales about the centre, so a box 100 wide is drawn 50 wide at zoom 0.5. The labels,
    // indicator and button are child widgets and keep their size.
    if (m_zoom != 1.0) {
        const QPointF c = box.center();
        box = QRectF(c.x() - box.width() * m_zoom / 2, c.y() - box.height() * m_zoom / 2,
                     box.width() * m_zoom, box.height() * m_zoom);
    }
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    QColor fill(0, 0, 0);
    // setOpacity stores any float, while setAlphaF expects 0 to 1.
    fill.setAlphaF(std::clamp(m_opacity, 0.0f, 1.0f));
    p.fillPath(path, fill);
}

void QPProgressHUD::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

bool QPProgressHUD::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The event is only observed; the view still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

bool QPProgressHUD::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Touches on the overlay stop here; the Cancel button still gets its synthesised click.
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

// QWidget ignores mouse events by default, and Qt offers an ignored event to the parent. Accepting
// it here, and in the three handlers below, keeps it from the covered view.
void QPProgressHUD::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}
void QPProgressHUD::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}
void QPProgressHUD::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}
void QPProgressHUD::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void QPProgressHUD::keyPressEvent(QKeyEvent *event)
{
    // allowsCancel can be true before a layout has shown the button; Escape works only once the
    // user can see it.
    if (event->key() == Qt::Key_Escape && m_allowsCancel.load() && m_cancelButton->isVisible())
        cancelled();
    event->accept();
}

void QPProgressHUD::show(bool animated)
{
    onMain([this, animated] { showOnMain(animated); });
}

void QPProgressHUD::hide(bool animated)
{
    onMain([this, animated] { hideOnMain(animated); });
}

void QPProgressHUD::hideAfterDelay(bool animated, double seconds)
{
    onMain([this, animated, seconds] {
        // Each call connects a handler with its own animated value, so the previous one must go or
        // one timeout would hide twice. Starting the timer again also replaces a delay still
        // running.
        m_hideDelayTimer.disconnect();
        connect(&m_hideDelayTimer, &QTimer::timeout, this, [this, animated] { hideOnMain(animated); });
        m_hideDelayTimer.start(int(std::lround(seconds * 1000)));
    });
}

void QPProgressHUD::showWhileExecuting(std::function<void()> task, bool animated)
{
    onMain([this, task = std::move(task), animated]() mutable {
        // Set before showOnMain, because the grace timer's handler shows the overlay only while
        // this flag is true.
        m_taskInProgress.store(true);
        QPointer<QPProgressHUD> guard(this);
        // The thread is detached and may outlive the overlay. It never touches the overlay itself;
        // the guard is tested on the main thread. The task must not let an exception escape, as
        // that would end the process.
        std::thread([task = std::move(task), guard, animated]() mutable {
            task();
            // Destroys what the task captured on the worker thread, before the end is reported.
            task = nullptr;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, animated] {
                    if (!guard)
                        return;
                    guard->m_taskInProgress.store(false);
                    guard->hideOnMain(animated);
                },
                Qt::QueuedConnection);
        }).detach();
        // Even a task that returns at once cannot hide the overlay before this runs, because its
        // completion is queued and waits for the event loop.
        showOnMain(animated);
    });
}

void QPProgressHUD::showOnMain(bool animated)
{
    m_useAnimation = animated;
    // A hide waiting for the minimum show time is dropped, so the overlay stays up for the new
    // request.
    m_minShowTimer.stop();
    if (m_graceTime > 0) {
        // With a grace time of 0.5 the timer runs 500 ms; a task that ends after 200 ms stops it
        // in hideOnMain and the overlay never appears.
        m_graceTimer.start(int(std::lround(m_graceTime * 1000)));
        return;
    }
    update();
    showNow(animated);
}

void QPProgressHUD::showNow(bool animated)
{
    setGeometry(parentWidget()->rect());
    layoutContent();
    QWidget::show();
    raise();
    setFocus(Qt::OtherFocusReason);
    // Restarted by each show, so the minimum show time counts from the latest one.
    m_showStarted.start();
    if (animated) {
        setZoom(m_animationType == AnimationZoom ? 1.5 : 1.0);
        // Not 0, because setAlpha(0) would hide the widget that was just shown.
        setAlpha(0.01);
        animate(1.0, 1.0, nullptr);
    } else {
        // A fade still running would overwrite the final values at its next step.
        if (m_animation)
            m_animation->stop();
        setZoom(1.0);
        setAlpha(1.0);
    }
}

void QPProgressHUD::hideOnMain(bool animated)
{
    m_useAnimation = animated;
    m_graceTimer.stop();
    // The clock is not valid while the overlay has not appeared, as during a grace time, so there
    // is nothing to wait for. With a minimum of 1 second and a hide after 300 ms, the timer runs
    // the remaining 700 ms.
    if (m_minShowTime > 0 && m_showStarted.isValid()) {
        const qint64 shownMs = m_showStarted.elapsed();
        const qint64 minMs = std::lround(m_minShowTime * 1000);
        if (shownMs < minMs) {
            m_minShowTimer.start(int(minMs - shownMs));
            return;
        }
    }
    hideNow(animated);
}

void QPProgressHUD::hideNow(bool animated)
{
    // An overlay that is not showing has alpha 0 and goes straight to hideDone, so the delegate is
    // told of the end even then. The fade stops at 0.02, and the widget itself is hidden by
    // hideDone.
    if (animated && m_alpha > 0) {
        animate(0.02, m_animationType == AnimationZoom ? 0.5 : 1.0, [this] { hideDone(); });
    } else {
        if (m_animation)
            m_animation->stop();
        hideDone();
    }
}

void QPProgressHUD::hideDone()
{
    // The state is reset before anyone is told, so a delegate finds the overlay hidden. It must
    // not delete the overlay in its call, as the lines after it still use the members.
    setAlpha(0);
    setZoom(1.0);
    m_showStarted.invalidate();
    if (m_delegate)
        m_delegate->hudWasHidden(this);
    emit wasHidden();
    if (m_removeFromSuperViewOnHide) {
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        setParent(nullptr);
        // Deferred, because this can run inside the finished signal of an animation that is a
        // child of the overlay.
        deleteLater();
    }
}

void QPProgressHUD::cancelled()
{
    if (m_delegate)
        m_delegate->hudGotCancelled(this);
    emit gotCancelled();
}

// Hides the widget at 0 but never shows it; showNow does that. Between 0 and 1 an opacity effect
// fades the overlay with its children, and at 1 the effect is removed, so that full opacity is
// drawn directly.
void QPProgressHUD::setAlpha(qreal alpha)
{
    m_alpha = alpha;
    if (alpha <= 0) {
        setGraphicsEffect(nullptr);
        QWidget::hide();
        return;
    }
    if (alpha >= 1) {
        setGraphicsEffect(nullptr);
    } else {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(alpha);
    }
}

void QPProgressHUD::setZoom(qreal zoom)
{
    m_zoom = zoom;
    update();
}

void QPProgressHUD::animate(qreal alphaTo, qreal zoomTo, std::function<void()> then)
{
    // Qt emits finished only for an animation that reached its end, so a fade-out stopped here
    // never calls hideDone. That is how a new show cancels a hide in progress.
    if (m_animation)
        m_animation->stop();
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kAnimationMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Starting from the present values lets a fade interrupted midway go on without a jump. For a
    // zoomed show, halfway through, alpha is 0.505 and zoom 1.25.
    const qreal alphaFrom = m_alpha;
    const qreal zoomFrom = m_zoom;
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this, alphaFrom, alphaTo, zoomFrom, zoomTo](const QVariant &value) {
                const qreal t = value.toReal();
                setZoom(zoomFrom + (zoomTo - zoomFrom) * t);
                setAlpha(alphaFrom + (alphaTo - alphaFrom) * t);
            });
    connect(animation, &QVariantAnimation::finished, this, [then = std::move(then)] {
        if (then)
            then();
    });
    m_animation = animation;
    // The animation deletes itself after stopping, and m_animation, a QPointer, then becomes null.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace zembo
