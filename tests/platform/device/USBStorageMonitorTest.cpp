// The USB watcher against a udev test bed: the program runs under umockdev-wrapper, which
// shows it a sysfs tree and uevents made here instead of the machine's.
// glib names a member "signals", which Qt defines as a keyword: it comes first.
#include <umockdev.h>

#include "../../support/Guard.h" // this program does not have tests/ on its include path
#include "platform/device/USBStorageMonitor.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace zembo {
namespace {

// Mounts recorded instead of made, and a mount table the test fills.
struct FakeSystem
{
    std::mutex mutex;
    QStringList mounted; // "name type"
    QList<MountTable::Entry> table;

    USBStorageMonitor::Options options(int waitMilliseconds)
    {
        USBStorageMonitor::Options o;
        o.automounterWaitMilliseconds = waitMilliseconds;
        o.pollMilliseconds = 20;
        o.mountDevice = [this](const QString &name, const QString &type) {
            std::lock_guard lock(mutex);
            mounted << name + u' ' + type;
            return QStringLiteral("/fake/") + name;
        };
        o.mountTable = [this] {
            std::lock_guard lock(mutex);
            return table;
        };
        return o;
    }
    QStringList mounts()
    {
        std::lock_guard lock(mutex);
        return mounted;
    }
};

class USBStorageMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("umockdev-preload")))
            << "run under umockdev-wrapper";
        m_bed = umockdev_testbed_new();
    }
    void TearDown() override
    {
        if (m_bed)
            g_object_unref(m_bed);
    }

    // A USB device with one interface; answers the interface's sysfs path.
    QByteArray usbDevice(const char *name, const char *deviceClass, const char *interfaceClass,
                         const char *interfaceSubClass, QByteArray *devicePath = nullptr)
    {
        // A device of its own class says mass storage with subclass 06 (SCSI).
        const char *deviceSubClass = qstrcmp(deviceClass, "08") == 0 ? "06" : "00";
        gchar *device =
            umockdev_testbed_add_device(m_bed, "usb", name, nullptr, "bDeviceClass", deviceClass,
                                        "bDeviceSubClass", deviceSubClass, "busnum", "1", "devpath", "2.3",
                                        "product", "Test Stick", nullptr, "DEVTYPE", "usb_device", nullptr);
        const QByteArray interfaceName = QByteArray(name) + ":1.0";
        gchar *interface = umockdev_testbed_add_device(
            m_bed, "usb", interfaceName.constData(), device, "bInterfaceClass", interfaceClass,
            "bInterfaceSubClass", interfaceSubClass, nullptr, "DEVTYPE", "usb_interface", nullptr);
        if (devicePath)
            *devicePath = device;
        const QByteArray answer(interface);
        g_free(device);
        g_free(interface);
        return answer;
    }

    QByteArray blockDevice(const QByteArray &parent, const char *name, const char *type)
    {
        const QByteArray node = QByteArray("/dev/") + name;
        gchar *path = type ? umockdev_testbed_add_device(m_bed, "block", name, parent.constData(), "size",
                                                         "2048", nullptr, "DEVNAME", node.constData(),
                                                         "DEVTYPE", "partition", "ID_FS_TYPE", type, nullptr)
                           : umockdev_testbed_add_device(m_bed, "block", name, parent.constData(), "size",
                                                         "2048", nullptr, "DEVNAME", node.constData(),
                                                         "DEVTYPE", "disk", nullptr);
        const QByteArray answer(path);
        g_free(path);
        return answer;
    }

    UMockdevTestbed *m_bed = nullptr;
};

