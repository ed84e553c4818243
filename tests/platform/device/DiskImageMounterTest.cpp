// Disk images made at test time by the real tools, mounted through loop devices (and the
// FUSE programs for the types this kernel lacks). Mounting needs root, which CI has.
#include "platform/device/DiskImageMounter.h"
#include "platform/device/MountTable.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zembo {
namespace {

using test::requireTool;
using test::runTool;

// Tells a test whether it may mount. On false the caller returns at once: in CI that run has
// already been marked failed here, elsewhere the test simply ends without a failure.
bool requireRoot()
{
    if (::geteuid() == 0)
        return true;
    if (test::inCI())
        ADD_FAILURE() << "mounting disk images needs root";
    return false;
}

// The relative paths of every entry below a folder, sorted.
QStringList treeOf(const QString &folder)
{
    QStringList names;
    // Hidden and System bring in dot files and broken links too, so nothing unexpected in a mount
    // goes unlisted. A folder that does not exist gives an empty list, not an error.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    // mkfs.ext4 puts this folder in the root of a new file system and the source tree has none, so
    // the two lists could not match with it left in.
    names.removeAll(QStringLiteral("lost+found"));
    names.sort();
    return names;
}

// Builds the same list as treeOf, but with the find tool, so the expected side of a comparison
// does not rest on the Qt code that reads the mount. "%P" prints a path without the starting
// folder and -mindepth 1 drops that folder itself. Both functions sort as QString, so equal trees
// give equal lists.
QStringList findTree(const QString &folder)
{
    QByteArray out;
    runTool(QStringLiteral("find"),
            {folder, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-printf"),
             QStringLiteral("%P\\n")},
            &out);
    QStringList names = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
}

// losetup -j prints one line for each loop device backed by the image. After trimming, no device
// gives an empty string, one device a text without a newline, and two devices a text with one
// newline in it.
QString loopsOf(const QString &image)
{
    QByteArray out;
    runTool(QStringLiteral("losetup"), {QStringLiteral("-j"), image}, &out);
    return QString::fromUtf8(out).trimmed();
}

// Gives each test a temporary folder of its own that holds the source tree, the images and the
// mount points. The mount root is static state of DiskImageMounter and outlives a test, so SetUp
// and TearDown have to set and reset it as a pair.
class DiskImageMounterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        DiskImageMounter::setMountRoot(m_dir.filePath(QStringLiteral("mnt")));
        m_source = m_dir.filePath(QStringLiteral("source"));
        // This makes m_source as well, as the parent, so both writes below find their folder.
        QDir().mkpath(m_source + QStringLiteral("/sub dir"));
        write(m_source + QStringLiteral("/hello.txt"), "hello\n");
        write(m_source + QStringLiteral("/sub dir/data.bin"), QByteArray(70000, 'x'));
    }

    // Runs before m_dir is destroyed. A mount still there when the temporary folder is deleted
    // would block its removal, and through a read-write mount the deletion would reach the files
    // inside the image. The unmount comes while the root still points into m_dir; the empty root
    // then brings the standard paths back.
    void TearDown() override
    {
        DiskImageMounter::unmountRemovableDrives();
        DiskImageMounter::setMountRoot({});
    }

    // A failed ASSERT leaves this helper and not the test that called it, which goes on with the
    // failure recorded. The bytes are flushed when the QFile goes out of scope, so the file is
    // complete on return.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Makes a sparse 8 MiB file and lets mkfs.ext4 -d fill it from m_source. Nothing is mounted
    // for this, so it works without root as well. The checks are EXPECT because a fatal ASSERT
    // needs a function returning void; the path is therefore returned even when a tool failed. A
    // test that needs two images at once must pass two names.
    QString ext4Image(const QString &name = QStringLiteral("disk.img"))
    {
        const QString image = m_dir.filePath(name);
        EXPECT_EQ(runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), image}),
                  0);
        EXPECT_EQ(runTool(QStringLiteral("mkfs.ext4"),
                          {QStringLiteral("-q"), QStringLiteral("-d"), m_source, image}),
                  0);
        return image;
    }

    // Destroyed after TearDown has run, which is what lets TearDown unmount what lies inside it
    // first.
    QTemporaryDir m_dir;
    QString m_source;
};

