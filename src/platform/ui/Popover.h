#pragma once

#include "platform/ui/Screen.h"

#include <QPointer>
#include <QWidget>

namespace zembo {

// A panel over the window holding one screen, placed beside an anchor widget or rectangle
// with a small arrow pointing at it. A tap outside the panel dismisses it.
class Popover : public QWidget
{
    Q_OBJECT
public:
    // The way the arrow points (at the anchor): up with the panel below the anchor, left with
    // the panel on its right, and so on.
    enum ArrowDirection { ArrowUp = 0x1, ArrowDown = 0x2, ArrowLeft = 0x4, ArrowRight = 0x8 };
    Q_DECLARE_FLAGS(ArrowDirections, ArrowDirection)

    // Takes ownership of content.
    explicit Popover(Screen *content, QObject *owner = nullptr);
    ~Popover() override;

    Screen *contentScreen() const { return m_content; }
    QSize popoverContentSize() const;
    void setPopoverContentSize(const QSize &size) { m_contentSize = size; }

    // Shows over anchor's window, below or above anchor (whichever has room).
    void presentFromWidget(QWidget *anchor, bool animated);
    // Shows over window, pointing at rect (window coordinates) from one of the sides arrows
    // allows: the first in the order up, down, left, right where the panel fits whole, else
    // the one with the most room. The panel stays inside the window; the arrow points at the
    // middle of the side of rect it faces.
    void presentFromRect(const QRect &rect, QWidget *window, bool animated,
                         ArrowDirections arrows = ArrowDirections(ArrowUp | ArrowDown));
    void dismiss(bool animated);
    bool isPopoverVisible() const { return isVisible() && !m_dismissing; }
    QRect panelGeometry() const { return m_panel; }
    QRect anchorRect() const { return m_anchor; }
    ArrowDirection arrowDirection() const { return m_arrow; }
    // Where the arrow's tip lies (window coordinates).
    QPoint arrowTip() const { return m_tip; }

signals:
    // The popover closed (by dismiss() or by a tap outside it).
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QPointer<Screen> m_content;
    QSize m_contentSize;
    QRect m_anchor;
    QRect m_panel;
    ArrowDirections m_arrows = ArrowDirections(ArrowUp | ArrowDown);
    ArrowDirection m_arrow = ArrowUp;
    QPoint m_tip;
    bool m_dismissing = false;
};

} // namespace zembo

Q_DECLARE_OPERATORS_FOR_FLAGS(zembo::Popover::ArrowDirections)
