#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace zembo {

// One member of an archive listing (folders are no entries).
struct archiveEntry
{
    // The member's path decoded for display (UTF-8 or the archive's declared charset; bytes
    // that do not decode show as U+FFFD).
    QString filePath;
    // The path exactly as stored: selections compare these bytes.
    QByteArray rawPath;
    // The uncompressed size; the compressed one when the archive does not tell it.
    std::uint64_t fileSize = 0;
    QDateTime modificationDate;
};

// What testing an archive found.
enum class ArchiveTestResult {
    OK,
    PasswordRequired,
    WrongPassword,
    Invalid,
    // Encrypted in a way nothing here reads (RAR), or a 7z archive needing a missing tool.
    Unsupported,
};

} // namespace zembo
