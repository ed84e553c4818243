// Random bytes as a disk image through the file-system probe, as the disk-image viewer
// probes a file it is given before attaching it: libblkid's superblock and partition-table
// readers on hostile input. A file system found in a partition starts inside the image; one
// found without a partition table covers the whole image. The sanitizers catch the rest.
#include "platform/device/FileSystemProbe.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// One in-memory file per process, rewritten for every input.
int imageFile()
{
    static const int fd = [] {
        const int made = ::memfd_create("probe-fuzz", MFD_CLOEXEC);
        if (made < 0)
            std::abort();
        return made;
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = imageFile();
    if (::ftruncate(fd, 0) != 0 || (size != 0 && ::pwrite(fd, data, size, 0) != ssize_t(size)))
        std::abort();
    const zembo::FileSystemProbe::Result result = zembo::FileSystemProbe::probe(fd);
    if (!result.partitioned && (result.offset != 0 || result.size != 0)) {
        std::fprintf(stderr, "a byte range without a partition table\n");
        std::abort();
    }
    if (!result.type.isEmpty() && result.partitioned && result.offset >= size) {
        std::fprintf(stderr, "a file system found beyond the image's end\n");
        std::abort();
    }
    return 0;
}
