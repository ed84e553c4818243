/*
 * Lays one screen over another's window and takes both through their appearance hooks: the "will"
 * hooks run at once, the "did" hooks when the slide ends, or directly without animation.
 * finishDismiss() frees the presenting screen for its next presentation and deletes the layer, and
 * with it the presented screen, which is its child. Both screens are held by QPointer, since
 * either may go before the layer does.
 */
#include "platform/ui/PresentationLayer.h"

#include "platform/ui/Idiom.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace zembo {

namespace {
constexpr int kSlideMs = 300;
const QSize kFormSheetSize(540, 620);
} // namespace

PresentationLayer::PresentationLayer(Screen *presenting, Screen *presented, Screen::PresentationStyle style)
    : QWidget(presenting->window()), m_presenting(presenting), m_presented(presented),
      m_style(Idiom::isPad() ? style : Screen::FullScreen)
{
    setObjectName(QStringLiteral("PresentationLayer"));
    setAttribute(Qt::WA_NoMousePropagation);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Has to come before panelRect() is used below, which measures against the layer's own size.
    setGeometry(parentWidget()->rect());
    parentWidget()->installEventFilter(this);
    presented->setParent(this);
    presented->setGeometry(panelRect());
    // A screen whose presenter is gone has nothing to return to: it goes too (quietly: what
    // presented it may be half destroyed), so that no layer is left taking the window's
    // touches.
    connect(presenting, &QObject::destroyed, this, [this] {
        m_dismissing = true;
        hide();
        deleteLater();
    });
}

QRect PresentationLayer::panelRect() const
{
    if (m_style == Screen::FormSheet) {
        QSize s = m_presented && !m_presented->preferredContentSize().isEmpty()
                      ? m_presented->preferredContentSize()
                      : kFormSheetSize;
        // A wish larger than the layer is cut to fit. The default 540 by 620 in a 1024 by 768
        // layer lands at (242, 74).
        s = s.boundedTo(size());
        return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    }
    return rect();
}

void PresentationLayer::present(bool animated)
{
    show();
    raise();
    m_presented->show();
    m_presented->viewWillAppear(animated);
    if (m_presenting)
        m_presenting->viewWillDisappear(animated);
    auto done = [this, animated] {
        m_presented->viewDidAppear(animated);
        if (m_presenting)
            m_presenting->viewDidDisappear(animated);
    };
    // Starts at the layer's height, just below its bottom edge, and ends at the resting place.
    if (animated)
        slide(height(), panelRect().y(), done);
    else
        done();
}

void PresentationLayer::dismiss(bool animated)
{
    if (m_dismissing)
        return;
    // Blocks a second dismissal during the slide, which would run the hooks and emit dismissed()
    // twice.
    m_dismissing = true;
    if (m_presented)
        m_presented->viewWillDisappear(animated);
    if (m_presenting)
        m_presenting->viewWillAppear(animated);
    if (animated)
        slide(m_presented ? m_presented->y() : 0, height(), [this] { finishDismiss(); });
    else
        finishDismiss();
}

void PresentationLayer::finishDismiss()
{
    hide();
    if (m_presented)
        m_presented->viewDidDisappear(false);
    if (m_presenting) {
        m_presenting->viewDidAppear(false);
        // Cleared before dismissed() is emitted, so that a handler can present another screen from
        // the same presenter without it being stacked on the one leaving.
        m_presenting->m_presented = nullptr;
    }
    if (m_presented)
        emit m_presented->dismissed();
    // Deferred because this may be running inside the finished signal of an animation the layer
    // owns.
    deleteLater();
}

void PresentationLayer::slide(int fromY, int toY, std::function<void()> then)
{
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kSlideMs);
    animation->setStartValue(fromY);
    animation->setEndValue(toY);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_presented)
            m_presented->move(m_presented->x(), v.toInt());
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, std::move(then));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool PresentationLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // While the screen slides out, this would throw it back to its resting place.
        if (m_presented && !m_dismissing)
            m_presented->setGeometry(panelRect());
    }
    return QWidget::eventFilter(watched, event);
}

void PresentationLayer::paintEvent(QPaintEvent *)
{
    if (m_style == Screen::FormSheet) {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 100));
    }
}

void PresentationLayer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

} // namespace zembo
