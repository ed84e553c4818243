#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

namespace zembo {

// The MD5 checksum of a regular file, read in constant memory. The file is opened without
// following a link and without waiting (a FIFO or device swapped in for the file neither
// hangs nor runs forever) and must be the regular file examined; anything else has no sum.
// Any thread.
class FileChecksum
{
public:
    // 32 lower-case hexadecimal digits, or nothing when the file cannot be read as that
    // regular file or cancelled was set meanwhile.
    static std::optional<QString> fileMD5(const QByteArray &path,
                                          const std::atomic<bool> *cancelled = nullptr);
};

} // namespace zembo
