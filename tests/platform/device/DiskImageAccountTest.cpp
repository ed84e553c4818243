// Mounting a disk image of an account's folder as root for that account: with the account's
// rights, also while a process of the account keeps exchanging the folder that holds the image
// (or the image itself) with a link to root's image of the same name in a folder only root
// may enter.
#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include "platform/device/DiskImageMounter.h"
#include "platform/device/MountTable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString loopsOf(const QString &image)
{
    QByteArray out;
    runTool(QStringLiteral("losetup"), {QStringLiteral("-j"), image}, &out);
    return QString::fromUtf8(out).trimmed();
}

// What a stopped racer may leave exchanged is put back: the link at name goes back to "bait".
void settle(const QString &folder, const char *name)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0) << folder.toStdString();
    struct stat st
    {
    };
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        EXPECT_EQ(::renameat2(dir, name, dir, "bait", RENAME_EXCHANGE), 0);
    }
    ::close(dir);
}

// Whether a process of the account (its own ids, not this one's) can read the file.
bool accountReads(const ScratchUser &account, const QString &path)
{
    return runTool(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=%1").arg(account.uid),
                    QStringLiteral("--regid=%1").arg(account.gid), QStringLiteral("--clear-groups"),
                    QStringLiteral("--"), QStringLiteral("cat"), path}) == 0;
}

class DiskImageForAccount : public ScratchUserTest
{
protected:
    void SetUp() override
    {
        ScratchUserTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char *tool : {"mkfs.ext4", "losetup", "setpriv", "truncate"}) {
            if (!requireTool(QLatin1String(tool)))
                return;
        }
        ASSERT_TRUE(m_mounts.isValid());
        DiskImageMounter::setMountRoot(m_mounts.filePath(QStringLiteral("mnt")));
        m_ready = true;
    }

    void TearDown() override
    {
        DiskImageMounter::unmountRemovableDrives();
        DiskImageMounter::setMountRoot({});
        ScratchUserTest::TearDown();
    }

    // An ext4 image holding owner.txt with the text.
    void makeImage(const QString &image, const QByteArray &text)
    {
        QTemporaryDir source;
        ASSERT_TRUE(source.isValid());
        QFile owner(source.filePath(QStringLiteral("owner.txt")));
        ASSERT_TRUE(owner.open(QIODevice::WriteOnly));
        owner.write(text);
        owner.close();
        ASSERT_EQ(runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), image}),
                  0);
        ASSERT_EQ(runTool(QStringLiteral("mkfs.ext4"),
                          {QStringLiteral("-q"), QStringLiteral("-d"), source.path(), image}),
                  0);
    }

    QTemporaryDir m_mounts;
    bool m_ready = false;
};

