#pragma once

#include <QString>

namespace zembo {

// What file system a disk image or block device holds (libblkid). A device with a partition
// table answers the first partition that holds a file system, with its byte range.
class FileSystemProbe
{
public:
    struct Result
    {
        // The file system's name as the kernel calls it ("ext4", "vfat", "iso9660"); empty
        // when none was found.
        QString type;
        // Where it lies in the device (0 and 0: the whole device).
        quint64 offset = 0;
        quint64 size = 0;
        bool partitioned = false;
    };

    // Probes an open descriptor of the image or device.
    static Result probe(int fd);
};

} // namespace zembo
