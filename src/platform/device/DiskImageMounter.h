#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QWidget;

namespace zembo {

// Disk images and removable drives mounted by the program, each at one of the folders
// StandardFolders::mountPointPath(1...10) (the "mount root" holds them).
//
// An image is bound to a loop device (root only; read-write for HFS and FAT images, which
// are mounted read-write, read-only for every other kind) at the byte range of its file
// system (libblkid finds it; with a partition table, the first partition that holds one)
// and mounted with nosuid and nodev. When the kernel cannot mount the type (ENODEV) or the
// process may not mount (EPERM), the FUSE program for the type, run from an argument vector
// on the loop device (as root) or on the image file (without root), mounts it instead.
// Device names are those under /dev ("loop3", "sdb1").
//
// Which mount holds which image is found again from the kernel (the loop device's backing
// file by device and inode) and, for FUSE mounts, from this process's record, so the
// answers survive a new instance of the program as far as the kernel knows them.
//
// As root for another account (the mobile user), an image path is walked once from "/"
// (UserPathWalk): where that account controls the path (owns or may change a folder on the
// way, a link, or the file), the image is opened, and opened again for writing, with its
// rights, so a file it may not read is refused wherever its links lead; only a path no
// account can change is opened as root. The loop device is bound from that descriptor and the
// path is never looked up again. FAT, exFAT and NTFS files (kernel mounts) are that account's
// only when it may open the image as it is mounted, root's otherwise.
//
// The mount root is the process's own and 0700 (a mounted file system's root hides its mount
// point's mode, so only the folder above keeps other accounts out); the mount points in it
// are 0700, made and removed beneath its descriptor.
//
// Thread-safe: images are mounted on workers, the rest is asked on the main thread.
class DiskImageMounter
{
public:
    enum class UnmountResult { NotMountPoint, Unmounted, Failed };

    // Mounts the image (or answers where it is mounted already). Empty on failure, with the
    // reason in *reason. path is absolute.
    static QString attachAndMountImage(const QString &path, QString *reason = nullptr);
    // Where this image (the file the path names, walked as above) is mounted now; empty when
    // it is not.
    static QString mountPointOfDiskImage(const QString &path);
    // True when the path is a mount point that holds a disk image.
    static bool isDiskImage(const QString &path);
    // Mount point -> mounted device (or FUSE source), in mount order.
    static QList<QPair<QString, QString>> mountPoints();
    // True when the path is a key of mountPoints().
    static bool isMountPoint(const QString &path);

    // Unmounts one drive or image below the mount root, removes its folder and lets its
    // loop device go (a USB drive is not ejected), and tells the user the outcome in an
    // alert. A path that is no such mount point is logged and nothing is shown.
    static void unmountRemovableDrive(const QString &path, QWidget *parent = nullptr);
    // The same without the alert.
    static UnmountResult unmountRemovableDriveWithResult(const QString &path);
    // Unmounts what this process mounted below the mount root, silently (at termination).
    static void unmountRemovableDrives();

    // Binds the image to a loop device and answers its name (empty on failure). The device
    // is held by this process until it is mounted (mountDeviceWithFormat) or detached.
    static QString attachImage(const QString &path, QString *reason = nullptr);
    // Mounts /dev/DEVICE, holding a file system of this type, at the first free mount point.
    static QString mountDeviceWithFormat(const QString &device, const QString &format, bool readOnly = false,
                                         QString *reason = nullptr);
    // Unbinds a loop device.
    static bool detachDisk(const QString &device);

    // The folder holding the mount points (StandardFolders::mountPointRoot unless a test
    // set another) and the n-th mount point in it.
    static QString mountRoot();
    static QString mountPointPath(int number);
    static void setMountRoot(const QString &root);
    // True when the path lies strictly below the mount root (whole components).
    static bool isBelowMountRoot(const QString &path);

    static constexpr int kMountPointCount = 10;
};

} // namespace zembo
