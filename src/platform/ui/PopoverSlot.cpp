/*
 * Keeps one current popover: both present calls go through take(), which dismisses the previous
 * one and listens for the new one's dismissed(), whereupon the popover is scheduled for deletion
 * and popoverDismissed() is emitted.
 */
#include "platform/ui/PopoverSlot.h"

#include "platform/ui/Popover.h"

namespace zembo {

PopoverSlot::PopoverSlot(QObject *parent) : QObject(parent) {}

void PopoverSlot::take(Popover *popover)
{
    if (m_current && m_current != popover)
        dismissPopover(false);
    m_current = popover;
    connect(popover, &Popover::dismissed, this, [this, popover] {
        // By now the slot may hold a newer popover, which must stay.
        if (m_current == popover)
            m_current = nullptr;
        // Deletion waits because the signal comes from inside the popover's own dismiss().
        popover->deleteLater();
        emit popoverDismissed();
    });
}

void PopoverSlot::presentFromWidget(Popover *popover, QWidget *anchor, bool animated)
{
    if (!popover)
        return;
    take(popover);
    popover->presentFromWidget(anchor, animated);
}

void PopoverSlot::presentFromRect(Popover *popover, const QRect &rect, QWidget *window,
                                  Popover::ArrowDirections arrows, bool animated)
{
    if (!popover || !window)
        return;
    take(popover);
    popover->presentFromRect(rect, window, animated, arrows);
}

void PopoverSlot::dismissPopover(bool animated)
{
    if (m_current)
        m_current->dismiss(animated);
    m_current = nullptr;
}

bool PopoverSlot::popOverVisible() const
{
    return m_current && m_current->isPopoverVisible();
}

} // namespace zembo