TEST_F(DiskImageMounterTest, Ext4ImageMountsReadOnlyWithoutSetIdOrDevicesAndListsItsFiles)
{
    if (!requireRoot() || !requireTool(QStringLiteral("mkfs.ext4")))
        return;
    const QString image = ext4Image();
    QString reason;
    const QString mountPoint = DiskImageMounter::attachAndMountImage(image, &reason);
    ASSERT_FALSE(mountPoint.isEmpty()) << qPrintable(reason);
    // The mount root is new for each test, so the first mount takes number 1.
    EXPECT_EQ(mountPoint, DiskImageMounter::mountPointPath(1));
    EXPECT_EQ(treeOf(mountPoint), findTree(m_source));
    MountTable::Entry entry;
    ASSERT_TRUE(MountTable::find(mountPoint, &entry));
    // Split into whole options: a plain text search for "ro" would also be satisfied by an option
    // such as "errors=remount-ro".
    const QStringList options = entry.options.split(u',');
    for (const char *option : {"ro", "nosuid", "nodev"})
        EXPECT_TRUE(options.contains(QLatin1String(option))) << qPrintable(entry.options);
    // A loop device as the source shows that the kernel mounted it, not a FUSE program working on
    // the image file.
    EXPECT_TRUE(entry.source.startsWith(QLatin1String("/dev/loop")));

    // Asked again (also through a link to the image): the same mount, no second device.
    const QString link = m_dir.filePath(QStringLiteral("link.img"));
    ASSERT_TRUE(QFile::link(image, link));
    EXPECT_EQ(DiskImageMounter::attachAndMountImage(link), mountPoint);
    // One device is one trimmed line without a newline. A second device for the same image would
    // make this count 1.
    EXPECT_EQ(loopsOf(image).count(u'\n'), 0);
    EXPECT_EQ(DiskImageMounter::mountPointOfDiskImage(link), mountPoint);
    EXPECT_TRUE(DiskImageMounter::isDiskImage(mountPoint));
    // A trailing slash must not turn a known mount point into an unknown one.
    EXPECT_TRUE(DiskImageMounter::isDiskImage(mountPoint + u'/'));
    EXPECT_FALSE(DiskImageMounter::isDiskImage(m_source));

    // Unmounting has to undo all that attaching did: the mount, its folder and the loop device. A
    // device left behind would keep the image in use.
    EXPECT_EQ(DiskImageMounter::unmountRemovableDriveWithResult(mountPoint),
              DiskImageMounter::UnmountResult::Unmounted);
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
    EXPECT_TRUE(loopsOf(image).isEmpty()) << qPrintable(loopsOf(image));
    EXPECT_TRUE(DiskImageMounter::mountPointOfDiskImage(image).isEmpty());
}

TEST_F(DiskImageMounterTest, ImageUnmountedBehindOurBackIsMountedAgainInItsLeftoverFolder)
{
    if (!requireRoot() || !requireTool(QStringLiteral("mkfs.ext4")))
        return;
    const QString image = ext4Image();
    const QString first = DiskImageMounter::attachAndMountImage(image);
    ASSERT_FALSE(first.isEmpty());
    // The umount tool works without DiskImageMounter being told. The lookup below must therefore
    // answer from what is mounted now and not from what was attached earlier.
    ASSERT_EQ(runTool(QStringLiteral("umount"), {first}), 0);
    EXPECT_TRUE(DiskImageMounter::mountPointOfDiskImage(image).isEmpty());
    // The empty folder left behind is taken again.
    EXPECT_EQ(DiskImageMounter::attachAndMountImage(image), first);
    EXPECT_EQ(treeOf(first), findTree(m_source));
}

// A mounted file system's root hides its mount point's mode: only the folder holding the mount
// points keeps other accounts out, so it is made the process's own, 0700, also where an
// older run left it open to all; a mount point left behind is made 0700 when it is taken.
TEST_F(DiskImageMounterTest, MountRootAndMountPointsLeftOpenAreMadePrivate)
{
    if (!requireRoot() || !requireTool(QStringLiteral("mkfs.ext4")))
        return;
    const QByteArray root = QFile::encodeName(DiskImageMounter::mountRoot());
    const QByteArray first = QFile::encodeName(DiskImageMounter::mountPointPath(1));
    // Creates the mount root too, as the parent. The modes are then set with chmod because those
    // mkpath gives depend on the umask.
    ASSERT_TRUE(QDir().mkpath(DiskImageMounter::mountPointPath(1)));
    ASSERT_EQ(::chmod(root.constData(), 0755), 0);
    ASSERT_EQ(::chmod(first.constData(), 0755), 0);
    const QString mountPoint = DiskImageMounter::attachAndMountImage(ext4Image());
    ASSERT_EQ(mountPoint, DiskImageMounter::mountPointPath(1));
    // The mask 07777 drops the file type and keeps the set-id and sticky bits, so equality with
    // 0700 rules those out as well.
    EXPECT_EQ(test::lstatOf(DiskImageMounter::mountRoot()).st_mode & 07777, 0700u);
    // While the mount is there, lstat on this path gives the mode of the ext4 root. The folder's
    // own mode can be read once the mount is gone.
    ASSERT_EQ(runTool(QStringLiteral("umount"), {mountPoint}), 0);
    EXPECT_EQ(test::lstatOf(mountPoint).st_mode & 07777, 0700u);
}

