// A disk image handed to the running program: it asks, mounts the image, "Display" shows the
// image's files in the tab, and quitting unmounts it and lets its loop device go.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "core/store/StoreServices.h"
#include "platform/device/DiskImageMounter.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertView.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

// Tests that mount at the program's own mount root take this lock, so that a program
// quitting in one (which unmounts everything there) never meets another's mount.
class MountRootLock
{
public:
    MountRootLock()
    {
        ::mkdir("/run/zembo", 0755);
        m_fd = ::open("/run/zembo/.test-lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~MountRootLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MountRootLock(const MountRootLock &) = delete;
    MountRootLock &operator=(const MountRootLock &) = delete;

private:
    int m_fd = -1;
};

// Where a button of an alert over the phone window is: the alert is drawn here over a window
// of the same size.
QPoint alertButton(const AlertRequest &request, int index)
{
    return test::alertButtonOver(request, index, kPhoneWindow);
}

QString mountedImagePoint(const QString &image)
{
    return DiskImageMounter::mountPointOfDiskImage(image);
}

} // namespace

TEST(DrivesEndToEnd, ImageFromOutsideIsMountedShownAndUnmountedAtQuit)
{
    if (::geteuid() != 0) {
        if (test::inCI())
            ADD_FAILURE() << "mounting needs root";
        return;
    }
    for (const char *tool : {"Xvfb", "xdotool", "import", "mkfs.ext4", "losetup", "plistutil"})
        if (!requireTool(QLatin1String(tool)))
            return;
    const MountRootLock lock;
    test::ScratchHome home;
    const QString content = home.path() + "/content";
    ASSERT_TRUE(QDir().mkpath(content + "/Inside Folder"));
    for (const char *name : {"alpha.txt", "beta.txt", "gamma.txt"}) {
        QFile f(content + u'/' + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(name) + '\n');
    }
    const QString image = home.path() + "/Disk.img";
    ASSERT_EQ(test::runTool("truncate", {"-s", "8M", image}), 0);
    ASSERT_EQ(test::runTool("mkfs.ext4", {"-q", "-d", content, image}), 0);
    ASSERT_TRUE(test::writePreferences({}, {}));

    test::ProgramUnderX x;
    ASSERT_TRUE(x.hasServer());
    ASSERT_TRUE(x.start({"--idiom=phone", image})) << x.log().toStdString();
    // Handed over from outside: asked first.
    ASSERT_TRUE(x.waitForWindows(2)) << x.log().toStdString();
    AlertRequest question;
    question.message =
        QStringLiteral("\u201cDisk.img\u201d was handed over by another program. Open it with %1?")
            .arg(localizedString("Disk Image Mounter"));
    question.cancelButtonTitle = localizedString("Cancel");
    question.otherButtonTitles = {localizedString("Open")};
    EXPECT_TRUE(mountedImagePoint(image).isEmpty());
    x.tap(alertButton(question, 1));

    ASSERT_TRUE(test::eventually([&] { return !mountedImagePoint(image).isEmpty(); }))
        << x.log().toStdString();
    const QString mountPoint = mountedImagePoint(image);
    EXPECT_TRUE(DiskImageMounter::isBelowMountRoot(mountPoint));
    AlertRequest mounted;
    mounted.message = QStringLiteral("Disk image successfully mounted at %1.").arg(mountPoint);
    mounted.cancelButtonTitle = localizedString("Close");
    mounted.otherButtonTitles = {localizedString("Display")};
    ASSERT_TRUE(x.waitForWindows(2)) << x.log().toStdString();
    x.tap(alertButton(mounted, 1));

    // The tab now shows the image's files as a tab on the mount point draws them.
    AppServices::install();
    test::OffscreenReplica replica({mountPoint}, kPhoneWindow);
    QRect rows;
    ASSERT_TRUE(test::eventually([&] {
        replica.showTab(0);
        rows = replica.rowRect(0, "alpha.txt").united(replica.rowRect(0, "gamma.txt"));
        return rows.isValid();
    }));
    EXPECT_TRUE(test::eventually([&] {
        return test::differingShare(x.screenshot(), replica.picture(), rows) < 0.02;
    })) << x.log().toStdString();

    x.stop();
    StoreServices::shared() = StoreServices{};
    EXPECT_FALSE(DiskImageMounter::isMountPoint(mountPoint)) << x.log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
    QByteArray loops;
    test::runTool("losetup", {"-j", image}, &loops);
    EXPECT_TRUE(loops.trimmed().isEmpty()) << loops.constData();
}
