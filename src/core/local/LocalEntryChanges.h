#pragma once

#include "local/LocalFileOperations.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <sys/types.h>

namespace zembo {

// Changes to one entry of the local file system, made the way the attributes editor needs
// them: nothing replaces an existing entry, nothing follows a symbolic link, and a change
// acts only on the entry that was examined (device and inode compared before acting).
// Any thread.
class LocalEntryChanges
{
public:
    // What to change; an empty member is left as it is.
    struct Changes
    {
        std::optional<uid_t> owner;
        std::optional<gid_t> group;
        std::optional<mode_t> permissions; // twelve bits
        std::optional<QDateTime> modificationDate;
        bool isEmpty() const { return !owner && !group && !permissions && !modificationDate; }
    };

    enum class Outcome { Done, Exists, Failed };

    // Renames without ever replacing: an existing target is refused (Exists), except when
    // it is the source itself (a change of letter case on a file system that ignores it).
    // newName must be a safe file name (no "/", NUL, "." or "..").
    static Outcome renameNoReplace(const QByteArray &path, const QByteArray &newName,
                                   QString *error = nullptr);

    // Applies the changes to the entry at path, which must still be expected (its identity
    // when examined). Owner and group go first, as changing them clears the set-user-ID
    // and set-group-ID bits of an executable; permissions then; the date last. A symbolic
    // link gets owner, group and date itself; permissions on a link are refused (false).
    static bool applyChanges(const QByteArray &path, const LocalFileOperations::FileId &expected,
                             const Changes &changes, QString *error = nullptr);

    // Points the symbolic link at path to destination (kept as given): a new link is made
    // under a hidden name beside it and renamed over it, only while path is still that link.
    static bool replaceLinkTarget(const QByteArray &path, const LocalFileOperations::FileId &expected,
                                  const QByteArray &destination, QString *error = nullptr);

    // The id of an account or group given by name, or as a decimal number when the
    // database has no such name.
    static std::optional<uid_t> userIdForName(const QString &name);
    static std::optional<gid_t> groupIdForName(const QString &name);
    // The account or group name of an id; empty when the database has none.
    static QString userNameForId(uid_t uid);
    static QString groupNameForId(gid_t gid);

    // Owner, group and permissions from an attribute dictionary (the store's keys). Names
    // that are neither a known name nor a number set `unknown`.
    static Changes changesFromAttributes(const QVariantMap &attributes, bool *unknown = nullptr);

    // New items, made exclusively: an existing entry of the name is never replaced (Exists).
    // When owner, group or permissions cannot be set the new item is removed again (Failed).
    static Outcome createFolder(const QByteArray &path, const Changes &changes, QString *error = nullptr);
    static Outcome createEmptyFile(const QByteArray &path, const Changes &changes, QString *error = nullptr);
    // A symbolic link; the owner and group of changes (when set) are given to the link itself.
    static Outcome createLink(const QByteArray &path, const QByteArray &destination,
                              const Changes &changes = {}, QString *error = nullptr);
};

} // namespace zembo
