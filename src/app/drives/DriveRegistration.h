#pragma once

#include <QString>

namespace zembo {

class ViewerHost;

// Disk images and removable drives in the program: the "diskimagemounter" viewer row (a
// tapped image is mounted on a worker and its mount point offered), unmounting from the
// attributes screen, the USB drive watcher of a window without a side bar, and unmounting
// everything at termination.
class DriveRegistration
{
public:
    static constexpr int kMountedAlertTag = 10;

    static void registerDrives();
    // The viewer row's work for one image: overlay "Mounting...", the mount on a worker,
    // then the alert on the main thread.
    static void mountDiskImageInBackground(const QString &path, ViewerHost *host);
};

} // namespace zembo
