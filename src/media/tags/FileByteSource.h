#pragma once

#include "media/tags/ByteSource.h"

#include <string>

namespace zembo {

// A ByteSource over a regular file opened read-only. The size is taken once when the file
// is opened (through a symbolic link, of the file it names). Devices, pipes and folders are
// refused, so opening never blocks and no read goes past what the file holds.
class FileByteSource : public ByteSource
{
public:
    explicit FileByteSource(const std::string &path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource &) = delete;
    FileByteSource &operator=(const FileByteSource &) = delete;

    // False when the file could not be opened or is not a regular file.
    bool isOpen() const;

    uint64_t size() const override;
    bool readAt(uint64_t offset, void *buffer, size_t length) override;

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

} // namespace zembo
