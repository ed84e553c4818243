#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

namespace zembo {

// The widget-free rules of the attributes screen: which logical sections and rows it shows
// for an item, the permission sets and their texts.
class AttributesLayout
{
public:
    enum class Kind { Regular, Folder, Link, Other };

    enum class Row {
        Name,
        Directory,
        OpenWith,
        ApplyHierarchically,
        Type,
        Size,
        MimeType,
        Files,
        LinkTarget,
        MD5,
        Owner,
        Group,
        UserPermissions,
        GroupPermissions,
        WorldPermissions,
        Date,
        Time,
        PublicLink,
        CameraRoll,
        Unmount,
        IPodLibrary,
    };

    struct Inputs
    {
        bool local = true;         // a file URL
        bool create = false;       // creation mode (kind = the chosen type)
        Kind kind = Kind::Regular; // of the item, or the type chosen in creation mode
        bool isMountPoint = false;
        bool hasPublicLink = false;
        QString mimeType; // of the item's extension (in creation mode: the folder's)
        bool existsGremlin = false;
    };

    struct Section
    {
        int logical = 0;
        QString header; // not localized
        QList<Row> rows;
    };

    static QList<Section> sections(const Inputs &in);
    // The row at a table position, if there is one.
    static bool rowAt(const QList<Section> &sections, int section, int row, Row *result);
    // The table position of a row, if it is shown.
    static bool positionOf(const QList<Section> &sections, Row row, int *section, int *index);

    // Permission sets: 1 execute, 2 write, 4 read, 8 the special bit (set-user-ID for the
    // user, set-group-ID for the group, sticky for the world).
    static quint32 userPermissions(mode_t mode) { return ((mode >> 6) & 7) | ((mode >> 8) & 8); }
    static quint32 groupPermissions(mode_t mode) { return ((mode >> 3) & 7) | ((mode >> 7) & 8); }
    static quint32 worldPermissions(mode_t mode) { return (mode & 7) | ((mode >> 6) & 8); }
    static mode_t modeFromPermissions(quint32 user, quint32 group, quint32 world)
    {
        return mode_t(((user & 7) << 6) | ((user & 8) << 8) | ((group & 7) << 3) | ((group & 8) << 7) |
                      (world & 7) | ((world & 8) << 6));
    }
    // The localized words of the set bits, "Sticky", "Read", "Write", "Execute" in that
    // order, joined by ", "; empty for an empty set.
    static QString permissionsAsString(quint32 permissions);
    // "Execute", "Write", "Read", "Sticky" (row n = bit 1 << n), localized.
    static QStringList permissionWords();
    // "Regular File", "Directory", "Symbolic Link" (index = the chosen type), localized.
    static QStringList typeWords();
};

} // namespace zembo
