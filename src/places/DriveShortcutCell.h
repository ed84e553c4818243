#pragma once

#include "platform/ui/TableViewCell.h"

#include <functional>

class QToolButton;

namespace zembo {

// A side-bar row of a drive slot: the shortcut row with the slot's eject button at its right
// edge, shown outside editing. The button's tag is the slot number (1 to 4).
class DriveShortcutCell : public TableViewCell
{
    Q_OBJECT
public:
    static constexpr int kEjectButtonWidth = 34;

    explicit DriveShortcutCell(const QString &reuseIdentifier, QWidget *parent = nullptr);

    void setSlot(int slot) { m_slot = slot; }
    int slot() const { return m_slot; }
    // What a press of the eject button does (called with the slot number).
    void setEjectAction(std::function<void(int slot)> action) { m_eject = std::move(action); }
    QToolButton *ejectButton() const { return m_button; }

    void setEditing(bool editing, bool animated) override;

protected:
    void layoutSubviews() override;

private:
    QToolButton *m_button;
    std::function<void(int)> m_eject;
    int m_slot = 0;
};

} // namespace zembo