TEST_F(USBStorageMonitorTest, MassStorageDrivesAreMountedAfterTheWaitAndOtherDevicesNever)
{
    FakeSystem fake;
    // Present before the start: found by the enumeration. Class 0, the interface decides.
    const QByteArray stick = usbDevice("1-2", "00", "08", "06");
    blockDevice(stick, "sdb", nullptr);
    blockDevice(stick, "sdb1", "vfat");

    // The main thread keeps answering while the workers wait (a wait on the main thread would
    // hold it for the automounter's whole wait): a worker reads the mount table only after
    // the main thread's timer has fired three times while a worker was busy.
    test::CountWait ticksWhileWaiting;
    USBStorageMonitor::Options options = fake.options(1000);
    options.mountTable = [&ticksWhileWaiting, table = options.mountTable] {
        ticksWhileWaiting.waitUntil(3);
        return table();
    };
    USBStorageMonitor monitor(options);
    QSignalSpy settled(&monitor, &USBStorageMonitor::blockDeviceSettled);
    ASSERT_TRUE(monitor.start());
    ASSERT_EQ(monitor.devices().size(), 1);
    EXPECT_EQ(monitor.devices().at(0).deviceName, QStringLiteral("Test Stick"));
    EXPECT_EQ(monitor.devices().at(0).locationID, 0x01230000u);

    // Arriving later: a device whose own class says mass storage, and a keyboard.
    const QByteArray disk = usbDevice("1-3", "08", "ff", "ff");
    const QByteArray diskBlock = blockDevice(disk, "sdc", "ext4");
    const QByteArray keyboard = usbDevice("1-4", "00", "03", "01");
    const QByteArray keyboardBlock = blockDevice(keyboard, "sdd", "vfat");
    umockdev_testbed_uevent(m_bed, diskBlock.constData(), "add");
    umockdev_testbed_uevent(m_bed, keyboardBlock.constData(), "add");

    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (settled.count() < 2 && monitor.busyWorkers() > 0)
            ticksWhileWaiting.add();
    });
    probe.start(5);
    while (settled.count() < 2 && settled.wait(test::kGuardMs)) {
    }
    probe.stop();
    ASSERT_EQ(settled.count(), 2);
    EXPECT_GE(ticksWhileWaiting.count(), 3);
    QStringList mounts = fake.mounts();
    mounts.sort();
    EXPECT_EQ(mounts, (QStringList{QStringLiteral("sdb1 vfat"), QStringLiteral("sdc ext4")}));
    EXPECT_EQ(monitor.devices().size(), 2);
    // A worker reports its drive just before it ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.busyWorkers() == 0; }, test::kGuardMs));
}

TEST_F(USBStorageMonitorTest, DriveMountedByTheAutomounterIsLeftAlone)
{
    FakeSystem fake;
    // The automounter's mount comes long before the wait would end, however busy the machine:
    // the wait is beyond the test's guard.
    USBStorageMonitor monitor(fake.options(2 * test::kGuardMs));
    QSignalSpy settled(&monitor, &USBStorageMonitor::blockDeviceSettled);
    ASSERT_TRUE(monitor.start());
    const QByteArray stick = usbDevice("2-1", "00", "08", "06");
    const QByteArray block = blockDevice(stick, "sde1", "vfat");
    umockdev_testbed_uevent(m_bed, block.constData(), "add");
    QTimer::singleShot(100, [&fake] {
        std::lock_guard lock(fake.mutex);
        fake.table.append(
            {QStringLiteral("/media/user/STICK"), QStringLiteral("/dev/sde1"), QStringLiteral("vfat"), {}});
    });
    ASSERT_TRUE(settled.wait(test::kGuardMs));
    EXPECT_EQ(settled.at(0).at(1).toString(), QStringLiteral("/media/user/STICK"));
    EXPECT_TRUE(fake.mounts().isEmpty());
}

TEST_F(USBStorageMonitorTest, RemovalFreesTheRecordAndStopJoinsWaitingWorkers)
{
    FakeSystem fake;
    QByteArray devicePath;
    const QByteArray stick = usbDevice("3-1", "00", "08", "06", &devicePath);
    blockDevice(stick, "sdf1", "ext4");
    // A day's wait for the automounter: only the watcher's end can end it within the test.
    auto monitor = std::make_unique<USBStorageMonitor>(fake.options(24 * 3600 * 1000));
    QSignalSpy removed(monitor.get(), &USBStorageMonitor::deviceRemoved);
    ASSERT_TRUE(monitor->start());
    ASSERT_EQ(monitor->devices().size(), 1);
    EXPECT_EQ(monitor->busyWorkers(), 1);

    umockdev_testbed_uevent(m_bed, devicePath.constData(), "remove");
    ASSERT_TRUE(removed.wait(test::kGuardMs));
    EXPECT_TRUE(monitor->devices().isEmpty());

    // A worker still waiting for the automounter ends with the watcher (the test's time limit
    // would end a wait for the day), without mounting.
    monitor.reset();
    EXPECT_TRUE(fake.mounts().isEmpty());
}

} // namespace
} // namespace zembo

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
