// The "diskimagemounter" viewer row: a tapped image is mounted on a worker and the mount
// point offered; the attributes screen and termination reach the mounter.
#include "app/drives/DriveRegistration.h"
#include "app/AppComponents.h"
#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/device/DiskImageMounter.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zembo {
namespace {

// Runs the disk image row with a recording host in place of the browser and scripted alerts in
// place of the user. The fixture points the mounter at a folder inside a temporary directory and
// registers the row; its open() calls the row's factory, then waits in the event loop for the
// alert that reports the outcome. Tests compare that alert with what the host recorded. The
// closing test calls the mount directly, because it expects no alert to wait for.
class RecordingHost : public QWidget, public ViewerHost
{
public:
    void fileUpdated(const QString &) override {}
    void filesDeleted() override {}
    void directoryUpdated() override {}
    void filesExtracted() override {}
    QPProgressHUD *viewerOverlay() override
    {
        // Made on first request and owned by this widget, so a null hud means that nobody asked
        // for the overlay.
        if (!hud)
            hud = new QPProgressHUD(this);
        return hud;
    }
    void goToDirectoryURLAnimated(const QUrl &url, bool) override { shownFolders << url; }
    void deselectViewedRow(bool) override { ++deselections; }
    void movieStateChangedAction(int) override {}
    void movieFinishedAction(const QString &) override {}

    QPProgressHUD *hud = nullptr;
    QList<QUrl> shownFolders;
    int deselections = 0;
};

class DriveRegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        DiskImageMounter::setMountRoot(m_dir.filePath(QStringLiteral("mnt")));
        DriveRegistration::registerDrives();
    }
    void TearDown() override
    {
        // The temporary directory is deleted with the fixture, after TearDown, so mounts below it
        // have to be gone by then.
        DiskImageMounter::unmountRemovableDrives();
        DiskImageMounter::setMountRoot({});
    }

    // Opens the image through the registered row and waits for its alert.
    AlertRequest open(const QString &image, RecordingHost &host, ScriptedAlertPresenter &alerts)
    {
        const ViewerRegistration *row = ViewerScreenRegistry::shared().registrationForViewerID(
            QStringLiteral("eu.brumvek.zembo.diskimagemounter"));
        EXPECT_TRUE(row && row->acts);
        // ASSERT macros can't be used in a function that returns a value, so the failed
        // expectation needs its own exit before row is dereferenced.
        if (!row)
            return {};
        // wait() succeeds only for a signal emitted while it runs, so an alert presented inside
        // factory() would fail the test.
        QSignalSpy presented(&alerts, &ScriptedAlertPresenter::alertPresented);
        ViewerRequest request;
        request.path = image;
        request.host = &host;
        EXPECT_FALSE(row->factory(request).has_value());
        EXPECT_TRUE(host.hud && host.hud->detailsLabelText() == QStringLiteral("Mounting..."));
        EXPECT_TRUE(presented.wait(test::kGuardMs));
        // If no alert came, the index is -1 and value() gives a default AlertRequest instead of
        // reading out of bounds.
        return alerts.presented().value(alerts.presented().size() - 1);
    }

    QTemporaryDir m_dir;
};

TEST_F(DriveRegistrationTest, TappedImageIsMountedAndDisplayOpensItsMountPoint)
{
    // Without root the test ends early and counts as passed, except in CI, where it fails.
    if (::geteuid() != 0) {
        if (test::inCI())
            ADD_FAILURE() << "mounting needs root";
        return;
    }
    if (!test::requireTool(QStringLiteral("mkfs.ext4")))
        return;
    const QString source = m_dir.filePath(QStringLiteral("content"));
    QDir().mkpath(source);
    // The temporary QFile closes at the end of the statement and leaves an empty file; only its
    // name is checked later.
    QFile(source + QStringLiteral("/a.txt")).open(QIODevice::WriteOnly);
    const QString image = m_dir.filePath(QStringLiteral("disk.img"));
    ASSERT_EQ(test::runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), image}),
              0);
    // -d copies the source folder into the new file system, so a.txt is in the image before any
    // mount.
    ASSERT_EQ(test::runTool(QStringLiteral("mkfs.ext4"),
                            {QStringLiteral("-q"), QStringLiteral("-d"), source, image}),
              0);

    ScriptedAlertPresenter alerts;
    // Scripted before the alert exists; index 1 is "Display", the second of the two titles checked
    // below.
    alerts.answer(DriveRegistration::kMountedAlertTag, 1);
    RecordingHost host;
    QSignalSpy answered(&alerts, &ScriptedAlertPresenter::alertAnswered);
    const AlertRequest alert = open(image, host, alerts);
    const QString mountPoint = DiskImageMounter::mountPointPath(1);
    EXPECT_EQ(alert.tag, DriveRegistration::kMountedAlertTag);
    EXPECT_EQ(alert.message, QStringLiteral("Disk image successfully mounted at %1.").arg(mountPoint));
    EXPECT_EQ(alert.buttonTitles(), (QStringList{QStringLiteral("Close"), QStringLiteral("Display")}));
    // The answer may already have come during open(), and wait() would miss it, so the count is
    // tested first.
    ASSERT_TRUE(answered.count() > 0 || answered.wait(test::kGuardMs));
    EXPECT_EQ(host.shownFolders, QList<QUrl>{QUrl::fromLocalFile(mountPoint + u'/')});
    EXPECT_TRUE(QFileInfo::exists(mountPoint + QStringLiteral("/a.txt")));
    EXPECT_FALSE(host.hud->isVisible());

    // The termination hook and the attributes screen's service reach the same mounts.
    ASSERT_TRUE(AppComponents::shared().unmountRemovableDrives);
    AppComponents::shared().unmountRemovableDrives();
    EXPECT_FALSE(DiskImageMounter::isMountPoint(mountPoint));
}

TEST_F(DriveRegistrationTest, ImageWithoutFileSystemGivesTheErrorAlertWithItsReason)
{
    const QString image = m_dir.filePath(QStringLiteral("zeros.img"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 65536 zero bytes hold no file system, so the mount is expected to fail with or without root.
    file.write(QByteArray(1 << 16, '\0'));
    file.close();
    ScriptedAlertPresenter alerts;
    alerts.answer(0, 0);
    RecordingHost host;
    const AlertRequest alert = open(image, host, alerts);
    EXPECT_EQ(alert.title, QStringLiteral("Error"));
    EXPECT_TRUE(alert.message.startsWith(QStringLiteral("Disk image could not be mounted.\n")))
        << qPrintable(alert.message);
    // The reason's wording is left open; the message must only be longer than its fixed first
    // line.
    EXPECT_GT(alert.message.size(), QStringLiteral("Disk image could not be mounted.\n").size());
    EXPECT_EQ(host.deselections, 1);
    EXPECT_TRUE(host.shownFolders.isEmpty());
}

TEST_F(DriveRegistrationTest, BrowserClosedDuringTheMountGetsNoAlert)
{
    const QString image = m_dir.filePath(QStringLiteral("zeros.img"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1 << 16, '\0'));
    file.close();
    ScriptedAlertPresenter alerts;
    // On the heap, so that it can be destroyed while the mount may still be running.
    auto *host = new RecordingHost;
    DriveRegistration::mountDiskImageInBackground(image, host);
    delete host;
    // The order matters: once the worker is done, processEvents() delivers what it queued for this
    // thread. Only then does an empty alert list prove anything.
    backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts.presented().isEmpty());
}

} // namespace
} // namespace zembo
