#include "platform/ui/Popover.h"

#include "platform/ui/Screen.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zembo {

namespace {
constexpr int kArrow = 12;
constexpr int kBorder = 6;
const QSize kDefaultSize(320, 480);
} // namespace

Popover::Popover(Screen *content, QObject *owner) : QWidget(nullptr), m_content(content)
{
    setObjectName(QStringLiteral("Popover"));
    setAttribute(Qt::WA_NoMousePropagation);
    setAttribute(Qt::WA_AcceptTouchEvents);
    if (content)
        content->setParent(this);
    if (owner)
        connect(owner, &QObject::destroyed, this, &QObject::deleteLater);
    QWidget::hide();
}

Popover::~Popover() = default;

QSize Popover::popoverContentSize() const
{
    if (!m_contentSize.isEmpty())
        return m_contentSize;
    if (m_content && !m_content->preferredContentSize().isEmpty())
        return m_content->preferredContentSize();
    return kDefaultSize;
}

void Popover::presentFromWidget(QWidget *anchor, bool animated)
{
    if (!anchor)
        return;
    QWidget *window = anchor->window();
    presentFromRect(QRect(anchor->mapTo(window, QPoint(0, 0)), anchor->size()), window, animated);
}

void Popover::presentFromRect(const QRect &rect, QWidget *window, bool)
{
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    setParent(window);
    window->installEventFilter(this);
    m_anchor = rect;
    m_dismissing = false;
    setGeometry(window->rect());
    place();
    show();
    raise();
    if (m_content) {
        m_content->show();
        m_content->viewWillAppear(false);
        m_content->viewDidAppear(false);
    }
}

void Popover::place()
{
    const QSize s = popoverContentSize().boundedTo(size() - QSize(2 * kBorder, 2 * kBorder + kArrow));
    const int below = height() - m_anchor.bottom() - kArrow - kBorder;
    const int above = m_anchor.top() - kArrow - kBorder;
    m_arrowUp = below >= s.height() || below >= above;
    int x = m_anchor.center().x() - s.width() / 2;
    x = std::clamp(x, kBorder, std::max(kBorder, width() - s.width() - kBorder));
    int y = m_arrowUp ? m_anchor.bottom() + 1 + kArrow : m_anchor.top() - kArrow - s.height();
    y = std::clamp(y, kBorder, std::max(kBorder, height() - s.height() - kBorder));
    m_panel = QRect(QPoint(x, y), s);
    if (m_content)
        m_content->setGeometry(m_panel);
    update();
}

void Popover::dismiss(bool)
{
    if (m_dismissing || !isVisible())
        return;
    m_dismissing = true;
    if (m_content)
        m_content->viewWillDisappear(false);
    QWidget::hide();
    if (m_content)
        m_content->viewDidDisappear(false);
    emit dismissed();
}

void Popover::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(m_panel).adjusted(-kBorder, -kBorder, kBorder, kBorder), 10, 10);
    const qreal ax =
        std::clamp(qreal(m_anchor.center().x()), qreal(m_panel.left() + 10), qreal(m_panel.right() - 10));
    QPolygonF arrow;
    if (m_arrowUp)
        arrow << QPointF(ax - kArrow, m_panel.top() - kBorder)
              << QPointF(ax, m_panel.top() - kBorder - kArrow)
              << QPointF(ax + kArrow, m_panel.top() - kBorder);
    else
        arrow << QPointF(ax - kArrow, m_panel.bottom() + kBorder)
              << QPointF(ax, m_panel.bottom() + kBorder + kArrow)
              << QPointF(ax + kArrow, m_panel.bottom() + kBorder);
    path.addPolygon(arrow);
    path.setFillRule(Qt::WindingFill);
    p.fillPath(path.simplified(), QColor(40, 40, 48, 240));
}

void Popover::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_panel.contains(event->position().toPoint()))
        dismiss(true);
}

bool Popover::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        place();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zembo