TEST_F(DiskImageMounterTest, ElevenMountPointsInUseRefuseAnotherMount)
{
    if (!requireRoot() || !requireTool(QStringLiteral("mkfs.ext4")))
        return;
    // Occupied folders are enough to use up all the numbers; nothing is mounted on them.
    for (int n = 1; n <= DiskImageMounter::kMountPointCount; ++n) {
        QDir().mkpath(DiskImageMounter::mountPointPath(n));
        // A folder with something in it is never taken over.
        write(DiskImageMounter::mountPointPath(n) + QStringLiteral("/busy"), "x");
    }
    QString reason;
    EXPECT_TRUE(DiskImageMounter::attachAndMountImage(ext4Image(), &reason).isEmpty());
    EXPECT_EQ(reason, QStringLiteral("More than 10 mounts exist already."));
    // A refused request must not leave a loop device attached to the image.
    EXPECT_TRUE(loopsOf(m_dir.filePath(QStringLiteral("disk.img"))).isEmpty());
}

TEST_F(DiskImageMounterTest, FatImageMountsReadWriteThroughFuseWhereTheKernelLacksTheType)
{
    if (!requireRoot() || !requireTool(QStringLiteral("mkfs.vfat")) ||
        !requireTool(QStringLiteral("mcopy")) || !requireTool(QStringLiteral("fusefat")))
        return;
    const QString image = m_dir.filePath(QStringLiteral("fat.img"));
    ASSERT_EQ(runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("4M"), image}), 0);
    ASSERT_EQ(runTool(QStringLiteral("mkfs.vfat"), {image}), 0);
    // mcopy writes into the image file directly, "::" being the root of the image given with -i.
    // The file is thus there before anything is mounted.
    ASSERT_EQ(runTool(QStringLiteral("mcopy"),
                      {QStringLiteral("-i"), image, m_source + QStringLiteral("/hello.txt"),
                       QStringLiteral("::hello.txt")}),
              0);
    QString reason;
    const QString mountPoint = DiskImageMounter::attachAndMountImage(image, &reason);
    ASSERT_FALSE(mountPoint.isEmpty()) << qPrintable(reason);
    MountTable::Entry entry;
    ASSERT_TRUE(MountTable::find(mountPoint, &entry));
    // A prefix, because the type of a FUSE mount can carry a suffix after "fuse".
    EXPECT_TRUE(entry.fileSystemType.startsWith(QLatin1String("fuse"))) << qPrintable(entry.fileSystemType);
    EXPECT_TRUE(entry.options.split(u',').contains(QStringLiteral("nosuid")));
    QByteArray listing;
    // mdir -b lists one full path per line, such as "::/hello.txt". The names seen through the
    // mount are brought to the same form, "hello.txt" becoming "::/HELLO.TXT". Both sides are put
    // in upper case because FAT readers may show the case of a short name differently.
    runTool(QStringLiteral("mdir"), {QStringLiteral("-b"), QStringLiteral("-i"), image, QStringLiteral("::")},
            &listing);
    QStringList shown = treeOf(mountPoint);
    for (QString &name : shown)
        name = QStringLiteral("::/") + name.toUpper();
    QStringList expected = QString::fromUtf8(listing).toUpper().split(u'\n', Qt::SkipEmptyParts);
    expected.sort();
    EXPECT_EQ(shown, expected);
    {
        // The name comes from the listing and not from "hello.txt", again because its case may
        // differ. With no file there value(0) is empty, the path is the folder itself and the open
        // fails. The block closes the file before the unmount further down, which an open file
        // would make fail.
        QFile file(mountPoint + u'/' + QDir(mountPoint).entryList(QDir::Files).value(0));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("hello\n"));
    }
    EXPECT_TRUE(DiskImageMounter::isDiskImage(mountPoint));
    EXPECT_EQ(DiskImageMounter::mountPointOfDiskImage(image), mountPoint);

    // A FAT image is mounted read-write (still without set-id files or devices): what is
    // written through the mount is in the image, as mtools read it after the unmount.
    EXPECT_FALSE(entry.options.split(u',').contains(QStringLiteral("ro"))) << qPrintable(entry.options);
    EXPECT_TRUE(entry.options.split(u',').contains(QStringLiteral("nodev"))) << qPrintable(entry.options);
    ASSERT_TRUE(QDir(mountPoint).mkdir(QStringLiteral("notes")));
    {
        // QFile buffers, so the 18 bytes counted below may reach the mount only when the file is
        // closed at the end of this block. That has to happen before the unmount.
        QFile written(mountPoint + QStringLiteral("/notes/written.txt"));
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        ASSERT_EQ(written.write("through the mount\n"), 18);
    }
    EXPECT_EQ(DiskImageMounter::unmountRemovableDriveWithResult(mountPoint),
              DiskImageMounter::UnmountResult::Unmounted);
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
    QByteArray after;
    runTool(QStringLiteral("mdir"),
            {QStringLiteral("-b"), QStringLiteral("-i"), image, QStringLiteral("::/notes")}, &after);
    EXPECT_EQ(QString::fromUtf8(after).trimmed().toUpper(), QStringLiteral("::/NOTES/WRITTEN.TXT"));
    QByteArray content;
    // mtype prints the file out of the image without a mount, so the content is checked by a
    // reader other than the one that wrote it. The lower case path finds the file because FAT
    // names compare without case.
    EXPECT_EQ(runTool(QStringLiteral("mtype"),
                      {QStringLiteral("-i"), image, QStringLiteral("::/notes/written.txt")}, &content),
              0);
    EXPECT_EQ(content, QByteArray("through the mount\n"));
}

