/*
 * Checks that localizedString returns its argument unless the current table translates it, and
 * that loading a file replaces this shared table only when the file fits, which is why the test
 * empties the table first and last.
 */
#include "platform/foundation/StringTable.h"
#include "platform/foundation/PlistCodec.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;

TEST(StringTable, IdentityUnlessATableSaysOtherwise)
{
    StringTable::setTable({});
    EXPECT_EQ(localizedString("Copying Files..."), "Copying Files...");

    QTemporaryDir dir;
    const QString path = dir.filePath("Localizable.plist");
    PlistDictionary table{{"Close", PlistValue("Schlie\u00dfen")}, {"%d Files", PlistValue("%d Dateien")}};
    ASSERT_TRUE(PlistCodec::save(PlistValue(table), path, PlistCodec::Format::Binary));
    ASSERT_TRUE(StringTable::loadTable(path));
    EXPECT_EQ(localizedString("Close"), QStringLiteral("Schlie\u00dfen"));
    EXPECT_EQ(localizedString("%d Files"), "%d Dateien");
    EXPECT_EQ(localizedString("Error"), "Error");

    // A file of another shape leaves the table as it was.
    const QString bad = dir.filePath("bad.plist");
    // The plist itself is valid, but 3 is a number where a text belongs, so the load is refused
    // and "Close" keeps its earlier translation.
    ASSERT_TRUE(PlistCodec::save(PlistValue(PlistDictionary{{"Close", PlistValue(3)}}), bad,
                                 PlistCodec::Format::Xml));
    EXPECT_FALSE(StringTable::loadTable(bad));
    EXPECT_FALSE(StringTable::loadTable(dir.filePath("missing.plist")));
    EXPECT_EQ(localizedString("Close"), QStringLiteral("Schlie\u00dfen"));
    StringTable::setTable({});
    EXPECT_EQ(localizedString("Close"), "Close");
}
