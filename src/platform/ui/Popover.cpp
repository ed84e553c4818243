/*
 * Draws a framed panel with an arrow inside a child widget that covers the whole window, so that a
 * press beside the panel lands here and closes it. Both present calls end in presentFromRect(),
 * which stores the anchor and the allowed sides, fills the window and lets place() work out
 * m_arrow, m_panel and m_tip for the painting and the press test. A window resize runs place()
 * again from the stored anchor. dismiss() hides the popover and emits dismissed() but deletes
 * nothing, so it can be presented again.
 */
#include "platform/ui/Popover.h"

#include "platform/ui/Screen.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zembo {

namespace {
// Both the arrow's length and half the width of its base.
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
    // The popover has no parent until it is presented, so the owner's end has to delete it. No
    // dismissed() is emitted on this path.
    if (owner)
        connect(owner, &QObject::destroyed, this, &QObject::deleteLater);
    QWidget::hide();
}

Popover::~Popover() = default;

QSize Popover::popoverContentSize() const
{
    // A size with either side zero or less counts as empty, so 320 by 0 falls through to the next
    // choice.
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

void Popover::presentFromRect(const QRect &rect, QWidget *window, bool, ArrowDirections arrows)
{
    // An empty set would leave place() without a side to choose, and it dereferences its choice.
    m_arrows = arrows ? arrows : ArrowDirections(ArrowUp | ArrowDown);
    // A popover presented again may move to another window and must stop following the old one's
    // resizes.
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    // Changing the parent hides a widget, hence the show() below even for a popover that was
    // visible.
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
    // The anchor as far as it is in the window (a row scrolled half out of view).
    QRect anchor = m_anchor.intersected(rect());
    if (anchor.isEmpty()) {
        // An anchor wholly outside the window shrinks to one pixel at the nearest point inside:
        // with a width of 800, a centre at x = 900 becomes 799.
        const QPoint centre(std::clamp(m_anchor.center().x(), 0, std::max(0, width() - 1)),
                            std::clamp(m_anchor.center().y(), 0, std::max(0, height() - 1)));
        anchor = QRect(centre, QSize(1, 1));
    }
    const QSize wanted = popoverContentSize();
    // What each side leaves for the panel (beyond the arrow, the frame and the margin).
    const int gap = kArrow + 2 * kBorder;
    struct Side
    {
        ArrowDirection arrow;
        int room;
        int needed;
    };
    // In an 800 by 600 window, an 80 by 30 anchor at (100, 50) ends at y = 79 and leaves 600 - 79
    // - 1 - 24 = 496 below, enough for the default height of 480, so ArrowUp is taken.
    const Side sides[] = {
        {ArrowUp, height() - anchor.bottom() - 1 - gap, wanted.height()},
        {ArrowDown, anchor.top() - gap, wanted.height()},
        {ArrowLeft, width() - anchor.right() - 1 - gap, wanted.width()},
        {ArrowRight, anchor.left() - gap, wanted.width()},
    };
    const Side *chosen = nullptr;
    for (const Side &side : sides)
        if ((m_arrows & side.arrow) && side.room >= side.needed) {
            chosen = &side;
            break;
        }
    // No allowed side fits, so the one offering the largest share of what it needs wins: 200 of
    // 320 across (0.63) beats 200 of 480 down (0.42). A tie keeps the earlier side.
    if (!chosen)
        for (const Side &side : sides)
            if ((m_arrows & side.arrow) &&
                (!chosen || double(side.room) / std::max(1, side.needed) >
                                double(chosen->room) / std::max(1, chosen->needed)))
                chosen = &side;
    m_arrow = chosen->arrow;
    const bool vertical = m_arrow == ArrowUp || m_arrow == ArrowDown;
    const int room = std::max(40, chosen->room);
    QSize s = wanted.boundedTo(QSize(width() - 2 * kBorder, height() - 2 * kBorder));
    if (vertical)
        s.setHeight(std::min(s.height(), room));
    else
        s.setWidth(std::min(s.width(), room));
    // Across the arrow's way the panel is centred on the anchor, inside the window.
    const auto across = [](int centre, int length, int extent) {
        // For the anchor above, centre 139 less half of 320 gives -21, which is raised to 6 so
        // that the frame stays in the window. The inner max keeps the clamp's bounds in order when
        // the window is too narrow.
        return std::clamp(centre - length / 2, kBorder, std::max(kBorder, extent - length - kBorder));
    };
    QPoint at;
    switch (m_arrow) {
    case ArrowUp:
        at = {across(anchor.center().x(), s.width(), width()), anchor.bottom() + 1 + gap - kBorder};
        break;
    case ArrowDown:
        at = {across(anchor.center().x(), s.width(), width()), anchor.top() - gap + kBorder - s.height()};
        break;
    case ArrowLeft:
        at = {anchor.right() + 1 + gap - kBorder, across(anchor.center().y(), s.height(), height())};
        break;
    case ArrowRight:
        at = {anchor.left() - gap + kBorder - s.width(), across(anchor.center().y(), s.height(), height())};
        break;
    }
    m_panel = QRect(at, s);
    // The tip touches the middle of the anchor's facing side, as far as the panel's edge
    // (less its rounded corners) reaches.
    const int corner = 10 + kArrow;
    const auto along = [corner](int centre, int from, int to) {
        // Keeps the arrow's base off the rounded corners: 10 for the radius and 12 for half the
        // base. A panel too short for both corners gets the arrow in its middle.
        return from + corner > to - corner ? (from + to) / 2 : std::clamp(centre, from + corner, to - corner);
    };
    switch (m_arrow) {
    case ArrowUp:
        // In the same example the panel's top is 79 + 1 + 24 - 6 = 98, so the tip lies at y = 98 -
        // 6 - 12 = 80, just below the anchor.
        m_tip = {along(anchor.center().x(), m_panel.left(), m_panel.right()),
                 m_panel.top() - kBorder - kArrow};
        break;
    case ArrowDown:
        m_tip = {along(anchor.center().x(), m_panel.left(), m_panel.right()),
                 m_panel.bottom() + kBorder + kArrow};
        break;
    case ArrowLeft:
        m_tip = {m_panel.left() - kBorder - kArrow,
                 along(anchor.center().y(), m_panel.top(), m_panel.bottom())};
        break;
    case ArrowRight:
        m_tip = {m_panel.right() + kBorder + kArrow,
                 along(anchor.center().y(), m_panel.top(), m_panel.bottom())};
        break;
    }
    if (m_content)
        m_content->setGeometry(m_panel);
    update();
}

void Popover::dismiss(bool)
{
    if (m_dismissing || !isVisible())
        return;
    // Set before the hooks run, so that a dismiss() called from one of them returns at once. It
    // stays set until the next presentFromRect().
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
    // The arrow: its base on the frame's edge, its tip at the anchor.
    const QPointF tip(m_tip);
    QPolygonF arrow;
    switch (m_arrow) {
    case ArrowUp:
    case ArrowDown: {
        // QRect::bottom() is already one less than the true edge, so only the top needs the + 1 to
        // bring the base one pixel inside the frame. Left and right below follow the same rule.
        const qreal base = m_arrow == ArrowUp ? m_panel.top() - kBorder + 1 : m_panel.bottom() + kBorder;
        arrow << QPointF(tip.x() - kArrow, base) << tip << QPointF(tip.x() + kArrow, base);
        break;
    }
    case ArrowLeft:
    case ArrowRight: {
        const qreal base = m_arrow == ArrowLeft ? m_panel.left() - kBorder + 1 : m_panel.right() + kBorder;
        arrow << QPointF(base, tip.y() - kArrow) << tip << QPointF(base, tip.y() + kArrow);
        break;
    }
    }
    path.addPolygon(arrow);
    path.setFillRule(Qt::WindingFill);
    p.fillPath(path.simplified(), QColor(40, 40, 48, 240));
}

void Popover::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // Only the content's rectangle counts as inside: a press on the frame or the arrow closes the
    // popover too.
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
