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
    // Takes ownership of content.
    explicit Popover(Screen *content, QObject *owner = nullptr);
    ~Popover() override;

    Screen *contentScreen() const { return m_content; }
    QSize popoverContentSize() const;
    void setPopoverContentSize(const QSize &size) { m_contentSize = size; }

    // Shows over anchor's window, below or above anchor (whichever has room).
    void presentFromWidget(QWidget *anchor, bool animated);
    // Shows over window, pointing at rect (window coordinates).
    void presentFromRect(const QRect &rect, QWidget *window, bool animated);
    void dismiss(bool animated);
    bool isPopoverVisible() const { return isVisible() && !m_dismissing; }
    QRect panelGeometry() const { return m_panel; }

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
    bool m_arrowUp = true;
    bool m_dismissing = false;
};

} // namespace zembo
