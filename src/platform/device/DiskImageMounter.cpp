#include "platform/device/DiskImageMounter.h"

#include "platform/device/FileSystemProbe.h"
#include "platform/device/LoopDevice.h"
#include "platform/device/MountTable.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/ProcessRunner.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

struct State
{
    std::mutex mutex;
    QString mountRoot;
    // FUSE mounts made by this process: mount point -> image file (the kernel's table
    // names only the program).
    QMap<QString, QString> fuseImages;
    // FUSE mounts made by this process: mount point -> the device the program reads.
    QMap<QString, QString> fuseSources;
    // Mount points claimed by a mount in progress.
    QSet<QString> claimed;
    // Mount points this process mounted and has not unmounted: the ones it lets go of when it
    // ends (another running instance's mounts below the same root stay).
    QSet<QString> mountedHere;
    // Loop devices attached and not yet mounted: device -> the descriptor that keeps it.
    QHash<QString, int> heldDevices;
};

State &state()
{
    static State s;
    return s;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString withArgument(const char *format, const QString &argument)
{
    QString text = localizedString(format);
    const int at = int(text.indexOf(QStringLiteral("%@")));
    if (at >= 0)
        text.replace(at, 2, argument);
    return text;
}

void setReason(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

// File systems that are read-only by nature.
bool readOnlyType(const QString &type)
{
    static const QSet<QString> types{QStringLiteral("iso9660"), QStringLiteral("udf"),
                                     QStringLiteral("squashfs"), QStringLiteral("erofs"),
                                     QStringLiteral("cramfs")};
    return types.contains(type);
}

// The kinds of image mounted read-write (HFS and FAT); every other image is mounted read-only.
bool writableImageType(const QString &type)
{
    static const QSet<QString> types{QStringLiteral("hfs"), QStringLiteral("hfsplus"), QStringLiteral("vfat"),
                                     QStringLiteral("msdos")};
    return types.contains(type);
}

// File systems without owners: their files are given to the mobile user.
bool ownerlessType(const QString &type)
{
    static const QSet<QString> types{QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("exfat"),
                                     QStringLiteral("ntfs"), QStringLiteral("ntfs3")};
    return types.contains(type);
}

QString fuseProgramFor(const QString &type)
{
    static const QHash<QString, QString> programs{
        {QStringLiteral("ext2"), QStringLiteral("fuse2fs")},
        {QStringLiteral("ext3"), QStringLiteral("fuse2fs")},
        {QStringLiteral("ext4"), QStringLiteral("fuse2fs")},
        {QStringLiteral("vfat"), QStringLiteral("fusefat")},
        {QStringLiteral("msdos"), QStringLiteral("fusefat")},
        {QStringLiteral("iso9660"), QStringLiteral("fuseiso")},
        {QStringLiteral("exfat"), QStringLiteral("mount.exfat-fuse")},
        {QStringLiteral("ntfs"), QStringLiteral("ntfs-3g")},
        {QStringLiteral("squashfs"), QStringLiteral("squashfuse")}};
    return programs.value(type);
}

QString findProgram(const QString &name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                      QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found;
}

// Claims a free mount point: a folder made now, or an empty folder left behind that nothing
// is mounted on.
QString claimMountPoint(QString *reason)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    const QString root = DiskImageMounter::mountRoot();
    QDir().mkpath(root);
    QList<MountTable::Entry> table;
    bool tableRead = false;
    for (int n = 1; n <= DiskImageMounter::kMountPointCount; ++n) {
        const QString path = DiskImageMounter::mountPointPath(n);
        if (s.claimed.contains(path))
            continue;
        const QByteArray encoded = QFile::encodeName(path);
        if (::mkdir(encoded.constData(), 0755) == 0) {
            s.claimed.insert(path);
            return path;
        }
        if (errno != EEXIST)
            continue;
        if (!tableRead) {
            table = MountTable::entries();
            tableRead = true;
        }
        bool mounted = false;
        for (const MountTable::Entry &entry : table)
            mounted = mounted || entry.mountPoint == path;
        struct stat st
        {
        };
        if (mounted || ::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            s.claimed.insert(path);
            return path;
        }
    }
    ZLOG("More than 10 mounts exist already.");
    setReason(reason, localizedString("More than 10 mounts exist already."));
    return {};
}

void releaseMountPoint(const QString &path, bool remove)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.claimed.remove(path);
    if (remove)
        ::rmdir(QFile::encodeName(path).constData());
}

