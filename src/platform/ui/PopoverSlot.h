#pragma once

#include "platform/ui/Popover.h"

#include <QObject>
#include <QPointer>

namespace zembo {

// Holds at most one popover: presenting a new one dismisses the one shown before. The
// owner (the main window) ends popovers through dismissPopover().
class PopoverSlot : public QObject
{
    Q_OBJECT
public:
    explicit PopoverSlot(QObject *parent = nullptr);

    // Takes ownership of popover and shows it at anchor.
    void presentFromWidget(Popover *popover, QWidget *anchor, bool animated);
    // Takes ownership of popover and shows it over window pointing at rect (window
    // coordinates) from a side arrows allows.
    void presentFromRect(Popover *popover, const QRect &rect, QWidget *window,
                         Popover::ArrowDirections arrows, bool animated);
    void dismissPopover(bool animated = true);
    bool popOverVisible() const;
    Popover *currentPopOverController() const { return m_current; }

signals:
    void popoverDismissed();

private:
    void take(Popover *popover);

    QPointer<Popover> m_current;
};

} // namespace zembo