TEST_F(DiskImageMounterTest, IsoImageMountsReadOnly)
{
    if (!requireRoot() || !requireTool(QStringLiteral("xorriso")) || !requireTool(QStringLiteral("fuseiso")))
        return;
    const QString image = m_dir.filePath(QStringLiteral("cd.iso"));
    // -R adds the Rock Ridge names. Without them "sub dir" and the lower case names would be
    // stored in the restricted ISO 9660 form and the tree would not equal the source.
    ASSERT_EQ(runTool(QStringLiteral("xorriso"),
                      {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-R"),
                       QStringLiteral("-quiet"), QStringLiteral("-o"), image, m_source}),
              0);
    QString reason;
    const QString mountPoint = DiskImageMounter::attachAndMountImage(image, &reason);
    ASSERT_FALSE(mountPoint.isEmpty()) << qPrintable(reason);
    EXPECT_EQ(treeOf(mountPoint), findTree(m_source));
    MountTable::Entry entry;
    ASSERT_TRUE(MountTable::find(mountPoint, &entry));
    EXPECT_TRUE(entry.options.split(u',').contains(QStringLiteral("ro"))) << qPrintable(entry.options);
    // Root is not stopped by permission bits, so a refused open for writing comes from the mount
    // being read-only.
    QFile file(mountPoint + QStringLiteral("/hello.txt"));
    EXPECT_FALSE(file.open(QIODevice::ReadWrite));
}

TEST_F(DiskImageMounterTest, PartitionedImageMountsItsFirstFileSystem)
{
    if (!requireRoot() || !requireTool(QStringLiteral("sfdisk")) || !requireTool(QStringLiteral("mkfs.ext4")))
        return;
    const QString image = m_dir.filePath(QStringLiteral("parted.img"));
    ASSERT_EQ(runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("12M"), image}), 0);
    // A first partition without a file system, then the ext4 one at 4 MiB.
    ASSERT_EQ(runTool(QStringLiteral("sfdisk"), {QStringLiteral("-q"), image}, nullptr,
                      "label: dos\nstart=2048, size=4096, type=83\nstart=8192, type=83\n"),
              0);
    // With 512-byte sectors the first partition covers 1 MiB to 3 MiB (2048 and 4096 sectors) and
    // stays empty. The second starts at 8192 * 512 = 4194304, the offset given here, and runs to
    // the end of the 12 MiB image. The file system is held to 7M so that it fits in those 8 MiB.
    // The offset lets mkfs write into the image without a loop device.
    ASSERT_EQ(runTool(QStringLiteral("mkfs.ext4"),
                      {QStringLiteral("-q"), QStringLiteral("-E"), QStringLiteral("offset=4194304"),
                       QStringLiteral("-d"), m_source, image, QStringLiteral("7M")}),
              0);
    QString reason;
    const QString mountPoint = DiskImageMounter::attachAndMountImage(image, &reason);
    ASSERT_FALSE(mountPoint.isEmpty()) << qPrintable(reason);
    EXPECT_EQ(treeOf(mountPoint), findTree(m_source));
    // The lookup goes by the image file, also when what is mounted is a partition inside it.
    EXPECT_EQ(DiskImageMounter::mountPointOfDiskImage(image), mountPoint);
}

