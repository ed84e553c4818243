/*
 * Asks libblkid which file system an open image or block device holds. probe() tries the device as
 * a whole first and turns to a partition table when that finds nothing, running superblockType()
 * on one partition's byte range after another until one answers. The descriptor stays the caller's
 * to close.
 */
#include "platform/device/FileSystemProbe.h"

#include <blkid/blkid.h>

#include <memory>

#include <sys/stat.h>

namespace zembo {

namespace {

using Probe = std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)>;

// Empty stands for an error, nothing found or contradictory signatures alike, since
// blkid_do_safeprobe answers non-zero for all three.
QString superblockType(int fd, quint64 offset, quint64 size)
{
    Probe probe(blkid_new_probe(), &blkid_free_probe);
    if (!probe || blkid_probe_set_device(probe.get(), fd, blkid_loff_t(offset), blkid_loff_t(size)) != 0)
        return {};
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE);
    blkid_probe_enable_partitions(probe.get(), 0);
    if (blkid_do_safeprobe(probe.get()) != 0)
        return {};
    // Swap areas and RAID members have a TYPE as well, but another USAGE, and cannot be mounted as
    // they are.
    const char *usage = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "USAGE", &usage, nullptr) == 0 && usage &&
        qstrcmp(usage, "filesystem") != 0)
        return {};
    const char *type = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "TYPE", &type, nullptr) != 0 || !type)
        return {};
    return QString::fromLatin1(type);
}

} // namespace

FileSystemProbe::Result FileSystemProbe::probe(int fd)
{
    Result result;
    result.type = superblockType(fd, 0, 0);
    if (!result.type.isEmpty())
        return result;

    Probe probe(blkid_new_probe(), &blkid_free_probe);
    if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0)
        return result;
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
    if (blkid_do_safeprobe(probe.get()) != 0)
        return result;
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    if (!list)
        return result;
    result.partitioned = true;
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        blkid_partition partition = blkid_partlist_get_partition(list, i);
        // Sizes are counted in 512-byte sectors whatever the device's sector size.
        const quint64 offset = quint64(blkid_partition_get_start(partition)) * 512;
        // A start of 2048 and a length of 204800 sectors give offset 1048576 and size 104857600.
        const quint64 size = quint64(blkid_partition_get_size(partition)) * 512;
        // An extended partition is a container whose logical partitions are listed separately.
        // Size 0 must be skipped because superblockType() would take it as "to the end".
        if (size == 0 || blkid_partition_is_extended(partition))
            continue;
        const QString type = superblockType(fd, offset, size);
        if (!type.isEmpty()) {
            result.type = type;
            result.offset = offset;
            result.size = size;
            return result;
        }
    }
    return result;
}

} // namespace zembo
