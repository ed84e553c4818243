// The attributes screen's sections, rows and permission texts.
#include "app/attributes/AttributesLayout.h"

#include <gtest/gtest.h>

using namespace zembo;
using Row = AttributesLayout::Row;
using Kind = AttributesLayout::Kind;

namespace {

// The logical sections and their row counts, as "0:3 1:4 2:2 ...".
std::string shape(const AttributesLayout::Inputs &in)
{
    // Each entry starts with the logical number and not the list position, because the two part
    // ways when sections are left out: a remote folder gives "0:2 1:1 4:2", so logical section 4
    // stands at position 2.
    std::string text;
    // The separator depends on whether text is still empty, so there is no leading space to spoil
    // the exact comparison below.
    for (const auto &s : AttributesLayout::sections(in))
        text += (text.empty() ? "" : " ") + std::to_string(s.logical) + ":" + std::to_string(s.rows.size());
    return text;
}

// Only locality and kind must be given. The defaults describe an existing item with no MIME type,
// mount, public link or gremlin, so a case spells out just what it varies.
AttributesLayout::Inputs item(bool local, Kind kind, const char *mime = "", bool mount = false,
                              bool link = false, bool gremlin = false, bool create = false)
{
    AttributesLayout::Inputs in;
    in.local = local;
    in.kind = kind;
    in.mimeType = QString::fromLatin1(mime);
    in.isMountPoint = mount;
    in.hasPublicLink = link;
    in.existsGremlin = gremlin;
    in.create = create;
    return in;
}

} // namespace

TEST(AttributesLayout, SectionsAndRowCounts)
{
    struct Case
    {
        AttributesLayout::Inputs in;
        const char *expected;
    };
    // Reading one row: a local video with the gremlin expects "5:2", which is two rows in logical
    // section 5, while the same kind of file without a media type ends at "4:2".
    const Case cases[] = {
        {item(true, Kind::Regular, "text/plain"), "0:3 1:4 2:2 3:3 4:2"},
        {item(true, Kind::Folder), "0:3 1:3 2:2 3:3 4:2"},
        {item(true, Kind::Link), "0:2 1:3 2:2 3:3 4:2"},
        {item(true, Kind::Other), "0:2 1:2 2:2 3:3 4:2"},
        {item(true, Kind::Folder, "", true), "0:3 1:3 2:2 3:3 4:2 5:1"},
        {item(true, Kind::Regular, "image/png"), "0:3 1:4 2:2 3:3 4:2 5:1"},
        {item(true, Kind::Regular, "video/mp4", false, false, true), "0:3 1:4 2:2 3:3 4:2 5:2"},
        {item(true, Kind::Regular, "audio/mpeg"), "0:3 1:4 2:2 3:3 4:2"},
        {item(true, Kind::Regular, "audio/mpeg", false, false, true), "0:3 1:4 2:2 3:3 4:2 5:1"},
        {item(false, Kind::Folder), "0:2 1:1 4:2"},
        {item(false, Kind::Regular, "text/plain"), "0:3 1:3 4:2"},
        {item(false, Kind::Regular, "text/plain", false, true), "0:3 1:3 4:2 5:1"},
        // creation mode
        {item(true, Kind::Folder, "", false, false, false, true), "0:1 1:1 2:2 3:3"},
        {item(true, Kind::Link, "", false, false, false, true), "0:1 1:2"},
        {item(true, Kind::Folder, "image/jpeg", false, false, false, true), "0:1 1:1 2:2 3:3 4:2"},
        {item(false, Kind::Folder, "", false, false, false, true), "0:1 1:1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shape(c.in), c.expected) << c.in.mimeType.toStdString() << " kind " << int(c.in.kind);
}

TEST(AttributesLayout, RowKindsAtTheirPlaces)
{
    // The indexes here are list positions. For a local item no section before the last is left
    // out, so position and logical number agree.
    const auto folder = AttributesLayout::sections(item(true, Kind::Folder));
    EXPECT_EQ(folder[0].rows[2], Row::ApplyHierarchically);
    EXPECT_EQ(folder[1].rows[2], Row::Files);
    const auto link = AttributesLayout::sections(item(true, Kind::Link));
    EXPECT_EQ(link[1].rows[2], Row::LinkTarget);
    const auto video = AttributesLayout::sections(item(true, Kind::Regular, "video/mp4", false, false, true));
    EXPECT_EQ(video[5].rows, (QList<Row>{Row::CameraRoll, Row::IPodLibrary}));
    const auto mount = AttributesLayout::sections(item(true, Kind::Folder, "", true));
    EXPECT_EQ(mount[5].rows, QList<Row>{Row::Unmount});
    // A remote item has no logical sections 2 and 3, so its list is 0, 1, 4, 5 and the public link
    // section, logical 5, is at position 3. The image type adds no camera roll row when the file
    // is not local.
    const auto shared = AttributesLayout::sections(item(false, Kind::Regular, "image/png", false, true));
    EXPECT_EQ(shared[3].rows, QList<Row>{Row::PublicLink});
}

TEST(AttributesLayout, PermissionSetsRoundTripAndRead)
{
    // The modes cover no bits, each special bit alone (04755, 02775, 01777) and all of them
    // together (07777), so a special bit lost or handed to the wrong set breaks the round trip.
    for (mode_t mode : {0u, 0644u, 0755u, 04755u, 02775u, 01777u, 07777u, 0640u}) {
        const quint32 u = AttributesLayout::userPermissions(mode);
        const quint32 g = AttributesLayout::groupPermissions(mode);
        const quint32 w = AttributesLayout::worldPermissions(mode);
        EXPECT_EQ(AttributesLayout::modeFromPermissions(u, g, w), mode) << std::oct << mode;
    }
    // Each set is the usual octal digit plus 8 for its own special bit: 04755 gives 7 + 8 = 15 for
    // the user, 02750 gives 5 + 8 = 13 for the group and 01777 gives 7 + 8 = 15 for the world.
    EXPECT_EQ(AttributesLayout::userPermissions(04755), 15u);
    EXPECT_EQ(AttributesLayout::groupPermissions(02750), 13u);
    EXPECT_EQ(AttributesLayout::worldPermissions(01777), 15u);
    EXPECT_EQ(AttributesLayout::permissionsAsString(0), QString());
    // The text takes only the number and so cannot tell whose set it is: bit 8 reads "Sticky" even
    // where it stands for set-user-ID or set-group-ID.
    EXPECT_EQ(AttributesLayout::permissionsAsString(15), QStringLiteral("Sticky, Read, Write, Execute"));
    EXPECT_EQ(AttributesLayout::permissionsAsString(5), QStringLiteral("Read, Execute"));
}
