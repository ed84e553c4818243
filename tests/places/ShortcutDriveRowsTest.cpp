// The side bar's drive slots: eject buttons, "Disk Image" rows for mounted images, and the
// eject action, against images mounted for real at the program's mount points (root).
#include "places/ShortcutDriveRows.h"
#include "places/DriveShortcutCell.h"
#include "places/ShortcutStore.h"
#include "places/ShortcutsViewController.h"

#include "platform/device/DiskImageMounter.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {
namespace {

// Tests that mount at the program's own mount root take this lock, so that a program
// quitting in one (which unmounts everything there) never meets another's mount.
class MountRootLock
{
public:
    // Waits until any other holder lets go. A failing mkdir is ignored since the folder usually
    // exists already; if the lock file can't be opened, the object is built without a lock and the
    // test goes on.
    MountRootLock()
    {
        ::mkdir("/run/zembo", 0755);
        // Close-on-exec keeps the descriptor out of the tools the test starts; a child that
        // inherited it would hold the lock for as long as it runs.
        m_fd = ::open("/run/zembo/.test-lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    // Closing the descriptor releases the lock. The file itself stays for the next user.
    ~MountRootLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    MountRootLock(const MountRootLock &) = delete;
    MountRootLock &operator=(const MountRootLock &) = delete;

private:
    // -1 means the file could not be opened and there is nothing to close.
    int m_fd = -1;
};

class ShortcutDriveRowsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Every shortcut shown, so the drive slots have rows whatever is mounted.
        ShortcutsViewController::setVisibilityChecker([](const QUrl &) { return true; });
    }
    // Puts the normal visibility check back, then unmounts images a failed test left in the slots.
    // Slots count from 1, and the isDiskImage test leaves a real flash drive mounted there alone.
    void TearDown() override
    {
        ShortcutsViewController::setVisibilityChecker({});
        for (int n = 1; n <= ShortcutDriveRows::kSlotCount; ++n)
            if (DiskImageMounter::isDiskImage(DiskImageMounter::mountPointPath(n)))
                DiskImageMounter::unmountRemovableDriveWithResult(DiskImageMounter::mountPointPath(n));
    }

    // The rows of the devices section once the first visibility round is in.
    QList<TableViewCell *> deviceRows(ShortcutsViewController &list)
    {
        // The index in the result is the row number. A row without a cell would give a null entry,
        // so the tests make the list high enough to show the whole section.
        QList<TableViewCell *> rows;
        TableView *table = list.tableView();
        for (int row = 0; row < table->numberOfRowsInSection(0); ++row)
            rows << table->cellForRowAtIndexPath({0, row});
        return rows;
    }

