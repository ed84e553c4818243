/*
 * Drives the kernel's loop devices through ioctls. attach() binds a file to a free device and
 * hands back an open descriptor that keeps the binding alive; the other methods open a device by
 * name for a moment to query or unbind it. No state is kept here, so each answer comes from the
 * kernel at the time of the call.
 */
#include "platform/device/LoopDevice.h"

#include "platform/foundation/Log.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zembo {

namespace {

QString loopErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray nodeOf(const QString &device)
{
    return QByteArrayLiteral("/dev/") + QFile::encodeName(device);
}

// The kernel reports the backing file's device in its own 32-bit encoding.
bool sameDevice(quint64 kernelDevice, dev_t device)
{
    // Device 259:300 arrives as 0x11032c: bits 8 to 19 give major 0x103 (259), while the low byte
    // 0x2c and the bits from 20 up, shifted down by 12 to 0x100, give minor 0x12c (300).
    const unsigned kernelMajor = unsigned((kernelDevice & 0xfff00) >> 8);
    const unsigned kernelMinor = unsigned((kernelDevice & 0xff) | ((kernelDevice >> 12) & 0xfff00));
    return kernelMajor == major(device) && kernelMinor == minor(device);
}

} // namespace

QString LoopDevice::attach(int fileFd, const QString &fileName, quint64 offset, quint64 sizeLimit,
                           int *deviceFd, QString *error, bool readOnly)
{
    *deviceFd = -1;
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        *error = loopErrorText(errno);
        return {};
    }
    QString answer;
    // Another program may take the free device between the question and the binding.
    for (int attempt = 0; attempt < 16 && answer.isEmpty(); ++attempt) {
        // The answered number is not reserved, so the binding below may still find the device
        // taken.
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            *error = loopErrorText(errno);
            break;
        }
        const QString device = QStringLiteral("loop%1").arg(number);
        // The kernel makes the device read-only when it was opened so.
        const int fd = ::open(nodeOf(device).constData(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (fd < 0) {
            *error = loopErrorText(errno);
            break;
        }
        // Zeroed first, so the file name copied in below, cut to LO_NAME_SIZE - 1 bytes, stays
        // null-terminated.
        loop_config config{};
        config.fd = unsigned(fileFd);
        config.info.lo_offset = offset;
        config.info.lo_sizelimit = sizeLimit;
        // With autoclear the kernel unbinds the device at its last close. That is why fd is left
        // open on success and passed to the caller: closing it here would undo the binding at
        // once.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
        const QByteArray name = QFile::encodeName(fileName).left(LO_NAME_SIZE - 1);
        std::memcpy(config.info.lo_file_name, name.constData(), size_t(name.size()));
        // LOOP_CONFIGURE sets file, range and flags in one step, so the device is not visible with
        // the wrong range in between.
        if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            *deviceFd = fd;
            answer = device;
            break;
        }
        // Saved before close(), which may overwrite errno. EBUSY means another program bound this
        // device first, so the loop asks for a new number; other errors end it.
        const int failure = errno;
        ::close(fd);
        if (failure != EBUSY) {
            *error = loopErrorText(failure);
            break;
        }
    }
    ::close(control);
    return answer;
}

QStringList LoopDevice::devicesBackedBy(dev_t fileDevice, ino_t fileInode)
{
    QStringList devices;
    const QStringList names = QDir(QStringLiteral("/dev"))
                                  .entryList({QStringLiteral("loop*")}, QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Keeps "loop3" but passes over "loop-control" and partition nodes such as "loop3p1",
        // whose rest after "loop" is not a plain number.
        bool numbered = false;
        name.mid(4).toInt(&numbered);
        if (!numbered)
            continue;
        const int fd = ::open(nodeOf(name).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        loop_info64 info{};
        // The call fails on an unbound device, which drops it from the answer. The inode alone
        // would not do, since two file systems can use the same number.
        if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_inode == fileInode &&
            sameDevice(info.lo_device, fileDevice))
            devices.append(name);
        ::close(fd);
    }
    return devices;
}

bool LoopDevice::isBound(const QString &device)
{
    if (!device.startsWith(QLatin1String("loop")))
        return false;
    const int fd = ::open(nodeOf(device).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    loop_info64 info{};
    const bool bound = ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    ::close(fd);
    return bound;
}

bool LoopDevice::detach(const QString &device, QString *error)
{
    const int fd = ::open(nodeOf(device).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = loopErrorText(errno);
        return false;
    }
    const bool ok = ::ioctl(fd, LOOP_CLR_FD) == 0;
    if (!ok)
        *error = loopErrorText(errno);
    ::close(fd);
    return ok;
}

} // namespace zembo