// mount(2); answers 0 or errno.
int kernelMount(const QString &source, const QString &type, const QString &mountPoint, bool readOnly)
{
    unsigned long flags = MS_NOSUID | MS_NODEV;
    if (readOnly || readOnlyType(type))
        flags |= MS_RDONLY;
    QByteArray data;
    if (ownerlessType(type)) {
        const ProcessIdentity::User user = ProcessIdentity::current().mobileUser();
        data = QStringLiteral("uid=%1,gid=%2,dmask=0022,fmask=0133").arg(user.uid).arg(user.gid).toLatin1();
    }
    const QByteArray kernelType =
        type == QLatin1String("ntfs") ? QByteArrayLiteral("ntfs3") : type.toLatin1();
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(mountPoint).constData(),
                kernelType.constData(), flags, data.isEmpty() ? nullptr : data.constData()) == 0)
        return 0;
    return errno;
}

// Mounts through the type's FUSE program; true when the mount point then shows in the table.
bool fuseMount(const QString &source, const QString &type, const QString &mountPoint, bool readOnly,
               QString *reason)
{
    const QString name = fuseProgramFor(type);
    const QString program = name.isEmpty() ? QString() : findProgram(name);
    if (program.isEmpty()) {
        setReason(reason, withArgument("No program that reads %@ file systems is installed.", type));
        return false;
    }
    QStringList options;
    if (readOnly || readOnlyType(type))
        options << QStringLiteral("ro");
    else if (name == QLatin1String("fusefat"))
        options << QStringLiteral("rw+"); // fusefat writes only when asked to
    options << QStringLiteral("nosuid") << QStringLiteral("nodev");
    if (ProcessIdentity::current().runsAsRoot())
        options << QStringLiteral("allow_other") << QStringLiteral("default_permissions");
    // Both operands are absolute paths, so neither can be taken for an option (not every
    // one of these programs takes "--").
    ProcessRunner::Options run;
    run.arguments = {program, source, mountPoint, QStringLiteral("-o"), options.join(u',')};
    const ProcessRunner::Result result = ProcessRunner::run(run);
    if (result.resultCode == 0 && MountTable::find(mountPoint))
        return true;
    QString message = QString::fromLocal8Bit(result.output).trimmed().section(u'\n', -1).trimmed();
    if (message.isEmpty())
        message = withArgument("%@ could not mount it.", QFileInfo(program).fileName());
    ZLOG("Mounting %s at %s with %s failed (result %d): %s", qUtf8Printable(source),
         qUtf8Printable(mountPoint), qUtf8Printable(program), result.resultCode, qUtf8Printable(message));
    setReason(reason, message);
    return false;
}

void closeHeldDevice(const QString &device)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.heldDevices.find(device);
    if (it != s.heldDevices.end()) {
        ::close(it.value());
        s.heldDevices.erase(it);
    }
}

// Mounts a device or file at a claimed mount point: the kernel first, the FUSE program when
// the kernel lacks the type or the process may not mount. Records FUSE mounts of images.
void noteMountedHere(const QString &mountPoint)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.mountedHere.insert(mountPoint);
}

bool mountAt(const QString &source, const QString &type, const QString &mountPoint, bool readOnly,
             const QString &imagePath, QString *reason)
{
    if (ProcessIdentity::current().runsAsRoot()) {
        const int error = kernelMount(source, type, mountPoint, readOnly);
        if (error == 0) {
            noteMountedHere(mountPoint);
            return true;
        }
        ZLOG("Mounting %s at %s failed for format '%s': %s", qUtf8Printable(source),
             qUtf8Printable(mountPoint), qUtf8Printable(type), std::strerror(error));
        if (error != ENODEV && error != EPERM) {
            setReason(reason, errorText(error));
            return false;
        }
    }
    if (!fuseMount(source, type, mountPoint, readOnly, reason))
        return false;
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        s.fuseSources.insert(mountPoint, source);
        if (!imagePath.isEmpty())
            s.fuseImages.insert(mountPoint, imagePath);
    }
    noteMountedHere(mountPoint);
    return true;
}