TEST_F(DiskImageMounterTest, ImagesWithoutAKnownFileSystemFailWithAReasonAndLeaveNothing)
{
    if (!requireRoot())
        return;
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // Fixed bytes that look random, the same in every run, so a failure can be repeated. The int
    // is converted to unsigned, so the product wraps modulo 2^32 without undefined behaviour, and
    // the cast keeps the low 8 bits after the shift: i = 0 gives 0, i = 1 gives 0xBB.
    QByteArray random(1 << 20, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 2654435761u) >> 13);
    // Three ways to have no file system: content that matches none, no content at all, and zeros
    // under another file extension.
    const Case cases[] = {
        {"random.img", random}, {"empty.img", QByteArray()}, {"zeros.dmg", QByteArray(1 << 20, 0)}};
    for (const Case &c : cases) {
        const QString image = m_dir.filePath(QLatin1String(c.name));
        write(image, c.bytes);
        QString reason;
        EXPECT_TRUE(DiskImageMounter::attachAndMountImage(image, &reason).isEmpty()) << c.name;
        EXPECT_FALSE(reason.isEmpty()) << c.name;
        EXPECT_TRUE(loopsOf(image).isEmpty()) << c.name;
    }
    // A path that does not exist must also come back with a reason, not just an empty mount point.
    QString reason;
    EXPECT_TRUE(DiskImageMounter::attachAndMountImage(m_dir.filePath(QStringLiteral("missing.img")), &reason)
                    .isEmpty());
    EXPECT_FALSE(reason.isEmpty());
    // Holds whether the mount root was never created or was created and left empty, since treeOf
    // gives an empty list for both.
    EXPECT_TRUE(treeOf(DiskImageMounter::mountRoot()).isEmpty());
}

// HFS and HFS+: no kernel here has them and no FUSE program for them is in Debian main, nor
// is a tool that makes HFS+ (hfsprogs): classic HFS comes from hformat (hfsutils), the
// HFS+ volume header is written here, and blkid confirms what each one is.
TEST_F(DiskImageMounterTest, HfsImagesFailWithTheReasonAndLeaveNothing)
{
    // No root is asked for: the failure and its reason are expected for an ordinary user too.
    if (!requireTool(QStringLiteral("hformat")) || !requireTool(QStringLiteral("blkid")))
        return;
    const QString hfs = m_dir.filePath(QStringLiteral("classic.img"));
    ASSERT_EQ(runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("2M"), hfs}), 0);
    ASSERT_EQ(runTool(QStringLiteral("hformat"), {QStringLiteral("-l"), QStringLiteral("Zembo"), hfs}), 0);
    // The volume header: signature "H+", version 4, 4096-byte blocks, 256 of them.
    QByteArray header(1 << 20, '\0');
    // The header starts 1024 bytes into the volume. The explicit lengths are needed because the
    // data holds zero bytes, which would end a plain C string. Each replacement is as long as what
    // it replaces, so the image keeps its size.
    header.replace(1024, 4, QByteArray("H+\x00\x04", 4));
    // Big-endian values at offset 40 of the header: 0x00001000 is the block size, 0x00000100 the
    // block count. 256 * 4096 is 1 MiB, exactly the size of this image, so the header agrees with
    // the file.
    header.replace(1024 + 40, 8, QByteArray("\x00\x00\x10\x00\x00\x00\x01\x00", 8));
    const QString hfsPlus = m_dir.filePath(QStringLiteral("plus.img"));
    write(hfsPlus, header);
    const struct
    {
        QString image;
        const char *type;
    } cases[] = {{hfs, "hfs"}, {hfsPlus, "hfsplus"}};
    QByteArray kernelTypes;
    runTool(QStringLiteral("cat"), {QStringLiteral("/proc/filesystems")}, &kernelTypes);
    for (const auto &c : cases) {
        QByteArray type;
        // -p probes the image itself instead of using the blkid cache. If the type is not
        // recognised the test stops here, since the result below would then say nothing about HFS.
        runTool(QStringLiteral("blkid"),
                {QStringLiteral("-p"), QStringLiteral("-o"), QStringLiteral("value"), QStringLiteral("-s"),
                 QStringLiteral("TYPE"), c.image},
                &type);
        ASSERT_EQ(type.trimmed(), QByteArray(c.type));
        QString reason;
        EXPECT_TRUE(DiskImageMounter::attachAndMountImage(c.image, &reason).isEmpty()) << c.type;
        EXPECT_FALSE(reason.isEmpty()) << c.type;
        // The exact message is expected where the kernel does not list the type. On a kernel that
        // does list it, another step may fail, so a reason of any wording is enough. Splitting at
        // white space compares whole names: "hfsplus" in the list does not count as "hfs".
        if (!QString::fromLatin1(kernelTypes)
                 .split(QRegularExpression(QStringLiteral("\\s+")))
                 .contains(QLatin1String(c.type))) {
            EXPECT_EQ(reason, QStringLiteral("No program that reads %1 file systems is installed.")
                                  .arg(QLatin1String(c.type)));
        }
        EXPECT_TRUE(loopsOf(c.image).isEmpty()) << c.type;
        EXPECT_TRUE(DiskImageMounter::mountPointOfDiskImage(c.image).isEmpty()) << c.type;
    }
    EXPECT_TRUE(treeOf(DiskImageMounter::mountRoot()).isEmpty());
}

