#pragma once

#include "platform/foundation/PlistValue.h"

#include <QString>

#include <functional>

class QWidget;

namespace zembo {

class TableView;
class TableViewCell;

// The side bar's rows of the four drive slots ("Flash Drive 1" to "4"): each carries its
// eject button, and a slot that holds a mounted disk image reads "Disk Image" with the
// disk-image picture.
class ShortcutDriveRows
{
public:
    static constexpr int kSlotCount = 4;

    // The slot (1 to 4) of a drive-slot record; 0 for any other record.
    static int slotOf(const PlistValue &record);
    // The row of a drive-slot record.
    static TableViewCell *cellForRecord(TableView *tableView, const PlistValue &record,
                                        std::function<void(int slot)> eject);
    // Unmounts the drive or image of slot 1 to 4 (its mount point), telling the user the
    // outcome; any other tag does nothing.
    static void unmountFlashDriveAction(int tag, QWidget *parent);
};

} // namespace zembo