QString mountClaimed(const QString &source, const QString &type, bool readOnly, const QString &imagePath,
                     QString *reason)
{
    const QString mountPoint = claimMountPoint(reason);
    if (mountPoint.isEmpty())
        return {};
    const bool ok = mountAt(source, type, mountPoint, readOnly, imagePath, reason);
    releaseMountPoint(mountPoint, !ok);
    return ok ? mountPoint : QString();
}

QString deviceName(const QString &source)
{
    return source.startsWith(QLatin1String("/dev/")) ? source.mid(5) : QString();
}

bool unmountPath(const QString &path)
{
    if (ProcessIdentity::current().runsAsRoot())
        return ::umount2(QFile::encodeName(path).constData(), UMOUNT_NOFOLLOW) == 0;
    for (const QString &name : {QStringLiteral("fusermount3"), QStringLiteral("fusermount")}) {
        const QString program = findProgram(name);
        if (program.isEmpty())
            continue;
        ProcessRunner::Options run;
        run.arguments = {program, QStringLiteral("-u"), QStringLiteral("--"), path};
        if (ProcessRunner::run(run).resultCode == 0)
            return true;
    }
    return false;
}

// Unmounts one mount point below the mount root; logs as it goes.
bool unmountOne(const MountTable::Entry &entry)
{
    ZLOG("Unmounting %s", qUtf8Printable(entry.mountPoint));
    if (!unmountPath(entry.mountPoint)) {
        ZLOG("Failed to unmount %s: %s", qUtf8Printable(entry.mountPoint), std::strerror(errno));
        return false;
    }
    ZLOG("Removing mount point %s", qUtf8Printable(entry.mountPoint));
    ::rmdir(QFile::encodeName(entry.mountPoint).constData());
    QString image;
    QString fuseSource;
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        image = s.fuseImages.take(entry.mountPoint);
        fuseSource = s.fuseSources.take(entry.mountPoint);
        s.mountedHere.remove(entry.mountPoint);
    }
    // The loop device clears itself once the mount lets go of it; one still bound is
    // detached here. The kernel's table names a FUSE mount's program, not its device.
    const QString device = deviceName(fuseSource.isEmpty() ? entry.source : fuseSource);
    if (device.startsWith(QLatin1String("loop")) && LoopDevice::isBound(device)) {
        ZLOG("Detaching device %s (%s)", qUtf8Printable(device), qUtf8Printable(image));
        QString error;
        if (!LoopDevice::detach(device, &error) && LoopDevice::isBound(device)) {
            ZLOG("Failed to remove device %s", qUtf8Printable(device));
            return false;
        }
        // A FUSE program goes on writing the image until it has seen the unmount and closed
        // the device, which lets go of it then: only that ends the unmount.
        if (!fuseSource.isEmpty()) {
            const QDeadlineTimer deadline(10000);
            while (LoopDevice::isBound(device) && !deadline.hasExpired())
                ::usleep(10000);
            if (LoopDevice::isBound(device)) {
                ZLOG("Device %s is still in use after the unmount", qUtf8Printable(device));
                return false;
            }
        }
    }
    return true;
}

} // namespace

QString DiskImageMounter::mountRoot()
{
    State &s = state();
    return s.mountRoot.isEmpty() ? StandardFolders::mountPointRoot() : s.mountRoot;
}

QString DiskImageMounter::mountPointPath(int number)
{
    return mountRoot() + QStringLiteral("/mount") + QString::number(number);
}

void DiskImageMounter::setMountRoot(const QString &root)
{
    state().mountRoot = root.isEmpty() ? QString() : QDir::cleanPath(root);
}

bool DiskImageMounter::isBelowMountRoot(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString root = mountRoot() + u'/';
    return clean.startsWith(root) && clean.size() > root.size();
}

QList<QPair<QString, QString>> DiskImageMounter::mountPoints()
{
    QList<QPair<QString, QString>> result;
    for (const MountTable::Entry &entry : MountTable::entries())
        result.append({entry.mountPoint, entry.source});
    return result;
}

