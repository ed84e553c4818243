#pragma once

#include <QString>
#include <QStringList>

namespace zembo {

// One USB mass-storage device seen by the USB watcher, from its arrival to its removal.
struct USBDeviceRecord
{
    // The device's product name (its sysfs name when it has none).
    QString deviceName;
    // Bus number in the top byte, then the port path one nibble per hop ("1-2.3": 0x01230000).
    quint32 locationID = 0;
    // The USB device in sysfs: the key the removal is matched with.
    QString sysPath;
    // Its block devices seen so far ("/dev/sdb1").
    QStringList blockDevices;
};

} // namespace zembo
