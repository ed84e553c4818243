#pragma once

#include "platform/device/MountTable.h"
#include "platform/device/USBDeviceRecord.h"

#include <QHash>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QSocketNotifier;
struct udev;
struct udev_device;
struct udev_monitor;

namespace zembo {

// Watches for USB mass-storage drives (interface class 08, subclass 06; a device of class 0
// is judged by its interface) through a udev monitor of block devices on the main thread's
// event loop, plus one enumeration when started. Each block device of such a drive that
// holds a file system gets a worker owned by the watcher: it gives the desktop's
// automounter time to mount it (the mount table polled), then mounts it itself at a free
// mount point. Stopping the watcher stops and joins its workers.
class USBStorageMonitor : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Mounts /dev/NAME holding this file-system type; answers the mount point or empty.
        std::function<QString(const QString &name, const QString &type)> mountDevice;
        std::function<QList<MountTable::Entry>()> mountTable;
        int automounterWaitMilliseconds = 20000;
        int pollMilliseconds = 200;
    };

    explicit USBStorageMonitor(Options options, QObject *parent = nullptr);
    explicit USBStorageMonitor(QObject *parent = nullptr);
    ~USBStorageMonitor() override;

    // False (and logged) when udev cannot be reached.
    bool start();
    void stop();
    bool isRunning() const { return m_monitor != nullptr; }
    QList<USBDeviceRecord> devices() const { return m_devices.values(); }
    // Workers still waiting or mounting.
    int busyWorkers() const { return m_busy.load(); }

signals:
    void deviceAdded(const QString &sysPath);
    void deviceRemoved(const QString &sysPath);
    // A worker finished with a block device: where it is mounted (empty: nowhere).
    void blockDeviceSettled(const QString &devNode, const QString &mountPoint);

private:
    void receive();
    void handle(udev_device *device, const char *action);
    void handleBlockAdded(udev_device *device);
    void startWorker(const QString &devNode, const QString &type);
    void work(const QString &devNode, const QString &type);

    Options m_options;
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QHash<QString, USBDeviceRecord> m_devices;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_busy{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

// The watcher of the program: started by the side bar's shortcut list when it is made and
// stopped when it goes (nested starts count).
void USBStorageMonitorStart();
void USBStorageMonitorStop();

} // namespace zembo
