#include "platform/device/DiskImageMounter.h"

#include "platform/device/FileSystemProbe.h"
#include "platform/device/LoopDevice.h"
#include "platform/device/MountTable.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/OwnedFolder.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/ProcessRunner.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserPathWalk.h"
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
#include <optional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// A loop device attached and not yet mounted.
struct HeldDevice
{
    // The descriptor that keeps it bound.
    int fd = -1;
    // Whether its image is the mobile user's to read (and to write, when bound for writing).
    bool usersImage = true;
};

struct State
{
    std::mutex mutex;
    QString mountRoot;
    // FUSE mounts made by this process: mount point -> image file (the kernel's table
    // names only the program).
    QMap<QString, FileIdentity> fuseImages;
    // FUSE mounts made by this process: mount point -> the device the program reads.
    QMap<QString, QString> fuseSources;
    // Mount points claimed by a mount in progress.
    QSet<QString> claimed;
    // Mount points this process mounted and has not unmounted: the ones it lets go of when it
    // ends (another running instance's mounts below the same root stay).
    QSet<QString> mountedHere;
    // Loop devices attached and not yet mounted.
    QHash<QString, HeldDevice> heldDevices;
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

// An image file opened for reading.
struct DiskImageFile
{
    UniqueFd fd;
    // Opened with the mobile user's rights (the user controls its path).
    bool asUser = false;
    // The mobile user may read it (the process's own account always may).
    bool usersImage = true;
};

// Whether the mobile user may open the file of fd with flags: the file itself is opened again
// through /proc/self/fd (no path looked up) with that user's rights.
bool userMayOpen(int fd, int flags)
{
    MobileUserScope asUser;
    if (!asUser.isActive())
        return false;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const UniqueFd again(::open(self.constData(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return again.isValid();
}

// Opens the image at path for reading. As root for another account the path is walked once
// (UserPathWalk): where that account controls it, the image is opened with the account's
// rights, so what it may not read is refused wherever its links lead.
DiskImageFile openImage(const QString &path, QString *reason)
{
    DiskImageFile image;
    UserPathWalk::Options options;
    options.followEntryLink = true;
    options.openEntry = O_RDONLY | O_NOCTTY | O_NONBLOCK;
    UserPathWalk walk = UserPathWalk::walk(QFile::encodeName(path), options);
    if (!walk.isValid()) {
        setReason(reason, walk.error() == ENOENT ? localizedString("The file does not exist.")
                                                 : errorText(walk.error()));
        return image;
    }
    if (!walk.entryStatus() || !S_ISREG(walk.entryStatus()->st_mode)) {
        setReason(reason, localizedString("The file is not a disk image."));
        return image;
    }
    image.fd = walk.takeEntry();
    image.asUser = walk.userControls();
    if (!image.asUser && ProcessIdentity::current().actsForOtherUser())
        image.usersImage = userMayOpen(image.fd.get(), O_RDONLY);
    return image;
}

// Opens the image again for writing, with the rights it was opened with; false (errno set)
// when that is refused. A root image the mobile user may read but not write is no longer
// counted the user's.
bool reopenForWriting(DiskImageFile &image)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(image.fd.get());
    std::optional<MobileUserScope> asUser;
    if (image.asUser) {
        asUser.emplace();
        if (!asUser->isActive())
            return false;
    }
    const int rw = ::open(self.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (rw < 0)
        return false;
    asUser.reset();
    if (!image.asUser && image.usersImage && ProcessIdentity::current().actsForOtherUser())
        image.usersImage = userMayOpen(rw, O_RDWR);
    image.fd.reset(rw);
    return true;
}

// The folder holding the mount points, reached from "/" without following a link, every
// folder on the way root's or the process's and writable by nobody else, made where missing.
// It is the process's own and 0700: what is mounted in it (a mounted file system's own root
// hides the mount point's mode) is reached only by the process's account, never by another
// account, whatever the modes inside the image.
OwnedFolder openMountRoot(QString *reason)
{
    const QByteArray root = QFile::encodeName(DiskImageMounter::mountRoot());
    QString error;
    OwnedFolder folder = OwnedFolder::open(root, true, &error);
    if (!folder.isValid()) {
        ZLOG("Cannot use the mount root %s: %s", root.constData(), qUtf8Printable(error));
        setReason(reason, error);
        return folder;
    }
    struct stat st
    {
    };
    if (::fstat(folder.fd(), &st) != 0 ||
        ((st.st_mode & 07777) != 0700 && ::fchmod(folder.fd(), 0700) != 0)) {
        ZLOG("Cannot make the mount root %s private: %s", root.constData(), std::strerror(errno));
        setReason(reason, errorText(errno));
        return {};
    }
    return folder;
}

QByteArray mountPointName(const QString &mountPoint)
{
    return QFile::encodeName(QFileInfo(mountPoint).fileName());
}

// Claims a free mount point: a folder made now, or an empty folder left behind that nothing
// is mounted on; either is 0700.
QString claimMountPoint(QString *reason)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    const OwnedFolder root = openMountRoot(reason);
    if (!root.isValid())
        return {};
    QList<MountTable::Entry> table;
    bool tableRead = false;
    for (int n = 1; n <= DiskImageMounter::kMountPointCount; ++n) {
        const QString path = DiskImageMounter::mountPointPath(n);
        const QByteArray name = mountPointName(path);
        if (s.claimed.contains(path))
            continue;
        if (root.folder().makeFolder(name, 0700)) {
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
        const std::optional<struct stat> st = root.folder().status(name);
        if (mounted || !st || !S_ISDIR(st->st_mode))
            continue;
        if (QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) &&
            ((st->st_mode & 07777) == 0700 || root.folder().setMode(name, 0700))) {
            s.claimed.insert(path);
            return path;
        }
    }
    ZLOG("More than 10 mounts exist already.");
    setReason(reason, localizedString("More than 10 mounts exist already."));
    return {};
}

void removeMountPoint(const QString &path)
{
    const OwnedFolder root = OwnedFolder::open(QFile::encodeName(DiskImageMounter::mountRoot()), false);
    if (root.isValid())
        root.folder().removeFolder(mountPointName(path));
}

void releaseMountPoint(const QString &path, bool remove)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.claimed.remove(path);
    if (remove)
        removeMountPoint(path);
}

// The mount options the kernel gets for a file system without owners (FAT, exFAT, NTFS): its
// files are the mobile user's when usersFiles (an image that user may open as it is mounted, or
// a drive), root's otherwise. Empty for other types.
QByteArray ownerlessMountData(const QString &type, bool usersFiles)
{
    if (!ownerlessType(type))
        return {};
    ProcessIdentity::User owner;
    if (usersFiles)
        owner = ProcessIdentity::current().mobileUser();
    return QStringLiteral("uid=%1,gid=%2,dmask=0022,fmask=0133").arg(owner.uid).arg(owner.gid).toLatin1();
}

// mount(2); answers 0 or errno.
int kernelMount(const QString &source, const QString &type, const QString &mountPoint, bool readOnly,
                bool usersFiles)
{
    unsigned long flags = MS_NOSUID | MS_NODEV;
    if (readOnly || readOnlyType(type))
        flags |= MS_RDONLY;
    const QByteArray data = ownerlessMountData(type, usersFiles);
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
        ::close(it->fd);
        s.heldDevices.erase(it);
    }
}

void noteMountedHere(const QString &mountPoint)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.mountedHere.insert(mountPoint);
}

