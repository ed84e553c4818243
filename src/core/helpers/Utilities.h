#pragma once

#include "core/helpers/FileStat.h"
#include "core/helpers/FileType.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zembo {

// Fields of a file status record. Every operation takes a record that may be null and
// answers nothing (or FileType::Unknown, or all-ones permissions) for it.
class Utilities
{
public:
    // By the mode bits 0xF000; named pipes and anything else are Unknown.
    static FileType fileTypeFromFileStat(const FileStat *st);
    static std::optional<qint64> ownerIdFromFileStat(const FileStat *st);
    static std::optional<qint64> groupIdFromFileStat(const FileStat *st);
    // The names the user and group databases give the ids; nothing without an entry.
    static std::optional<QString> ownerNameFromFileStat(const FileStat *st);
    static std::optional<QString> groupNameFromFileStat(const FileStat *st);
    // Modification time, whole seconds, UTC.
    static std::optional<QDateTime> dateFromFileStat(const FileStat *st);
    // Birth time, whole seconds, UTC; the status change time where the file system keeps
    // no birth time.
    static std::optional<QDateTime> creationDateFromFileStat(const FileStat *st);
    // The mode word masked with 0x7fff: the regular-file bit 0x8000 is cleared, the type
    // bits of folders, devices, pipes and links stay. 0xffffffff for a null record.
    static quint32 permissionsFromFileStat(const FileStat *st);
    static std::optional<quint64> fileSizeFromFileStat(const FileStat *st);
    static std::optional<quint64> fileNumberFromFileStat(const FileStat *st);
};

} // namespace zembo
