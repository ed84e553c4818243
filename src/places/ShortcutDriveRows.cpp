/*
 * Parses a shortcut record's name into a slot number and uses it to dress the drive's row. What
 * the record's URL points to is checked each time a row is made, so a drive and a disk image in
 * the same slot look different without a change to the record. Nothing is kept between calls.
 */
#include "places/ShortcutDriveRows.h"

#include "core/store/StoreServices.h"
#include "places/DriveShortcutCell.h"
#include "places/ShortcutStore.h"
#include "platform/device/DiskImageMounter.h"
#include "platform/ui/TableView.h"

#include <QLabel>
#include <QUrl>

namespace zembo {

namespace {

// Gives a null pixmap when no image function is installed, which leaves the row without a picture.
QPixmap picture(const QString &name)
{
    const auto &imageNamed = StoreServices::shared().imageNamed;
    return imageNamed ? QPixmap::fromImage(imageNamed(name)) : QPixmap();
}

} // namespace

int ShortcutDriveRows::slotOf(const PlistValue &record)
{
    const QString name = record.value(ShortcutStore::kNameKey).toString();
    const QString prefix = QStringLiteral("SHORTCUT_FLASH_DRIVE_");
    if (!name.startsWith(prefix))
        return 0;
    bool ok = false;
    const int slot = name.mid(prefix.size()).toInt(&ok);
    // The length test allows exactly one character after the prefix, as toInt() alone would also
    // take "03" or "+3". So "SHORTCUT_FLASH_DRIVE_3" gives 3, while endings "5", "03" and "x" give
    // 0.
    return ok && slot >= 1 && slot <= kSlotCount && name.size() == prefix.size() + 1 ? slot : 0;
}

TableViewCell *ShortcutDriveRows::cellForRecord(TableView *tableView, const PlistValue &record,
                                                std::function<void(int)> eject)
{
    const QString identifier = QStringLiteral("BookmarkDriveCell");
    auto *cell = qobject_cast<DriveShortcutCell *>(tableView->dequeueReusableCellWithIdentifier(identifier));
    if (!cell)
        cell = new DriveShortcutCell(identifier);
    const int slot = slotOf(record);
    // The cell may come from the reuse queue, so everything that varies is set again.
    cell->setSlot(slot);
    cell->setEjectAction(std::move(eject));
    // Empty for a URL that is not a local file, which then cannot count as an image.
    const QString path = QUrl(record.value(ShortcutStore::kURLKey).toString()).toLocalFile();
    const bool image = !path.isEmpty() && DiskImageMounter::isDiskImage(path);
    const QString name = image ? QStringLiteral("SHORTCUT_DISK_IMAGE_%1").arg(slot)
                               : record.value(ShortcutStore::kNameKey).toString();
    cell->textLabel()->setText(ShortcutStore::getTitleForKey(name));
    cell->imageView()->setPixmap(picture(image ? QStringLiteral("Bookmarks-DiskImage.png")
                                               : record.value(ShortcutStore::kIconKey).toString()));
    cell->setAccessoryType(TableViewCell::AccessoryNone);
    cell->setEditingAccessoryType(TableViewCell::AccessoryNone);
    return cell;
}

void ShortcutDriveRows::unmountFlashDriveAction(int tag, QWidget *parent)
{
    // Stops the 0 that slotOf() gives for other records before a mount point is built from it.
    if (tag >= 1 && tag <= kSlotCount)
        DiskImageMounter::unmountRemovableDrive(DiskImageMounter::mountPointPath(tag), parent);
}

} // namespace zembo
