// The XML reader and writer: what the form allows read by our reader, what the writer makes
// read back by Python's plistlib and libplist's plistutil.
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistXmlReader.h"
#include "platform/foundation/PlistXmlWriter.h"

#include "PlistJson.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

QByteArray plist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// A short write counts as failure too, because the number of bytes taken is compared with the
// size.
bool writePlistFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty array as an empty file, so callers cannot tell
// the two apart.
QByteArray readPlistFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(PlistXmlReader, ReadsTheForm)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *name;
        QByteArray xml;
        // Equality looks at number width and at the order of dictionary entries, so the expected
        // trees must be built with the widths the reader chooses: signed integers by the integer
        // factory, 2^64-1 from a quint64.
        PlistValue expected;
    };
    // Some expected values need working out. 0x1F is 31, and 1e400 overflows a double to infinity.
    // Years 1 and 4001 lie 2000 years either side of 2001, five cycles of 146097 days, hence
    // 63113904000 seconds with either sign. The line end \r\n inside the string comes back as \n,
    // as XML prescribes, while all other blanks stay. The data holds a zero byte first, so its
    // length is given explicitly.
    const Case cases[] = {
        {"integers",
         plist("<array><integer> 42 </integer><integer>-9223372036854775808</integer>"
               "<integer>0x1F</integer><integer>+7</integer></array>"),
         PlistValue(PlistArray{PlistValue::integer(42),
                               PlistValue::integer(std::numeric_limits<qint64>::min()),
                               PlistValue::integer(31), PlistValue::integer(7)})},
        {"2^64-1 unsigned", plist("<integer>18446744073709551615</integer>"),
         PlistValue(std::numeric_limits<quint64>::max())},
        {"reals",
         plist("<array><real>1.5</real><real>-2E3</real><real>.25</real><real>+infinity</real>"
               "<real>-INF</real><real>1e400</real></array>"),
         PlistValue(PlistArray{PlistValue(1.5), PlistValue(-2000.0), PlistValue(0.25), PlistValue(inf),
                               PlistValue(-inf), PlistValue(inf)})},
        {"booleans", plist("<array><true/><false></false></array>"),
         PlistValue(PlistArray{PlistValue(true), PlistValue(false)})},
        {"dates, short forms and short years",
         plist(
             "<array><date>2001-01-01T00:00:01Z</date><date>2001-01-02Z</date><date>1-01-01T00:00:00Z</date>"
             "<date>4001-01-01T00:00:00Z</date></array>"),
         PlistValue(PlistArray{PlistValue::dateFromAbsoluteTime(1), PlistValue::dateFromAbsoluteTime(86400),
                               PlistValue::dateFromAbsoluteTime(-63113904000.0),
                               PlistValue::dateFromAbsoluteTime(63113904000.0)})},
        {"data with blanks", plist("<data>\n\tAAEC\n\tAw==\n</data>"), PlistValue(QByteArray("\0\1\2\3", 4))},
        {"text kept exactly, entities and CDATA",
         plist("<dict><key> k </key><string>\n  a &amp; &lt;b&gt; &#x263A;\r\n\tc "
               "<![CDATA[<&>]]></string></dict>"),
         dict({{" k ", PlistValue(QStringLiteral("\n  a & <b> \u263A\n\tc <&>"))}})},
        {"repeated key: first place, last value",
         plist("<dict><key>a</key><integer>1</integer><key>b</key><true/><key>a</key><integer>2</integer></"
               "dict>"),
         dict({{"a", PlistValue::integer(2)}, {"b", PlistValue(true)}})},
        {"CF$UID dictionary is a UID", plist("<dict><key>CF$UID</key><integer>7</integer></dict>"),
         PlistValue::uid(7)},
        {"CF$UID beside other keys stays a dictionary",
         plist("<dict><key>CF$UID</key><integer>7</integer><key>x</key><true/></dict>"),
         dict({{"CF$UID", PlistValue::integer(7)}, {"x", PlistValue(true)}})},
        {"comments, instructions and a document type skipped",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY who \"world\">]><!-- c --><plist><?pi x?>"
         "<string>hello &who;</string><!-- d --></plist>",
         PlistValue(QStringLiteral("hello world"))},
        {"a value as the document element", "<array><string>x</string></array>", PlistValue(PlistArray{"x"})},
        {"empty containers", plist("<dict><key>a</key><array/><key>d</key><dict></dict></dict>"),
         dict({{"a", PlistValue::emptyArray()}, {"d", PlistValue::emptyDictionary()}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const std::optional<PlistValue> read = PlistXmlReader::read(c.xml, &error);
        // The next line dereferences the result, so a refusal has to end the test here.
        ASSERT_TRUE(read) << error.toStdString();
        EXPECT_EQ(*read, c.expected);
    }
    // Encodings by mark and declaration.
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>\u00e9\u65e5"
                       "</string></plist>");
    // The declaration says only UTF-16, which leaves the byte order open; the mark settles it as
    // little-endian. Both characters of the string lie outside ASCII, so a wrong decoding would
    // show.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray bytes = utf16.encode(text);
    EXPECT_EQ(PlistXmlReader::read(bytes), PlistValue(QStringLiteral("\u00e9\u65e5")));
    // This goes through the codec, which has to recognise the XML form behind the three bytes of
    // the UTF-8 mark.
    EXPECT_EQ(PlistCodec::fromData("\xEF\xBB\xBF" + plist("<true/>")), PlistValue(true));
}

TEST(PlistXmlReader, RefusesWithAReason)
{
    struct Case
    {
        const char *name;
        QByteArray xml;
    };
    // Most rows differ from an accepted document in one point. The two integer limits are missed
    // by exactly one: 18446744073709551616 is 2^64, and -9223372036854775809 is one below -2^63.
    // The rows with entities check that a reference which cannot or must not be resolved refuses
    // the document instead of leaving a gap in the text.
    const Case cases[] = {
        {"no value", plist("")},
        {"two values", plist("<true/><false/>")},
        {"unknown element", plist("<set/>")},
        {"not a property list", "<html><body/></html>"},
        {"key without value", plist("<dict><key>a</key></dict>")},
        {"value without key", plist("<dict><string>a</string></dict>")},
        {"key in an array", plist("<array><key>a</key></array>")},
        {"element inside a string", plist("<string>a<b/></string>")},
        {"text between values", plist("<array>x<true/></array>")},
        {"text in true", plist("<true>yes</true>")},
        {"integer beyond 2^64-1", plist("<integer>18446744073709551616</integer>")},
        {"integer below -2^63", plist("<integer>-9223372036854775809</integer>")},
        {"integer with junk", plist("<integer>12a</integer>")},
        {"empty integer", plist("<integer></integer>")},
        {"real with junk", plist("<real>1.5x</real>")},
        {"real with two signs", plist("<real>+-1</real>")},
        {"date without Z", plist("<date>2001-01-01T00:00:00</date>")},
        {"date of month 13", plist("<date>2001-13-01T00:00:00Z</date>")},
        {"date of year 0", plist("<date>0000-01-01T00:00:00Z</date>")},
        {"date with hour 24", plist("<date>2001-01-01T24:00:00Z</date>")},
        {"unclosed", "<plist version=\"1.0\"><dict><key>a</key>"},
        {"undeclared entity", plist("<string>&nope;</string>")},
        // Never fetched: an external entity is no text of the document.
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
         "<plist><string>&ext;</string></plist>"},
        {"entity expansion beyond the limit",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
         "<plist><string>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</string></plist>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(PlistXmlReader::read(c.xml, &error));
        // Only the opening words are fixed for all rows; what follows them depends on the reason.
        EXPECT_TRUE(error.startsWith(QStringLiteral("not an XML property list"))) << error.toStdString();
    }
    QString error;
    EXPECT_FALSE(PlistXmlReader::read(plist("<array><integer>1</integer>\n<bad/></array>"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line 4"))) << error.toStdString();
}

namespace {

// A document whose entities nest `depth` levels of ten references each below one entity of
// `leaf` characters, and whose string references the top one `uses` times.
QByteArray nestedEntities(int leaf, int depth, int uses)
{
    // Entity e0 holds the leaf characters and each further entity is ten times the one before, so
    // the string expands to leaf * 10^depth * uses characters. For 20, 1 and 3 that is 600. With
    // depth 0 the loop does not run and the string refers to e0 directly.
    QByteArray dtd = "<!ENTITY e0 \"" + QByteArray(leaf, 'x') + "\">";
    for (int i = 1; i <= depth; ++i)
        dtd += "<!ENTITY e" + QByteArray::number(i) + " \"" +
               ("&e" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist [" + dtd +
           "]>\n<plist version=\"1.0\"><string>" + ("&e" + QByteArray::number(depth) + ";").repeated(uses) +
           "</string></plist>\n";
}

} // namespace

// What entities expand to is counted before any is expanded: up to 1 Mi characters in all a
// document is read, past that it is refused with the reader's message.
TEST(PlistXmlReader, EntityExpansionIsLimitedInAll)
{
    struct Case
    {
        const char *name;
        QByteArray xml;
        qsizetype length; // of the string read; -1: refused
    };
    // 103 uses of 10 * 1024 characters make 1054720, just over the limit of 1048576; 102 uses
    // would stay under it. The declaration is changed along with the bytes so that the two agree
    // on the encoding.
    const QByteArray utf16 = [] {
        QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        return QByteArray(
            encoder(QString::fromLatin1(nestedEntities(1024, 1, 103).replace("UTF-8", "UTF-16"))));
    }();
    // The rows sit close to the limit on both sides. 1024 uses of 1024 characters are exactly
    // 1048576 and are read; the row after it adds one more reference to e0, for 1049600 in all,
    // and is refused. 1000 * 1100 and 100 * 100 * 105 give 1100000 and 1050000. The attribute row
    // expands nothing in its content, so it shows that references in attribute values count as
    // well.
    const Case cases[] = {
        {"a few uses", nestedEntities(20, 1, 3), 600},
        {"1 Mi characters", nestedEntities(1024, 0, 1024), 1 << 20},
        {"one character more", nestedEntities(1024, 0, 1024).replace("</string>", "&e0;</string>"), -1},
        {"each use below the reader's own limit", nestedEntities(1000, 0, 1100), -1},
        {"nested", nestedEntities(100, 2, 105), -1},
        // 750 KB that would expand to 10^9 characters.
        {"nested and used 187,000 times", nestedEntities(4, 3, 187000), -1},
        {"in UTF-16", utf16, -1},
        {"in an attribute",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"" + QByteArray(1000, 'x') +
             "\">]><plist version=\"" + QByteArray("&e;").repeated(1100) + "\"><true/></plist>",
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto value = PlistXmlReader::read(c.xml, &error);
        if (c.length < 0) {
            EXPECT_FALSE(value);
            // 1048576 is the 1 << 20 of the row above; the message spells the limit out, so
            // changing the limit means changing this text.
            EXPECT_TRUE(error.startsWith("not an XML property list: entities expand to more than 1048576"))
                << error.toStdString();
            continue;
        }
        ASSERT_TRUE(value) << error.toStdString();
        // The length is compared, not just success, so a reference dropped on the way would be
        // noticed.
        EXPECT_EQ(value->stringRef().size(), c.length);
    }
}

// The 750 KB file of nested entities in a process of 1 GiB: refused with the reader's message,
// not ended by a failed allocation.
TEST(PlistXmlReader, NestedEntitiesAreRefusedInBoundedMemory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("nested.plist");
    // Written before the fork, so that the child does nothing under its memory limit but load the
    // file.
    ASSERT_TRUE(writePlistFile(path, nestedEntities(4, 3, 187000)));
    // The limit is set in a child process because a lowered hard limit cannot in general be raised
    // again and would stay in force for the tests that follow.
    const pid_t pid = fork();
    if (pid == 0) {
        // Soft and hard limit are both 2^30 bytes of address space.
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        // Code 90 keeps a limit that could not be set apart from a wrong answer by the reader,
        // which ends with 1.
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(90);
        QString error;
        const auto value = PlistCodec::load(path, nullptr, &error);
        // _exit ends the child without running destructors or the rest of the test program;
        // otherwise the child's copy of dir would delete the directory the parent still uses. Code
        // 0 needs both a refusal and the message about entities.
        _exit(!value && error.contains("entities expand to more than") ? 0 : 1);
    }
    // A failed fork returns -1, and waiting for that would mean waiting for any child.
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // An allocation failure that nobody catches aborts the process, which shows here as an end by
    // signal instead of an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// 300,000 levels of each container kind are refused at level 513, without recursion and in
// linear time; 512 levels below the top one are read.
TEST(PlistXmlReader, DeepNestingRefused)
{
    // Builds levels + 1 containers around one true, since the outermost is not counted. So 511
    // gives 512 containers, the deepest document that is read, and 512 gives 513, the first that
    // is refused.
    const auto nested = [](int levels, const QByteArray &open, const QByteArray &close) {
        return plist(open.repeated(levels + 1) + "<true/>" + close.repeated(levels + 1));
    };
    QString error;
    EXPECT_FALSE(PlistXmlReader::read(nested(300000, "<dict><key>k</key>", "</dict>"), &error));
    EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
    EXPECT_FALSE(PlistXmlReader::read(nested(300000, "<array>", "</array>"), &error));
    EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
    EXPECT_TRUE(PlistXmlReader::read(nested(511, "<dict><key>k</key>", "</dict>")));
    EXPECT_FALSE(PlistXmlReader::read(nested(512, "<dict><key>k</key>", "</dict>")));
    // The writer holds to the same limit, so that it never writes what cannot be read.
    PlistValue deep(true);
    // 512 arrays around the true, the same depth as nested(511), which must survive writing and
    // reading.
    for (int i = 0; i < 512; ++i)
        deep = PlistValue(PlistArray{deep});
    EXPECT_EQ(PlistXmlReader::read(PlistXmlWriter::write(deep)), deep);
    // One more array makes 513, and the writer answers with empty bytes and the reader's own
    // message.
    EXPECT_TRUE(PlistXmlWriter::write(PlistValue(PlistArray{deep}), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
}

// Text XML 1.0 cannot carry is refused naming its place instead of being written into a file
// that no reader takes back; a carriage return survives as a reference.
TEST(PlistXmlWriter, RefusesTextXmlCannotCarry)
{
    struct Case
    {
        const char *name;
        PlistValue tree;
        // The path from the root to the offending value: keys and array indexes from 0, each after
        // a slash, with a single slash for the root itself. The second element under key a is
        // /a/1.
        const char *place;
    };
    // The string with NUL is given its length of 3, because the literal would otherwise end after
    // the x. For a bad key, the path ends in that key, control character included.
    const Case cases[] = {
        {"NUL in a string", dict({{"a", PlistValue(PlistArray{"x", QString::fromUtf8("x\0y", 3)})}}), "/a/1"},
        {"control character", dict({{"k", PlistValue(QStringLiteral("bell\x07"))}}), "/k"},
        {"lone surrogate", PlistValue(PlistArray{PlistValue(QString(QChar(0xD800)))}), "/0"},
        {"U+FFFF", PlistValue(QString(QChar(0xFFFF))), "/"},
        {"key with a control character", dict({{QStringLiteral("a\x01"), PlistValue(true)}}), "/a\x01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_TRUE(PlistXmlWriter::write(c.tree, &error).isEmpty());
        // The blanks around the path make the match cover all of it; without them the root's slash
        // would also match /k.
        EXPECT_TRUE(error.contains(QStringLiteral(" at %1 ").arg(QString::fromUtf8(c.place))))
            << error.toStdString();
    }
    // Each piece needs care of its own. A raw carriage return would be read back as a line feed,
    // so it has to go out as a reference. The emoji is a surrogate pair and must pass although a
    // lone surrogate is refused. The sequence ]]> may not stand raw in text, and the literal &amp;
    // must come back as five characters, not as one.
    const PlistValue text(QStringLiteral("a\r\nb\rc\t\U0001F600 ]]> &amp;"));
    EXPECT_EQ(PlistXmlReader::read(PlistXmlWriter::write(text)), text);
}

// The layout: markup indented by tabs, one per level; text inside strings exactly as it is,
// whatever blanks its lines start with.
TEST(PlistXmlWriter, IndentsMarkupWithTabsOnly)
{
    const QString multiLine = QStringLiteral("first\n    four spaces\n\ttab\n  \t mixed  \n");
    const PlistValue tree = dict(
        {{"a", PlistValue(PlistArray{PlistValue::emptyArray(), multiLine, PlistValue(QByteArray(100, 'z'))})},
         {"d", PlistValue::emptyDictionary()}});
    const QByteArray xml = PlistXmlWriter::write(tree);
    // The 100 bytes become 136 base64 characters, which fill exactly two lines of 68, each
    // indented like the data tags. The closing string tag follows the text at once, since a line
    // break or tab before it would become part of the string. Empty containers are written as a
    // single tag.
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\">\n"
                                "<dict>\n"
                                "\t<key>a</key>\n"
                                "\t<array>\n"
                                "\t\t<array/>\n"
                                "\t\t<string>first\n    four spaces\n\ttab\n  \t mixed  \n</string>\n"
                                "\t\t<data>\n"
                                "\t\t" +
                                QByteArray(100, 'z').toBase64().left(68) + "\n\t\t" +
                                QByteArray(100, 'z').toBase64().mid(68) +
                                "\n"
                                "\t\t</data>\n"
                                "\t</array>\n"
                                "\t<key>d</key>\n"
                                "\t<dict/>\n"
                                "</dict>\n"
                                "</plist>\n";
    EXPECT_EQ(xml, expected);
    // Reading the layout back shows that the indentation between elements and inside the data does
    // not leak into the values.
    EXPECT_EQ(PlistXmlReader::read(xml), tree);
}

// A 400,000-element array written by plistlib is read whole, and one written by us is read
// whole by plistlib (the time beside plistlib's is measured in the benchmarks); plistlib's
// binary form of it reads the same.
TEST(PlistXmlReader, LargeArrayBothWays)
{
    // Without Python there is nothing to compare with, so the test ends here.
    if (!requireTool(kPython))
        return;
    QTemporaryDir dir;
    const QString theirs = dir.filePath("theirs.plist"), ours = dir.filePath("ours.plist");
    // Odd places hold their index as an integer and even ones a string such as item 2, so both
    // kinds alternate through the list. The Python check further down rebuilds the list with the
    // same expression, and the two have to stay alike.
    ASSERT_EQ(
        runTool(kPython,
                {"-c",
                 "import plistlib,sys\n"
                 "plistlib.dump([i if i%2 else 'item %d'%i for i in range(400000)],open(sys.argv[1],'wb'))",
                 theirs}),
        0);
    QString error;
    const std::optional<PlistValue> read = PlistCodec::fromXml(readPlistFile(theirs), &error);
    ASSERT_TRUE(read) << error.toStdString();
    ASSERT_EQ(read->count(), 400000);
    // The last two elements, one of each kind, show that the order held to the end.
    EXPECT_EQ(read->at(399999), PlistValue::integer(399999));
    EXPECT_EQ(read->at(399998), PlistValue("item 399998"));
    ASSERT_TRUE(writePlistFile(ours, PlistCodec::toXml(*read)));
    QByteArray out;
    // The comparison is made inside Python, so that only the word True or False has to come back,
    // not the whole list.
    ASSERT_EQ(runTool(kPython,
                      {"-c",
                       "import plistlib,sys\n"
                       "a=plistlib.load(open(sys.argv[1],'rb'))\n"
                       "print(a==[i if i%2 else 'item %d'%i for i in range(400000)])",
                       ours},
                      &out),
              0);
    EXPECT_EQ(out.trimmed(), QByteArray("True"));
    // The same list in binary: elements taken in order, not each looked up from the start.
    const QString binary = dir.filePath("theirs.bin");
    ASSERT_EQ(runTool(kPython, {"-c",
                                "import plistlib,sys\n"
                                "plistlib.dump(plistlib.load(open(sys.argv[1],'rb')),open(sys.argv[2],'wb'),"
                                "fmt=plistlib.FMT_BINARY)",
                                theirs, binary}),
              0);
    const std::optional<PlistValue> fromBinary = PlistCodec::fromBinary(readPlistFile(binary), &error);
    ASSERT_TRUE(fromBinary) << error.toStdString();
    // Equality includes the number width, so the binary reader has to give these integers the same
    // type code as the XML reader does.
    EXPECT_EQ(*fromBinary, *read);
}