    test::ScratchHome m_home;
    QTemporaryDir m_dir;
};

// Slot 0 stands for no drive slot. "SHORTCUT_FLASH_DRIVE_12" catches a check that reads just one
// digit, and "Flash Drive 1" a check that goes by a readable title.
TEST_F(ShortcutDriveRowsTest, SlotsAreTheFourFlashDriveNamesOnly)
{
    const struct
    {
        const char *name;
        int slot;
    } cases[] = {{"SHORTCUT_FLASH_DRIVE_1", 1}, {"SHORTCUT_FLASH_DRIVE_4", 4},  {"SHORTCUT_FLASH_DRIVE_5", 0},
                 {"SHORTCUT_FLASH_DRIVE_0", 0}, {"SHORTCUT_FLASH_DRIVE_12", 0}, {"SHORTCUT_LOCAL_DISK", 0},
                 {"Flash Drive 1", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(ShortcutDriveRows::slotOf(ShortcutStore::record(
                      QLatin1String(c.name), QStringLiteral("file:///"), QStringLiteral("x.png"))),
                  c.slot)
            << c.name;
}

TEST_F(ShortcutDriveRowsTest, DriveRowsCarryEjectButtonsOutsideEditingOnly)
{
    ShortcutsViewController list;
    list.resize(320, 800);
    list.show();
    QSignalSpy updated(&list, &ShortcutsViewController::shortcutsUpdated);
    // The first visibility round may be in already, in which case waiting for another signal would
    // run into the timeout.
    ASSERT_TRUE(updated.count() > 0 || updated.wait(zembo::test::kGuardMs));
    const QList<TableViewCell *> rows = deviceRows(list);
    ASSERT_EQ(rows.size(), 5); // Disk and the four slots
    // The disk is row 0 and a plain cell without an eject button, so the row number of a drive
    // equals its slot.
    EXPECT_EQ(qobject_cast<DriveShortcutCell *>(rows.at(0)), nullptr);
    for (int slot = 1; slot <= 4; ++slot) {
        auto *cell = qobject_cast<DriveShortcutCell *>(rows.at(slot));
        ASSERT_NE(cell, nullptr) << slot;
        EXPECT_EQ(cell->slot(), slot);
        EXPECT_EQ(cell->textLabel()->text(), QStringLiteral("Flash Drive"));
        EXPECT_FALSE(cell->ejectButton()->isHidden());
        EXPECT_EQ(cell->shownAccessory(), TableViewCell::AccessoryNone);
    }
    list.setEditing(true, false);
    // Asked for again, since switching to editing may have given the row another cell.
    auto *cell = qobject_cast<DriveShortcutCell *>(list.tableView()->cellForRowAtIndexPath({0, 1}));
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->ejectButton()->isHidden());
}

TEST_F(ShortcutDriveRowsTest, MountedImageReadsDiskImageAndItsEjectButtonUnmountsIt)
{
    // Mounting needs root. On a CI machine its absence counts as a failure, so the test can't drop
    // out there unnoticed; elsewhere it just returns.
    if (::geteuid() != 0) {
        if (test::inCI())
            ADD_FAILURE() << "mounting needs root";
        return;
    }
    if (!test::requireTool(QStringLiteral("mkfs.ext4")))
        return;
    // Held until the end of the test body, across the mount and the unmount.
    const MountRootLock lock;
    const QString image = m_dir.filePath(QStringLiteral("disk.img"));
    // truncate makes an empty image of 8 MB, and mkfs.ext4 then writes a file system straight into
    // that file without a loop device.
    ASSERT_EQ(test::runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), image}),
              0);
    ASSERT_EQ(test::runTool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), image}), 0);
    QString reason;
    const QString mountPoint = DiskImageMounter::attachAndMountImage(image, &reason);
    ASSERT_FALSE(mountPoint.isEmpty()) << qPrintable(reason);
    int slot = 0;
    // Turns the mount point back into its slot number. An image mounted beyond the first four
    // slots leaves 0, and the test stops there because such a mount has no row.
    for (int n = 1; n <= ShortcutDriveRows::kSlotCount; ++n)
        if (DiskImageMounter::mountPointPath(n) == mountPoint)
            slot = n;
    ASSERT_GT(slot, 0) << "no free slot among the first four";

    ScriptedAlertPresenter alerts;
    alerts.answer(0, 0);
    ShortcutsViewController list;
    list.resize(320, 800);
    list.show();
    QSignalSpy updated(&list, &ShortcutsViewController::shortcutsUpdated);
    ASSERT_TRUE(updated.count() > 0 || updated.wait(zembo::test::kGuardMs));
    auto *cell = qobject_cast<DriveShortcutCell *>(list.tableView()->cellForRowAtIndexPath({0, slot}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel()->text(), QStringLiteral("Disk Image"));

    // Tags outside 1...4 eject nothing but still refresh.
    updated.clear();
    // 0 and 5 are the numbers next to the valid range on either side.
    list.unmountFlashDriveAction(0);
    list.unmountFlashDriveAction(5);
    EXPECT_TRUE(alerts.presented().isEmpty());
    EXPECT_TRUE(DiskImageMounter::isMountPoint(mountPoint));
    ASSERT_TRUE(updated.wait(zembo::test::kGuardMs));

    // The table was reloaded: the slot's row is asked for again.
    updated.clear();
    cell = qobject_cast<DriveShortcutCell *>(list.tableView()->cellForRowAtIndexPath({0, slot}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->slot(), slot);
    // A real click, so the connection from the button to the unmount action is tested too.
    QTest::mouseClick(cell->ejectButton(), Qt::LeftButton);
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_EQ(alerts.presented().at(0).message, QStringLiteral("Successfully unmounted %1.").arg(mountPoint));
    EXPECT_FALSE(DiskImageMounter::isMountPoint(mountPoint));
    // The folder made for the mount goes away with it, not just the mount.
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
    ASSERT_TRUE(updated.wait(zembo::test::kGuardMs));
    // The row stays, because the visibility checker shows every record; it falls back to the title
    // of an empty slot.
    auto *after = qobject_cast<DriveShortcutCell *>(list.tableView()->cellForRowAtIndexPath({0, slot}));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->textLabel()->text(), QStringLiteral("Flash Drive"));
}

} // namespace
} // namespace zembo
