#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace zembo {

// The status record of one file-system entry as lstat reports it (the entry itself, a
// symbolic link not followed), with the birth time where the file system records one.
struct FileStat
{
    uint32_t mode = 0; // file type in the bits 0xF000, permission bits below
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modificationTime = 0; // seconds since 1970
    int64_t changeTime = 0;       // status change, seconds since 1970
    std::optional<int64_t> birthTime;

    // Reads the record of path; nothing when the entry cannot be read.
    static std::optional<FileStat> lstat(const QString &path);
    // The same for a path given as the bytes that name the entry.
    static std::optional<FileStat> lstat(const QByteArray &path);
};

} // namespace zembo