bool DiskImageMounter::isMountPoint(const QString &path)
{
    return MountTable::find(QDir::cleanPath(path));
}

QString DiskImageMounter::attachImage(const QString &path, QString *reason)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        ZLOG("Couldn't resolve file: %s", qUtf8Printable(path));
        setReason(reason, localizedString("The file does not exist."));
        return {};
    }
    const int fd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        setReason(reason, errorText(errno));
        return {};
    }
    const FileSystemProbe::Result probe = FileSystemProbe::probe(fd);
    int deviceFd = -1;
    QString error;
    const QString device = LoopDevice::attach(fd, canonical, probe.offset, probe.size, &deviceFd, &error);
    ::close(fd);
    if (device.isEmpty()) {
        ZLOG("Attaching %s to a loop device failed: %s", qUtf8Printable(canonical), qUtf8Printable(error));
        setReason(reason, error);
        return {};
    }
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.heldDevices.insert(device, deviceFd);
    return device;
}

QString DiskImageMounter::mountDeviceWithFormat(const QString &device, const QString &format, bool readOnly,
                                                QString *reason)
{
    const QString mountPoint = mountClaimed(QStringLiteral("/dev/") + device, format, readOnly, {}, reason);
    closeHeldDevice(device);
    return mountPoint;
}

bool DiskImageMounter::detachDisk(const QString &device)
{
    closeHeldDevice(device);
    if (!device.startsWith(QLatin1String("loop")))
        return false;
    if (!LoopDevice::isBound(device))
        return true;
    QString error;
    if (!LoopDevice::detach(device, &error)) {
        ZLOG("Could not detach %s: %s", qUtf8Printable(device), qUtf8Printable(error));
        return false;
    }
    ZLOG("Detached disk '%s'.", qUtf8Printable(device));
    return true;
}

QString DiskImageMounter::attachAndMountImage(const QString &path, QString *reason)
{
    const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        setReason(reason, localizedString("The file does not exist."));
        return {};
    }
    const QString existing = mountPointOfDiskImage(canonical);
    if (!existing.isEmpty()) {
        ZLOG("Disk image %s was already mounted at %s", qUtf8Printable(canonical), qUtf8Printable(existing));
        return existing;
    }
    int fd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st
    {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setReason(reason, fd < 0 ? errorText(errno) : localizedString("The file is not a disk image."));
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    const FileSystemProbe::Result probe = FileSystemProbe::probe(fd);
    if (probe.type.isEmpty()) {
        ::close(fd);
        setReason(reason, probe.partitioned
                              ? localizedString("No partition of the disk image holds a file system.")
                              : localizedString("The disk image holds no known file system."));
        return {};
    }

    // HFS and FAT images are written through their mount: the same file, opened again for
    // writing through its descriptor (no other file can take its place meanwhile). A file
    // that can't be written is mounted read-only.
    bool writable = writableImageType(probe.type);
    if (writable) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const int rw = ::open(self.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (rw >= 0) {
            ::close(fd);
            fd = rw;
        } else {
            ZLOG("Disk image %s is mounted read-only: %s", qUtf8Printable(canonical), std::strerror(errno));
            writable = false;
        }
    }
    const QString mountPoint = claimMountPoint(reason);
    if (mountPoint.isEmpty()) {
        ::close(fd);
        return {};
    }
    bool mounted = false;
    QString source = canonical;
    int deviceFd = -1;
    QString device;
    if (ProcessIdentity::current().runsAsRoot()) {
        QString error;
        device = LoopDevice::attach(fd, canonical, probe.offset, probe.size, &deviceFd, &error, !writable);
        if (device.isEmpty())
            ZLOG("Attaching %s to a loop device failed: %s", qUtf8Printable(canonical),
                 qUtf8Printable(error));
        else
            ZLOG("Disk image %s attached at /dev/%s", qUtf8Printable(canonical), qUtf8Printable(device));
    }
    ::close(fd);
    if (!device.isEmpty()) {
        source = QStringLiteral("/dev/") + device;
    } else if (ProcessIdentity::current().runsAsRoot()) {
        // A mounter run as root would read the image by its path, which may lead elsewhere by
        // now: root mounts only the loop device attached from the descriptor checked above.
        releaseMountPoint(mountPoint, true);
        setReason(reason, localizedString("The disk image could not be attached to a loop device."));
        return {};
    } else if (probe.offset != 0 || probe.size != 0) {
        releaseMountPoint(mountPoint, true);
        setReason(reason,
                  localizedString("The partition of the disk image can only be mounted through a loop "
                                  "device, which needs root."));
        return {};
    }
    mounted = mountAt(source, probe.type, mountPoint, !writable, canonical, reason);
    if (deviceFd >= 0)
        ::close(deviceFd);
    if (!mounted && !device.isEmpty())
        detachDisk(device);
    releaseMountPoint(mountPoint, !mounted);
    if (!mounted)
        return {};
    ZLOG("Disk image %s got successfully mounted at %s", qUtf8Printable(canonical),
         qUtf8Printable(mountPoint));
    return mountPoint;
}

