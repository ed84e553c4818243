/*
 * Watches udev for USB storage devices and sees to it that their file systems get mounted. Events
 * arrive through a socket notifier, handle() sorts them, and handleBlockAdded() records the device
 * and starts one worker thread per block device with a known file system. The worker gives an
 * automounter time to act, mounts the device itself if none did, and reports on the main thread.
 * The device records stay out of the workers' reach; m_stopping, guarded by m_mutex with m_wake,
 * tells them to quit.
 */
#include "platform/device/USBStorageMonitor.h"

#include "platform/device/DiskImageMounter.h"
#include "platform/device/FileSystemProbe.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <chrono>

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

namespace zembo {

namespace {

QString udevText(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// Reads a sysfs attribute written in hex, such as "08". -1 marks a missing or unreadable value,
// which keeps it apart from a real 0.
int hexAttribute(udev_device *device, const char *name)
{
    bool ok = false;
    const int value = udevText(udev_device_get_sysattr_value(device, name)).trimmed().toInt(&ok, 16);
    return ok ? value : -1;
}

quint32 locationOf(udev_device *usbDevice)
{
    bool ok = false;
    quint32 location =
        (udevText(udev_device_get_sysattr_value(usbDevice, "busnum")).trimmed().toUInt(&ok) & 0xff) << 24;
    // devpath "2.3": the ports from the root hub, one nibble each.
    const QStringList ports =
        udevText(udev_device_get_sysattr_value(usbDevice, "devpath")).trimmed().split(u'.');
    // Starts just below the bus byte and has room for six hops; deeper ones are dropped. Bus 2
    // with devpath "1.4.2" gives 0x02000000 + 0x100000 + 0x40000 + 0x2000 = 0x02142000.
    int shift = 20;
    for (const QString &port : ports) {
        if (shift < 0)
            break;
        location |= (port.toUInt() & 0xf) << shift;
        shift -= 4;
    }
    return location;
}

QString fileSystemTypeOf(udev_device *device, const QString &devNode)
{
    // udev has usually probed the device already; opening it is the fallback when the property is
    // absent. An empty answer means that no worker is started for the device.
    const QString type = udevText(udev_device_get_property_value(device, "ID_FS_TYPE"));
    if (!type.isEmpty())
        return type;
    const int fd = ::open(QFile::encodeName(devNode).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    const FileSystemProbe::Result probe = FileSystemProbe::probe(fd);
    ::close(fd);
    // A whole disk with partitions: each partition comes as its own device.
    return probe.offset == 0 && probe.size == 0 ? probe.type : QString();
}

int &startCount()
{
    static int count = 0;
    return count;
}

std::unique_ptr<USBStorageMonitor> &sharedMonitor()
{
    static std::unique_ptr<USBStorageMonitor> monitor;
    return monitor;
}

} // namespace

USBStorageMonitor::USBStorageMonitor(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    // Both functions can be replaced through the options. They are called on worker threads,
    // possibly several at once, so a replacement must allow that.
    if (!m_options.mountDevice) {
        m_options.mountDevice = [](const QString &name, const QString &type) {
            return DiskImageMounter::mountDeviceWithFormat(name, type, false);
        };
    }
    if (!m_options.mountTable)
        m_options.mountTable = &MountTable::entries;
}

USBStorageMonitor::USBStorageMonitor(QObject *parent) : USBStorageMonitor(Options{}, parent) {}

USBStorageMonitor::~USBStorageMonitor()
{
    stop();
}

bool USBStorageMonitor::start()
{
    // A non-null m_monitor marks the watcher as running, which makes a second start() harmless.
    if (m_monitor)
        return true;
    // An earlier stop() leaves this set, and new workers would give up at their first wait.
    m_stopping = false;
    m_udev = udev_new();
    if (m_udev)
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        ZLOG("USB watcher: udev is not available");
        // Releases whatever was set up before the failing step; stop() copes with null members.
        stop();
        return false;
    }
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &USBStorageMonitor::receive);

    // The drives present already.
    udev_enumerate *enumerate = udev_enumerate_new(m_udev);
    udev_enumerate_add_match_subsystem(enumerate, "block");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        if (udev_device *device = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry))) {
            handle(device, "add");
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(enumerate);
    return true;
}