// Without privileges the FUSE program mounts the image file itself. As root this test runs
// itself again as "nobody", in a mount namespace of its own whose /dev/fuse is open to every
// user as desktop systems have it (here it is root's alone); the host's is left as it is.
TEST_F(DiskImageMounterTest, UnprivilegedExt4ImageMountsThroughFuse2fs)
{
    // Passed to the second run as its filter and looked for in its output, so it must stay equal
    // to the name of this test.
    const QString name = QStringLiteral("DiskImageMounterTest.UnprivilegedExt4ImageMountsThroughFuse2fs");
    // The second run has user id 65534, so it passes over this branch and does the real work
    // below; the test cannot start itself without end.
    if (::geteuid() == 0) {
        for (const char *tool : {"unshare", "setpriv", "mknod", "mkfs.ext4", "fuse2fs", "fusermount3"}) {
            if (!requireTool(QLatin1String(tool)))
                return;
        }
        // A copy of this program where "nobody" may run it.
        QTemporaryDir copyDir;
        ASSERT_TRUE(copyDir.isValid());
        // QTemporaryDir makes its folder 0700, which "nobody" could not enter.
        ASSERT_EQ(::chmod(QFile::encodeName(copyDir.path()).constData(), 0755), 0);
        const QString program = copyDir.filePath(QStringLiteral("tests"));
        ASSERT_TRUE(QFile::copy(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(), program));
        ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0755), 0);
        // The tmpfs goes with the namespace; its mount point, made beside the copy, with the copy.
        const QString script = QStringLiteral(
            "d=$(mktemp -d -p \"$1\") && shift && mount -t tmpfs tmpfs \"$d\" && "
            "mknod -m 0666 \"$d/fuse\" c $((0x$(stat -c %t /dev/fuse))) $((0x$(stat -c %T /dev/fuse))) && "
            "mount --bind \"$d/fuse\" /dev/fuse && "
            "exec setpriv --reuid=65534 --regid=65534 --clear-groups -- env TMPDIR=/tmp HOME=/tmp \"$@\"");
        // In the script $1 is the copy's folder, and after the shift "$@" is the program with its
        // filter. stat prints the device numbers in hexadecimal, hence the 0x before each. The
        // mounts and mknod need root, so setpriv comes last. With exec, the exit status seen here
        // is that of the test program. TMPDIR points to /tmp because an inherited folder might be
        // closed to "nobody".
        QByteArray output, errors;
        // The "sh" after the script becomes $0, which makes copyDir.path() $1. Private propagation
        // keeps the bind mount over /dev/fuse from reaching the host's namespace.
        const int status =
            runTool(QStringLiteral("unshare"),
                    {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                     QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                     QStringLiteral("sh"), copyDir.path(), program, QStringLiteral("--gtest_filter=") + name},
                    &output, {}, &errors);
        EXPECT_EQ(status, 0) << output.constData() << errors.constData();
        // An exit status of 0 is not enough: a filter that matches no test and a skipped test both
        // end that way. The OK line shows that the test was run and passed.
        EXPECT_TRUE(output.contains(("[       OK ] " + name).toUtf8())) << output.constData();
        return;
    }
    if (!requireTool(QStringLiteral("mkfs.ext4")) || !requireTool(QStringLiteral("fuse2fs")))
        return;
    // access checks the real user id, which setpriv has changed together with the effective one.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        if (test::inCI())
            ADD_FAILURE() << "/dev/fuse is not open to this user";
        else
            GTEST_SKIP() << "/dev/fuse is not open to this user";
        // GTEST_SKIP returns by itself; this return is for the CI branch, where ADD_FAILURE lets
        // the function go on.
        return;
    }
    const QString image = ext4Image();
    QString reason;
    const QString mountPoint = DiskImageMounter::attachAndMountImage(image, &reason);
    ASSERT_FALSE(mountPoint.isEmpty()) << qPrintable(reason);
    MountTable::Entry entry;
    ASSERT_TRUE(MountTable::find(mountPoint, &entry));
    EXPECT_TRUE(entry.fileSystemType.startsWith(QLatin1String("fuse"))) << qPrintable(entry.fileSystemType);
    const QStringList options = entry.options.split(u',');
    for (const char *option : {"nosuid", "nodev"})
        EXPECT_TRUE(options.contains(QLatin1String(option))) << qPrintable(entry.options);
    EXPECT_EQ(treeOf(mountPoint), findTree(m_source));
    EXPECT_EQ(DiskImageMounter::mountPointOfDiskImage(image), mountPoint);
    // As with the kernel mount, asking again gives the existing mount. Here the image must be
    // recognised without a loop device to identify it.
    EXPECT_EQ(DiskImageMounter::attachAndMountImage(image), mountPoint);
    EXPECT_TRUE(DiskImageMounter::isDiskImage(mountPoint));
    EXPECT_EQ(DiskImageMounter::unmountRemovableDriveWithResult(mountPoint),
              DiskImageMounter::UnmountResult::Unmounted);
    // Checked apart from the folder below: the entry must have left the mount table, and the empty
    // folder must then have been removed.
    EXPECT_FALSE(MountTable::find(mountPoint));
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
}

