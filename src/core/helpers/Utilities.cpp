/*
 * Reads single fields out of a file status record and hands them on as Qt or optional values,
 * testing for a null record before touching it. Only the owner and group names need more than the
 * record: they are looked up in the system's databases through nameFromDatabase, which supplies
 * the buffer and repeats the call when it is too small.
 */
#include "core/helpers/Utilities.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zembo {

namespace {

template <typename Lookup> std::optional<QString> nameFromDatabase(Lookup lookup)
{
    std::vector<char> buffer(4096);
    for (;;) {
        const char *name = nullptr;
        const int rc = lookup(buffer, &name);
        // The buffer doubles from 4096 bytes up to 1 MiB, nine attempts at most; ERANGE at the
        // full size falls through to the failure below.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An id without an entry is reported as success with a null name, so both have to be
        // tested.
        if (rc != 0 || !name)
            return std::nullopt;
        // The name points into the buffer, so it is copied before the buffer goes away.
        return QString::fromLatin1(name);
    }
}

QDateTime fromSeconds(int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace

FileType Utilities::fileTypeFromFileStat(const FileStat *st)
{
    if (!st)
        return FileType::Unknown;
    // A regular file with permissions 0644 has mode 0x81A4, which masks to 0x8000.
    switch (st->mode & 0xF000) {
    case 0x2000:
        return FileType::CharacterSpecial;
    case 0x4000:
        return FileType::Directory;
    case 0x6000:
        return FileType::BlockSpecial;
    case 0x8000:
        return FileType::Regular;
    case 0xA000:
        return FileType::SymbolicLink;
    case 0xC000:
        return FileType::Socket;
    default:
        return FileType::Unknown;
    }
}

std::optional<qint64> Utilities::ownerIdFromFileStat(const FileStat *st)
{
    return st ? std::optional<qint64>(st->uid) : std::nullopt;
}

std::optional<qint64> Utilities::groupIdFromFileStat(const FileStat *st)
{
    return st ? std::optional<qint64>(st->gid) : std::nullopt;
}

std::optional<QString> Utilities::ownerNameFromFileStat(const FileStat *st)
{
    if (!st)
        return std::nullopt;
    const uid_t uid = st->uid;
    return nameFromDatabase([uid](std::vector<char> &buffer, const char **name) {
        // The entry may go out of scope with this lambda because its strings lie in the caller's
        // buffer.
        passwd entry{};
        passwd *found = nullptr;
        const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        *name = found ? found->pw_name : nullptr;
        return rc;
    });
}

std::optional<QString> Utilities::groupNameFromFileStat(const FileStat *st)
{
    if (!st)
        return std::nullopt;
    const gid_t gid = st->gid;
    return nameFromDatabase([gid](std::vector<char> &buffer, const char **name) {
        group entry{};
        group *found = nullptr;
        const int rc = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        *name = found ? found->gr_name : nullptr;
        return rc;
    });
}

std::optional<QDateTime> Utilities::dateFromFileStat(const FileStat *st)
{
    return st ? std::optional<QDateTime>(fromSeconds(st->modificationTime)) : std::nullopt;
}

std::optional<QDateTime> Utilities::creationDateFromFileStat(const FileStat *st)
{
    if (!st)
        return std::nullopt;
    return fromSeconds(st->birthTime.value_or(st->changeTime));
}

quint32 Utilities::permissionsFromFileStat(const FileStat *st)
{
    // 0x81A4 (regular file, 0644) gives 0x01A4, while a folder's 0x41ED comes back unchanged.
    return st ? (st->mode & 0x7fff) : 0xffffffffu;
}

std::optional<quint64> Utilities::fileSizeFromFileStat(const FileStat *st)
{
    return st ? std::optional<quint64>(st->size) : std::nullopt;
}

std::optional<quint64> Utilities::fileNumberFromFileStat(const FileStat *st)
{
    return st ? std::optional<quint64>(st->inode) : std::nullopt;
}

} // namespace zembo