// The image was opened by its resolved path as root: root's 0600 image reached through the
// account's link was mounted (and a mount of root's image was answered as the account's
// image's), at a mount point any account could enter. Now the image is opened with the
// account's rights, root's image is never bound to a loop device for the account's path, and
// what is mounted is reached by no process of the account.
TEST_F(DiskImageForAccount, TheAccountsLinksNeverMountRootsImage)
{
    if (!m_ready)
        return;
    const QString rootImage = rootOnly.path() + QStringLiteral("/disk.img");
    makeImage(rootImage, "root only\n");
    ASSERT_EQ(::chmod(QFile::encodeName(rootImage).constData(), 0600), 0);
    const QString images = userFolder(QStringLiteral("images"));
    const QString box = userFolder(QStringLiteral("images/box"));
    const QString image = box + QStringLiteral("/disk.img");
    makeImage(image, "the account's\n");
    ASSERT_EQ(::chown(QFile::encodeName(image).constData(), account->uid, account->gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(image).constData(), 0600), 0);
    const struct stat rootBefore = lstatOf(rootImage);

    // Root's own image, mounted by root from its own folder: the account's path must never be
    // answered with this mount.
    QString reason;
    const QString rootsMount = DiskImageMounter::attachAndMountImage(rootImage, &reason);
    ASSERT_FALSE(rootsMount.isEmpty()) << qPrintable(reason);
    EXPECT_EQ(fileBytes(rootsMount + QStringLiteral("/owner.txt")), QByteArray("root only\n"));
    // The witness that the account's process can read what it may: its own image.
    EXPECT_TRUE(accountReads(*account, image));
    EXPECT_FALSE(accountReads(*account, rootsMount + QStringLiteral("/owner.txt")));
    const struct stat mountRoot = lstatOf(DiskImageMounter::mountRoot());
    EXPECT_EQ(mountRoot.st_mode & 07777, 0700u);
    EXPECT_EQ(mountRoot.st_uid, 0u);

    struct Case
    {
        const char *name;
        QString folder;
        const char *exchanged;
        QString target;
    };
    const Case cases[] = {
        {"the folder holding the image", images, "box", rootOnly.path()},
        {"the image itself", box, "disk.img", rootImage},
    };
    for (const Case &c : cases) {
        for (const bool racing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (racing ? ", racing" : ", control"));
            const int runs = racing ? 60 : 3;
            long exchanges = 0;
            int mounted = 0;
            for (int run = 0; run < runs; ++run) {
                QString mountPoint;
                QString shown;
                {
                    std::optional<LinkRacer> racer;
                    if (racing) {
                        racer.emplace(*account, QFile::encodeName(c.folder), c.exchanged,
                                      QFile::encodeName(c.target));
                        ASSERT_TRUE(racer->isRunning());
                    }
                    mountPoint = DiskImageMounter::attachAndMountImage(image);
                    shown = DiskImageMounter::mountPointOfDiskImage(image);
                    if (racer)
                        exchanges += racer->exchanges();
                }
                settle(c.folder, c.exchanged);
                EXPECT_NE(mountPoint.toStdString(), rootsMount.toStdString()) << "run " << run;
                EXPECT_NE(shown.toStdString(), rootsMount.toStdString()) << "run " << run;
                // Root's image is bound once: for root's own mount.
                EXPECT_EQ(loopsOf(rootImage).count(u'\n'), 0) << "run " << run;
                if (mountPoint.isEmpty())
                    continue;
                ++mounted;
                EXPECT_EQ(fileBytes(mountPoint + QStringLiteral("/owner.txt")), QByteArray("the account's\n"))
                    << "run " << run;
                EXPECT_FALSE(accountReads(*account, mountPoint + QStringLiteral("/owner.txt")))
                    << "run " << run;
                EXPECT_EQ(DiskImageMounter::unmountRemovableDriveWithResult(mountPoint),
                          DiskImageMounter::UnmountResult::Unmounted)
                    << "run " << run;
            }
            if (racing) {
                // The race ran, and mounts happened meanwhile.
                EXPECT_GT(exchanges, 0);
                EXPECT_GT(mounted, 0);
            } else {
                EXPECT_EQ(mounted, runs);
            }
        }
    }
    const struct stat rootAfter = lstatOf(rootImage);
    EXPECT_EQ(rootAfter.st_mode, rootBefore.st_mode);
    EXPECT_EQ(rootAfter.st_uid, 0u);
    EXPECT_EQ(rootAfter.st_size, rootBefore.st_size);
    EXPECT_EQ(rootAfter.st_mtim.tv_nsec, rootBefore.st_mtim.tv_nsec);
    EXPECT_EQ(rootAfter.st_mtim.tv_sec, rootBefore.st_mtim.tv_sec);
    EXPECT_EQ(fileBytes(rootsMount + QStringLiteral("/owner.txt")), QByteArray("root only\n"));
}

// A FAT image is mounted read-write, and was opened again for writing as root: a root image
// the account may only read, in the account's folder, was written through the mount. Now it
// is opened for writing with the account's rights, and is mounted read-only when the account
// may not write it; the account's own image is still mounted read-write.
TEST_F(DiskImageForAccount, AFatImageIsWrittenOnlyWhereTheAccountMayWriteIt)
{
    if (!m_ready)
        return;
    for (const char *tool : {"mkfs.vfat", "fusefat", "sha256sum"}) {
        if (!requireTool(QLatin1String(tool)))
            return;
    }
    const QString folder = userFolder(QStringLiteral("fat"));
    struct Case
    {
        const char *name;
        bool accounts;
    };
    const Case cases[] = {{"the account's image", true}, {"root's image the account may read", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString image = folder + QStringLiteral("/%1.img").arg(c.accounts ? "theirs" : "roots");
        ASSERT_EQ(runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("4M"), image}),
                  0);
        ASSERT_EQ(runTool(QStringLiteral("mkfs.vfat"), {image}), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(image).constData(), 0644), 0);
        if (c.accounts) {
            ASSERT_EQ(::chown(QFile::encodeName(image).constData(), account->uid, account->gid), 0);
        }
        QByteArray before;
        ASSERT_EQ(runTool(QStringLiteral("sha256sum"), {image}, &before), 0);
        QString reason;
        const QString mountPoint = DiskImageMounter::attachAndMountImage(image, &reason);
        ASSERT_FALSE(mountPoint.isEmpty()) << qPrintable(reason);
        MountTable::Entry entry;
        ASSERT_TRUE(MountTable::find(mountPoint, &entry));
        const QStringList options = entry.options.split(u',');
        EXPECT_EQ(options.contains(QStringLiteral("ro")), !c.accounts) << qPrintable(entry.options);
        for (const char *option : {"nosuid", "nodev"})
            EXPECT_TRUE(options.contains(QLatin1String(option))) << qPrintable(entry.options);
        EXPECT_EQ(QDir(mountPoint).mkdir(QStringLiteral("notes")), c.accounts);
        EXPECT_EQ(DiskImageMounter::unmountRemovableDriveWithResult(mountPoint),
                  DiskImageMounter::UnmountResult::Unmounted);
        QByteArray after;
        ASSERT_EQ(runTool(QStringLiteral("sha256sum"), {image}, &after), 0);
        // The witness that writing reached the account's image; root's stays as it was.
        EXPECT_EQ(after == before, !c.accounts);
    }
}

} // namespace
} // namespace zembo::test