// Mounts a device or file at a claimed mount point: the kernel first, the FUSE program when
// the kernel lacks the type or the process may not mount. Records FUSE mounts of images.
// usersFiles: the files of a file system without owners are given to the mobile user.
bool mountAt(const QString &source, const QString &type, const QString &mountPoint, bool readOnly,
             const std::optional<FileIdentity> &image, bool usersFiles, QString *reason)
{
    if (ProcessIdentity::current().runsAsRoot()) {
        const int error = kernelMount(source, type, mountPoint, readOnly, usersFiles);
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
        if (image)
            s.fuseImages.insert(mountPoint, *image);
    }
    noteMountedHere(mountPoint);
    return true;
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
    removeMountPoint(entry.mountPoint);
    QString fuseSource;
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        s.fuseImages.remove(entry.mountPoint);
        fuseSource = s.fuseSources.take(entry.mountPoint);
        s.mountedHere.remove(entry.mountPoint);
    }
    // The loop device clears itself once the mount lets go of it; one still bound is
    // detached here. The kernel's table names a FUSE mount's program, not its device.
    const QString device = deviceName(fuseSource.isEmpty() ? entry.source : fuseSource);
    if (device.startsWith(QLatin1String("loop")) && LoopDevice::isBound(device)) {
        ZLOG("Detaching device %s", qUtf8Printable(device));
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

// Where the image of that identity is mounted below the mount root: a FUSE mount of this
// process, or a mount of a loop device backed by it; empty when none.
QString mountPointOf(const FileIdentity &image)
{
    const QList<MountTable::Entry> table = MountTable::entries();
    auto mountedAt = [&table](const QString &mountPoint) {
        for (const MountTable::Entry &entry : table)
            if (entry.mountPoint == mountPoint)
                return true;
        return false;
    };
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        for (auto it = s.fuseImages.begin(); it != s.fuseImages.end();) {
            if (!mountedAt(it.key())) {
                s.fuseSources.remove(it.key());
                it = s.fuseImages.erase(it);
                continue;
            }
            if (it.value() == image)
                return it.key();
            ++it;
        }
    }
    QString found;
    for (const QString &device : LoopDevice::devicesBackedBy(image.device, image.inode)) {
        for (const MountTable::Entry &entry : table)
            if (entry.source == QStringLiteral("/dev/") + device &&
                DiskImageMounter::isBelowMountRoot(entry.mountPoint))
                found = entry.mountPoint;
    }
    return found;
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
    DiskImageFile image = openImage(path, reason);
    if (!image.fd.isValid())
        return {};
    const FileSystemProbe::Result probe = FileSystemProbe::probe(image.fd.get());
    int deviceFd = -1;
    QString error;
    const QString device =
        LoopDevice::attach(image.fd.get(), path, probe.offset, probe.size, &deviceFd, &error);
    if (device.isEmpty()) {
        ZLOG("Attaching %s to a loop device failed: %s", qUtf8Printable(path), qUtf8Printable(error));
        setReason(reason, error);
        return {};
    }
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.heldDevices.insert(device, {deviceFd, image.usersImage});
    return device;
}