void USBStorageMonitor::stop()
{
    {
        // Set under the mutex, so a worker that has tested the flag but is not yet asleep cannot
        // miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Workers use this object's members, so they must end before anything is released. One that is
    // inside mountDevice finishes that call first, and stop() waits for it.
    for (std::thread &worker : m_workers)
        worker.join();
    m_workers.clear();
    // The notifier goes before the monitor whose socket it watches.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    if (m_udev)
        udev_unref(m_udev);
    m_udev = nullptr;
    m_devices.clear();
}

void USBStorageMonitor::receive()
{
    // One activation can stand for several queued events, so the queue is read until it is empty.
    while (m_monitor) {
        udev_device *device = udev_monitor_receive_device(m_monitor);
        if (!device)
            break;
        handle(device, udev_device_get_action(device));
        udev_device_unref(device);
    }
}

void USBStorageMonitor::handle(udev_device *device, const char *action)
{
    const QString what = udevText(action);
    const QString subsystem = udevText(udev_device_get_subsystem(device));
    // A record ends with the removal of the USB device itself; the removal of one of its block
    // devices is ignored. Unknown paths belong to devices that were never recorded, such as a
    // keyboard.
    if (what == QLatin1String("remove") && subsystem == QLatin1String("usb")) {
        const QString sysPath = udevText(udev_device_get_syspath(device));
        const auto it = m_devices.find(sysPath);
        if (it == m_devices.end())
            return;
        ZLOG("Device removed.");
        ZLOG("privateDataRef->deviceName: %s", qUtf8Printable(it->deviceName));
        ZLOG("privateDataRef->locationID: 0x%lx.", static_cast<unsigned long>(it->locationID));
        m_devices.erase(it);
        emit deviceRemoved(sysPath);
        return;
    }
    if (what == QLatin1String("add") && subsystem == QLatin1String("block"))
        handleBlockAdded(device);
}

void USBStorageMonitor::handleBlockAdded(udev_device *device)
{
    // Both parents are borrowed from device and must not be released here. Disks that are not on
    // USB lack them and are passed over.
    udev_device *interface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    udev_device *usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (!interface || !usbDevice)
        return;
    // A device of class 0 leaves its class to each interface.
    int deviceClass = hexAttribute(usbDevice, "bDeviceClass");
    int subClass = hexAttribute(usbDevice, "bDeviceSubClass");
    // A drive with bDeviceClass 00 and an interface of class 08, sub-class 06 is judged by the
    // interface's pair and accepted.
    if (deviceClass == 0) {
        deviceClass = hexAttribute(interface, "bInterfaceClass");
        subClass = hexAttribute(interface, "bInterfaceSubClass");
    }
    if (deviceClass != 0x08 || subClass != 0x06)
        return;

    const QString sysPath = udevText(udev_device_get_syspath(usbDevice));
    auto it = m_devices.find(sysPath);
    // A disk and its partitions share one USB device: "sdb" creates the record and announces it,
    // and "sdb1" only adds its node.
    if (it == m_devices.end()) {
        USBDeviceRecord record;
        record.deviceName = udevText(udev_device_get_sysattr_value(usbDevice, "product")).trimmed();
        if (record.deviceName.isEmpty())
            record.deviceName = udevText(udev_device_get_sysname(usbDevice));
        record.locationID = locationOf(usbDevice);
        record.sysPath = sysPath;
        ZLOG("Device added with class 0x%02x and sub-class 0x%02x (%s).", deviceClass, subClass,
             qUtf8Printable(record.deviceName));
        it = m_devices.insert(sysPath, record);
        emit deviceAdded(sysPath);
    }
    const QString devNode = udevText(udev_device_get_devnode(device));
    if (devNode.isEmpty() || it->blockDevices.contains(devNode))
        return;
    it->blockDevices.append(devNode);
    ZLOG("BSD device '%s' became available.", qUtf8Printable(devNode));
    const QString type = fileSystemTypeOf(device, devNode);
    if (!type.isEmpty())
        startWorker(devNode, type);
}

void USBStorageMonitor::startWorker(const QString &devNode, const QString &type)
{
    // Counted before the thread exists, so a worker that has not yet run is already included.
    ++m_busy;
    m_workers.emplace_back([this, devNode, type] { work(devNode, type); });
}

void USBStorageMonitor::work(const QString &devNode, const QString &type)
{
    const auto pollInterval = std::chrono::milliseconds(m_options.pollMilliseconds);
    // The number of looks at the mount table: a wait of 10000 ms polled each 500 ms gives 20. The
    // inner maximum prevents division by zero, the outer one ensures at least one look.
    const int rounds =
        std::max(1, m_options.automounterWaitMilliseconds / std::max(1, m_options.pollMilliseconds));
    QString mountPoint;
    for (int round = 0; round < rounds && mountPoint.isEmpty(); ++round) {
        for (const MountTable::Entry &entry : m_options.mountTable()) {
            if (entry.source == devNode) {
                mountPoint = entry.mountPoint;
                ZLOG("Device '%s' got mounted at '%s' after %1.1f seconds.", qUtf8Printable(devNode),
                     qUtf8Printable(mountPoint), round * m_options.pollMilliseconds / 1000.0);
            }
        }
        if (!mountPoint.isEmpty())
            break;
        std::unique_lock lock(m_mutex);
        // True means stop() was called: the worker leaves without mounting or reporting. The wait
        // doubles as the polling pause and ends early on that signal.
        if (m_wake.wait_for(lock, pollInterval, [this] { return m_stopping.load(); })) {
            --m_busy;
            return;
        }
    }
    if (mountPoint.isEmpty()) {
        ZLOG("Devices did not get mounted by Auto Mounter after %1.1f seconds.",
             m_options.automounterWaitMilliseconds / 1000.0);
        // mountDeviceWithFormat() takes names as under /dev, so "/dev/sdb1" becomes "sdb1".
        const QString name = devNode.startsWith(QLatin1String("/dev/")) ? devNode.mid(5) : devNode;
        mountPoint = m_options.mountDevice(name, type);
        if (!mountPoint.isEmpty())
            ZLOG("Device '%s' got mounted at '%s' (%s Format).", qUtf8Printable(name),
                 qUtf8Printable(mountPoint), qUtf8Printable(type));
    }
    // The monitor may be destroyed before the main thread runs the call, so the pointer is tested
    // there. An empty mountPoint is reported as well and tells that mounting failed.
    const QPointer<USBStorageMonitor> self(this);
    runOnMain([self, devNode, mountPoint] {
        if (self)
            emit self->blockDeviceSettled(devNode, mountPoint);
    });
    --m_busy;
}

// Starts and stops are counted: the first start creates the shared monitor, and further ones just
// raise the count. The counter has no lock.
void USBStorageMonitorStart()
{
    if (startCount()++ > 0)
        return;
    sharedMonitor() = std::make_unique<USBStorageMonitor>();
    sharedMonitor()->start();
}

void USBStorageMonitorStop()
{
    // A stop without a start is ignored. The last one destroys the monitor, whose destructor waits
    // for its workers.
    if (startCount() == 0 || --startCount() > 0)
        return;
    sharedMonitor().reset();
}

} // namespace zembo