TEST_F(DiskImageMounterTest, UnmountAsksOnlyForMountPointsBelowTheMountRootAndTellsTheOutcome)
{
    if (!requireRoot() || !requireTool(QStringLiteral("mkfs.ext4")))
        return;
    // Collects the alerts of the whole test, so the counts below add up: none, then one for the
    // failure, then two with the success.
    ScriptedAlertPresenter alerts;
    // A folder below the root that nothing is mounted on, and a mount point elsewhere.
    QDir().mkpath(DiskImageMounter::mountPointPath(3));
    // unmountRemovableDrive tells the user the outcome in an alert,
    // unmountRemovableDriveWithResult returns it. With nothing mounted there is no outcome to
    // tell, so no alert may appear.
    DiskImageMounter::unmountRemovableDrive(DiskImageMounter::mountPointPath(3));
    // /proc is a real mount point but not below the mount root, so it is answered as NotMountPoint
    // and left mounted, which the check of /proc/self shows.
    EXPECT_EQ(DiskImageMounter::unmountRemovableDriveWithResult(QStringLiteral("/proc")),
              DiskImageMounter::UnmountResult::NotMountPoint);
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/self")));
    EXPECT_TRUE(alerts.presented().isEmpty());

    const QString mountPoint = DiskImageMounter::attachAndMountImage(ext4Image());
    ASSERT_FALSE(mountPoint.isEmpty());
    // Busy: a file open on it keeps it mounted, and the user is told.
    {
        QFile open(mountPoint + QStringLiteral("/hello.txt"));
        ASSERT_TRUE(open.open(QIODevice::ReadOnly));
        DiskImageMounter::unmountRemovableDrive(mountPoint);
        ASSERT_EQ(alerts.presented().size(), 1);
        EXPECT_EQ(alerts.presented().at(0).title, QStringLiteral("Error"));
        EXPECT_EQ(alerts.presented().at(0).message, QStringLiteral("Unmounting %1 failed.").arg(mountPoint));
        // A failed unmount leaves the mount fully in place; it is not detached to vanish later
        // when the file is closed.
        EXPECT_TRUE(DiskImageMounter::isMountPoint(mountPoint));
    }
    // The block above has closed the file, so the same call now succeeds.
    DiskImageMounter::unmountRemovableDrive(mountPoint);
    ASSERT_EQ(alerts.presented().size(), 2);
    EXPECT_TRUE(alerts.presented().at(1).title.isEmpty());
    EXPECT_EQ(alerts.presented().at(1).message, QStringLiteral("Successfully unmounted %1.").arg(mountPoint));
    EXPECT_EQ(alerts.presented().at(1).cancelButtonTitle, QStringLiteral("Close"));
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
}