QString DiskImageMounter::mountDeviceWithFormat(const QString &device, const QString &format, bool readOnly,
                                                QString *reason)
{
    bool usersFiles = true;
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        const auto held = s.heldDevices.constFind(device);
        if (held != s.heldDevices.cend())
            usersFiles = held->usersImage;
    }
    QString mountPoint = claimMountPoint(reason);
    if (!mountPoint.isEmpty()) {
        const bool ok =
            mountAt(QStringLiteral("/dev/") + device, format, mountPoint, readOnly, {}, usersFiles, reason);
        releaseMountPoint(mountPoint, !ok);
        if (!ok)
            mountPoint.clear();
    }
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
    DiskImageFile image = openImage(path, reason);
    if (!image.fd.isValid())
        return {};
    const std::optional<FileIdentity> identity = FileIdentity::ofDescriptor(image.fd.get());
    const QString existing = identity ? mountPointOf(*identity) : QString();
    if (!existing.isEmpty()) {
        ZLOG("Disk image %s was already mounted at %s", qUtf8Printable(path), qUtf8Printable(existing));
        return existing;
    }
    const FileSystemProbe::Result probe = FileSystemProbe::probe(image.fd.get());
    if (probe.type.isEmpty()) {
        setReason(reason, probe.partitioned
                              ? localizedString("No partition of the disk image holds a file system.")
                              : localizedString("The disk image holds no known file system."));
        return {};
    }

    // HFS and FAT images are written through their mount: the same file, opened again for
    // writing through its descriptor (no other file can take its place meanwhile), with the
    // rights it was opened with. A file that can't be written so is mounted read-only.
    const bool writable = writableImageType(probe.type) && reopenForWriting(image);
    if (!writable && writableImageType(probe.type))
        ZLOG("Disk image %s is mounted read-only: %s", qUtf8Printable(path), std::strerror(errno));
    const QString mountPoint = claimMountPoint(reason);
    if (mountPoint.isEmpty())
        return {};
    // Without root the FUSE program reads the image by its path, as this process could.
    QString source = QFileInfo(path).absoluteFilePath();
    int deviceFd = -1;
    QString device;
    if (ProcessIdentity::current().runsAsRoot()) {
        QString error;
        device =
            LoopDevice::attach(image.fd.get(), path, probe.offset, probe.size, &deviceFd, &error, !writable);
        if (device.isEmpty())
            ZLOG("Attaching %s to a loop device failed: %s", qUtf8Printable(path), qUtf8Printable(error));
        else
            ZLOG("Disk image %s attached at /dev/%s", qUtf8Printable(path), qUtf8Printable(device));
    }
    image.fd.reset();
    if (!device.isEmpty()) {
        source = QStringLiteral("/dev/") + device;
    } else if (ProcessIdentity::current().runsAsRoot()) {
        // A mounter run as root would read the image by its path, which may lead elsewhere by
        // now: root mounts only the loop device attached from the descriptor opened above.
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
    const bool mounted =
        mountAt(source, probe.type, mountPoint, !writable, identity, image.usersImage, reason);
    if (deviceFd >= 0)
        ::close(deviceFd);
    if (!mounted && !device.isEmpty())
        detachDisk(device);
    releaseMountPoint(mountPoint, !mounted);
    if (!mounted)
        return {};
    ZLOG("Disk image %s got successfully mounted at %s", qUtf8Printable(path), qUtf8Printable(mountPoint));
    return mountPoint;
}

QString DiskImageMounter::mountPointOfDiskImage(const QString &path)
{
    const DiskImageFile image = openImage(path, nullptr);
    const std::optional<FileIdentity> identity =
        image.fd.isValid() ? FileIdentity::ofDescriptor(image.fd.get()) : std::nullopt;
    return identity ? mountPointOf(*identity) : QString();
}

bool DiskImageMounter::isDiskImage(const QString &path)
{
    // A mount point is looked up without touching it (that would ask the mounted file
    // system).
    const QString mountPoint = QDir::cleanPath(path);
    MountTable::Entry entry;
    if (!isBelowMountRoot(mountPoint) || !MountTable::find(mountPoint, &entry))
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
