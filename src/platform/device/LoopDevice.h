#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace zembo {

// Loop devices: a file (or a slice of it) shown as a block device. Devices are
// named as in /dev ("loop3"). Attaching needs root; every call answers false or empty
// otherwise, with errno's text in *error.
class LoopDevice
{
public:
    // Binds the open file descriptor's bytes [offset, offset + sizeLimit) (sizeLimit 0: to
    // the end) to a free loop device, read-only unless asked otherwise (writing also needs a
    // descriptor open for writing), and cleared automatically once its last user (the mount)
    // lets go. The device stays bound only while it is open: the answer holds an open
    // descriptor of it in *deviceFd, which the caller closes once the device is in use.
    static QString attach(int fileFd, const QString &fileName, quint64 offset, quint64 sizeLimit,
                          int *deviceFd, QString *error, bool readOnly = true);
    // The loop devices bound to the file with this device and inode.
    static QStringList devicesBackedBy(dev_t fileDevice, ino_t fileInode);
    // True when the device is a loop device bound to some file.
    static bool isBound(const QString &device);
    // Unbinds the device (LOOP_CLR_FD).
    static bool detach(const QString &device, QString *error);
};

} // namespace zembo