// At its end a program lets go of its own mounts only: another program's mount below the same
// root (a second instance, here the mount tool) stays.
TEST_F(DiskImageMounterTest, EndingLeavesAnotherProgramsMountBelowTheRoot)
{
    if (!requireRoot() || !requireTool(QStringLiteral("mkfs.ext4")))
        return;
    const QString ours = DiskImageMounter::attachAndMountImage(ext4Image(QStringLiteral("a.img")));
    ASSERT_FALSE(ours.isEmpty());
    const QString other = DiskImageMounter::mountRoot() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_EQ(runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop,ro"),
                                                ext4Image(QStringLiteral("b.img")), other}),
              0);
    // unmountRemovableDrives leaves this mount alone, so TearDown would too, and m_dir could not
    // be removed. The guard is set once the mount exists and runs before TearDown on every way out
    // of the test. With -d the loop device is released as well.
    const auto cleanUp = qScopeGuard([&] {
        runTool(QStringLiteral("umount"), {QStringLiteral("-d"), other});
    });
    DiskImageMounter::unmountRemovableDrives();
    EXPECT_FALSE(DiskImageMounter::isMountPoint(ours));
    EXPECT_TRUE(DiskImageMounter::isMountPoint(other));
}

TEST_F(DiskImageMounterTest, UnmountingEverythingLeavesNoMountBelowTheRoot)
{
    if (!requireRoot() || !requireTool(QStringLiteral("mkfs.ext4")))
        return;
    const QString a = DiskImageMounter::attachAndMountImage(ext4Image(QStringLiteral("a.img")));
    const QString b = DiskImageMounter::attachAndMountImage(ext4Image(QStringLiteral("b.img")));
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    // Two images mounted at the same time must not share a mount point.
    EXPECT_NE(a, b);
    DiskImageMounter::unmountRemovableDrives();
    // mountPoints may list mounts from elsewhere on the system, so only an entry below the mount
    // root counts as left over.
    for (const auto &[mountPoint, device] : DiskImageMounter::mountPoints())
        EXPECT_FALSE(DiskImageMounter::isBelowMountRoot(mountPoint)) << qPrintable(mountPoint);
    EXPECT_TRUE(treeOf(DiskImageMounter::mountRoot()).isEmpty());
    EXPECT_TRUE(loopsOf(m_dir.filePath(QStringLiteral("a.img"))).isEmpty());
}

// Compares paths without mounting anything, so it needs neither root nor these folders. It does
// not use the fixture and so has no TearDown: it must reset the root itself. The checks are
// EXPECT, so a failed one does not skip that reset.
TEST(DiskImageMounterPaths, MountRootComparesWholeComponents)
{
    DiskImageMounter::setMountRoot(QStringLiteral("/run/zembo-test/mnt"));
    EXPECT_TRUE(DiskImageMounter::isBelowMountRoot(QStringLiteral("/run/zembo-test/mnt/mount1")));
    EXPECT_TRUE(DiskImageMounter::isBelowMountRoot(QStringLiteral("/run/zembo-test/mnt/mount1/")));
    // The root is not below itself.
    EXPECT_FALSE(DiskImageMounter::isBelowMountRoot(QStringLiteral("/run/zembo-test/mnt")));
    // "/run/zembo-test/mnt2" starts with the same text as the root, so a bare prefix comparison
    // would wrongly accept it.
    EXPECT_FALSE(DiskImageMounter::isBelowMountRoot(QStringLiteral("/run/zembo-test/mnt2/mount1")));
    // Resolved, this path is /run/zembo-test/mnt2/x and lies outside; comparing components without
    // resolving ".." would accept it.
    EXPECT_FALSE(DiskImageMounter::isBelowMountRoot(QStringLiteral("/run/zembo-test/mnt/../mnt2/x")));
    DiskImageMounter::setMountRoot({});
    EXPECT_EQ(DiskImageMounter::mountPointPath(4), StandardFolders::mountPointPath(4));
}

} // namespace
} // namespace zembo
