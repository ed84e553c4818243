/*
 * Reads the kernel's mount list through libmount and copies it into plain entries. Nothing is
 * cached: find() parses the table again on each call, so its answer is a snapshot that may be
 * outdated by the time it is used.
 */
#include "platform/device/MountTable.h"

#include "platform/foundation/Log.h"

#include <libmount/libmount.h>

#include <memory>

namespace zembo {

namespace {

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

QList<MountTable::Entry> MountTable::entries()
{
    QList<Entry> result;
    std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table(mnt_new_table(), &mnt_unref_table);
    if (!table || mnt_table_parse_file(table.get(), "/proc/self/mountinfo") != 0) {
        ZLOG("Could not get mounted file systems");
        return result;
    }
    std::unique_ptr<libmnt_iter, decltype(&mnt_free_iter)> iter(mnt_new_iter(MNT_ITER_FORWARD),
                                                                &mnt_free_iter);
    // fs points into the table, which owns it; the strings are copied into the entry before the
    // table is released.
    libmnt_fs *fs = nullptr;
    while (iter && mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        Entry entry;
        entry.mountPoint = text(mnt_fs_get_target(fs));
        entry.source = text(mnt_fs_get_source(fs));
        entry.fileSystemType = text(mnt_fs_get_fstype(fs));
        entry.options = text(mnt_fs_get_options(fs));
        result.append(entry);
    }
    return result;
}

bool MountTable::find(const QString &mountPoint, Entry *entry)
{
    bool found = false;
    // The search runs on after a match because a later mount at the same path covers the earlier
    // one. *entry stays untouched when nothing matches, and an unreadable table answers false too.
    for (const Entry &e : entries()) {
        if (e.mountPoint == mountPoint) {
            found = true;
            if (entry)
                *entry = e;
        }
    }
    return found;
}

} // namespace zembo