QString DiskImageMounter::mountPointOfDiskImage(const QString &path)
{
    const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    const QList<MountTable::Entry> table = MountTable::entries();
    auto mountedAt = [&table](const QString &mountPoint, const QString &source) {
        for (const MountTable::Entry &entry : table)
            if (entry.mountPoint == mountPoint && (source.isEmpty() || entry.source == source))
                return true;
        return false;
    };
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        for (auto it = s.fuseImages.begin(); it != s.fuseImages.end();) {
            if (!mountedAt(it.key(), {})) {
                s.fuseSources.remove(it.key());
                it = s.fuseImages.erase(it);
                continue;
            }
            if (it.value() == canonical)
                return it.key();
            ++it;
        }
    }
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(canonical).constData(), &st) != 0)
        return {};
    QString found;
    for (const QString &device : LoopDevice::devicesBackedBy(st.st_dev, st.st_ino)) {
        for (const MountTable::Entry &entry : table)
            if (entry.source == QStringLiteral("/dev/") + device && isBelowMountRoot(entry.mountPoint))
                found = entry.mountPoint;
    }
    return found;
}

bool DiskImageMounter::isDiskImage(const QString &path)
{
    // A mount point is looked up without touching it (that would ask the mounted file
    // system); other paths are resolved first.
    QString mountPoint = QDir::cleanPath(path);
    MountTable::Entry entry;
    if (!MountTable::find(mountPoint, &entry)) {
        mountPoint = QFileInfo(path).canonicalFilePath();
        if (mountPoint.isEmpty() || !MountTable::find(mountPoint, &entry))
            return false;
    }
    if (!isBelowMountRoot(mountPoint))
        return false;
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        if (s.fuseImages.contains(mountPoint))
            return true;
    }
    const QString device = deviceName(entry.source);
    return device.startsWith(QLatin1String("loop")) && LoopDevice::isBound(device);
}

DiskImageMounter::UnmountResult DiskImageMounter::unmountRemovableDriveWithResult(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    MountTable::Entry entry;
    if (!isBelowMountRoot(clean) || !MountTable::find(clean, &entry)) {
        ZLOG("Path %s is not a mount point", qUtf8Printable(path));
        return UnmountResult::NotMountPoint;
    }
    return unmountOne(entry) ? UnmountResult::Unmounted : UnmountResult::Failed;
}

void DiskImageMounter::unmountRemovableDrive(const QString &path, QWidget *parent)
{
    const UnmountResult result = unmountRemovableDriveWithResult(path);
    if (result == UnmountResult::NotMountPoint)
        return;
    AlertRequest alert = result == UnmountResult::Unmounted
                             ? AlertRequest{}
                             : AlertRequest::error(withArgument("Unmounting %@ failed.", path));
    if (result == UnmountResult::Unmounted) {
        alert.message = withArgument("Successfully unmounted %@.", path);
        alert.cancelButtonTitle = localizedString("Close");
    }
    AlertPresenter::shared().present(alert, parent, [](const AlertAnswer &) {});
}

void DiskImageMounter::unmountRemovableDrives()
{
    QSet<QString> mine;
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        mine = s.mountedHere;
    }
    for (const MountTable::Entry &entry : MountTable::entries()) {
        if (isBelowMountRoot(entry.mountPoint) && mine.contains(entry.mountPoint))
            unmountOne(entry);
    }
}

} // namespace zembo
