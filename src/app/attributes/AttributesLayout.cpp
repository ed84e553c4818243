/*
 * Turns a plain description of an item into an ordered list of sections and rows. The two lookup
 * functions then translate between rows and positions in such a list, so they need the same list
 * the table was built from. Sections that do not apply are left out, so a section's index can
 * differ from its logical number. No state is kept between calls.
 */
#include "app/attributes/AttributesLayout.h"

#include "platform/foundation/StringTable.h"

#include <QStringList>

namespace zembo {

namespace {

bool isMedia(const AttributesLayout::Inputs &in)
{
    // Audio counts as media only with existsGremlin; images and videos count without it.
    return in.mimeType.startsWith(QLatin1String("image/")) ||
           in.mimeType.startsWith(QLatin1String("video/")) ||
           (in.mimeType.startsWith(QLatin1String("audio/")) && in.existsGremlin);
}

using Row = AttributesLayout::Row;
using Kind = AttributesLayout::Kind;

// The first matching case picks the leading row, so a public link wins over the rest. As
// sections() calls this, the last branch is reached only by local audio with existsGremlin.
QList<Row> actionRows(const AttributesLayout::Inputs &in)
{
    QList<Row> rows;
    if (in.hasPublicLink)
        rows << Row::PublicLink;
    else if (in.mimeType.startsWith(QLatin1String("image/")) ||
             in.mimeType.startsWith(QLatin1String("video/")))
        rows << Row::CameraRoll;
    else if (in.isMountPoint)
        rows << Row::Unmount;
    else
        rows << Row::IPodLibrary;
    // Adds a second row for videos: a local one without a link gets CameraRoll, then IPodLibrary.
    // No duplicate can arise, because the branch above never gives a video IPodLibrary.
    if (!in.isMountPoint && in.existsGremlin && in.mimeType.startsWith(QLatin1String("video/")))
        rows << Row::IPodLibrary;
    return rows;
}

} // namespace

QList<AttributesLayout::Section> AttributesLayout::sections(const Inputs &in)
{
    QList<Section> result;
    const QList<Row> ownership{Row::Owner, Row::Group};
    const QList<Row> permissions{Row::UserPermissions, Row::GroupPermissions, Row::WorldPermissions};
    const QList<Row> modification{Row::Date, Row::Time};

    if (in.create) {
        result.append({0, QString(), {Row::Name}});
        QList<Row> attributes{Row::Type};
        if (in.local && in.kind == Kind::Link)
            attributes << Row::LinkTarget;
        result.append({1, QStringLiteral("Attributes"), attributes});
        // Remote items and links end here with two sections.
        if (!in.local || in.kind == Kind::Link)
            return result;
        result.append({2, QStringLiteral("Ownership"), ownership});
        result.append({3, QStringLiteral("Access Permissions"), permissions});
        if (isMedia(in))
            result.append({4, QStringLiteral("Last Modification"), modification});
        return result;
    }

    QList<Row> first{Row::Name, Row::Directory};
    if (in.kind == Kind::Folder && in.local)
        first << Row::ApplyHierarchically;
    else if (in.kind == Kind::Regular)
        first << Row::OpenWith;
    result.append({0, QString(), first});

    QList<Row> attributes{Row::Type};
    // A remote folder shows its type alone. A local regular file gets Type, Size, MimeType and
    // MD5; a remote one lacks MD5.
    if (!(in.kind == Kind::Folder && !in.local)) {
        attributes << Row::Size;
        if (in.kind == Kind::Regular)
            attributes << Row::MimeType;
        else if (in.kind == Kind::Folder)
            attributes << Row::Files;
        else if (in.kind == Kind::Link && in.local)
            attributes << Row::LinkTarget;
        if (in.kind == Kind::Regular && in.local)
            attributes << Row::MD5;
    }
    result.append({1, QStringLiteral("Attributes"), attributes});

    if (in.local) {
        result.append({2, QStringLiteral("Ownership"), ownership});
        result.append({3, QStringLiteral("Access Permissions"), permissions});
    }
    result.append({4, QStringLiteral("Last Modification"), modification});
    if ((in.local && (in.isMountPoint || isMedia(in))) || (!in.local && in.hasPublicLink))
        result.append({5, QString(), actionRows(in)});
    return result;
}

bool AttributesLayout::rowAt(const QList<Section> &sections, int section, int row, Row *result)
{
    // The section must be checked before its rows are read. On failure *result stays untouched.
    if (section < 0 || section >= sections.size() || row < 0 || row >= sections.at(section).rows.size())
        return false;
    *result = sections.at(section).rows.at(row);
    return true;
}

// Gives the list index, not the logical number: for an existing remote item, Date is at section 2,
// index 0, though its logical section is 4.
bool AttributesLayout::positionOf(const QList<Section> &sections, Row row, int *section, int *index)
{
    for (int s = 0; s < sections.size(); ++s) {
        const qsizetype i = sections.at(s).rows.indexOf(row);
        if (i >= 0) {
            *section = s;
            *index = int(i);
            return true;
        }
    }
    return false;
}

QString AttributesLayout::permissionsAsString(quint32 permissions)
{
    // For example, 5 (4 + 1) gives "Read, Execute" before translation; bits above 8 are ignored.
    QStringList words;
    if (permissions & 8)
        words << localizedString("Sticky");
    if (permissions & 4)
        words << localizedString("Read");
    if (permissions & 2)
        words << localizedString("Write");
    if (permissions & 1)
        words << localizedString("Execute");
    return words.join(QStringLiteral(", "));
}

QStringList AttributesLayout::permissionWords()
{
    // Lowest bit first, the reverse of permissionsAsString(); reordering would break the
    // row-to-bit mapping.
    return {localizedString("Execute"), localizedString("Write"), localizedString("Read"),
            localizedString("Sticky")};
}

QStringList AttributesLayout::typeWords()
{
    // Same order as the first three Kind values; Kind::Other has no word.
    return {localizedString("Regular File"), localizedString("Directory"), localizedString("Symbolic Link")};
}

} // namespace zembo
