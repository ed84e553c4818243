#pragma once

#include "platform/foundation/SafeWrite.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct archive_entry;

namespace zembo {

// Writes archive members beneath a folder held open by its descriptor, never through a path
// from elsewhere: each folder on a member's way is opened beneath the one above it without
// following a link (a link on the way refuses the member), every new entry is made
// exclusively (nothing there is replaced or written through), and a member's mode and dates
// are set on the entry made. Folders take their mode and dates at the end, deepest first, so
// that a folder without write permission still takes its members. Set-ID bits are not kept.
// One thread.
class MemberWriter
{
public:
    enum class Outcome { Written, Refused, DiskFull };

    explicit MemberWriter(const SafeFolder &root) : m_root(root) {}
    ~MemberWriter();
    MemberWriter(const MemberWriter &) = delete;
    MemberWriter &operator=(const MemberWriter &) = delete;

    // Makes the member entry describes at path (relative, no "..", no empty part). For a hard
    // link, linkPath is where the member it names was written (relative too). A regular file
    // (or a hard link carrying data) stays open for writeData() until finishMember().
    Outcome beginMember(archive_entry *entry, const QByteArray &path, const QByteArray &linkPath,
                        QString *reason);
    // Data of the open member at its offset (holes are left unwritten).
    Outcome writeData(const void *data, size_t size, std::int64_t offset, QString *reason);
    // Gives the open member its size, mode and dates and closes it.
    Outcome finishMember(QString *reason);
    // The folders' modes and dates.
    void finish();

private:
    struct FolderFix
    {
        QByteArray path;
        mode_t mode = 0;
        struct timespec times[2];
    };

    // The folder that holds path, made where missing, and the last part in *name.
    SafeFolder parentOf(const QByteArray &path, QByteArray *name, bool create) const;
    Outcome failure(int error, QString *reason) const;

    const SafeFolder &m_root;
    UniqueFd m_file;
    std::int64_t m_size = -1;
    std::int64_t m_end = 0;
    mode_t m_mode = 0;
    struct timespec m_times[2];
    std::vector<FolderFix> m_folders;
};

} // namespace zembo
