// Property-list round trips checked against two independent implementations: libplist's
// plistutil and Python's plistlib.
#include "platform/foundation/PlistCodec.h"

#include "PlistJson.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

// Every kind the formats share, with keys out of order, text that needs escaping, the
// integer widths the binary format chooses between and both ends of the 64-bit range.
PlistValue fixture(bool withUid)
{
    PlistValue nested = PlistValue::emptyDictionary();
    nested.dictionary().insert("k", PlistValue("v"));
    PlistValue list = PlistValue::emptyArray();
    list.array() = {PlistValue::integer(1), PlistValue("two"), PlistValue::emptyArray(),
                    PlistValue::emptyDictionary(), PlistValue(PlistArray{PlistValue(true), nested})};
    PlistDictionary d;
    d.insert("zeta", PlistValue(QStringLiteral("Grüße <&> \"quoted\" 'x' \u65e5\u672c \U0001F600")));
    d.insert("alpha", PlistValue::integer(0));
    d.insert("neg", PlistValue::integer(-5));
    d.insert("int8", PlistValue::integer(200));
    d.insert("int16", PlistValue::integer(40000));
    d.insert("int32", PlistValue::integer(3000000000LL));
    d.insert("max", PlistValue::integer(std::numeric_limits<qint64>::max()));
    d.insert("min", PlistValue::integer(std::numeric_limits<qint64>::min()));
    d.insert("umax", PlistValue(std::numeric_limits<quint64>::max()));
    d.insert("real", PlistValue(1.5));
    d.insert("tiny", PlistValue(1e-300));
    d.insert("pi", PlistValue(3.141592653589793));
    d.insert("negreal", PlistValue(-2.25e10));
    d.insert("yes", PlistValue(true));
    d.insert("no", PlistValue(false));
    d.insert("when", PlistValue::dateFromAbsoluteTime(100));
    d.insert("before2001", PlistValue::dateFromAbsoluteTime(-315360000));
    d.insert("later", PlistValue::dateFromAbsoluteTime(1000000000));
    d.insert("blob", PlistValue(allBytes()));
    d.insert("emptyData", PlistValue(QByteArray()));
    d.insert("emptyString", PlistValue(QString()));
    d.insert("list", list);
    d.insert("emptyDict", PlistValue::emptyDictionary());
    d.insert("", PlistValue("empty key"));
    if (withUid)
        d.insert("uid", PlistValue::uid(7));
    return PlistValue(d);
}

class PlistCodecOracle : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Python reads a file we wrote.
    std::optional<PlistValue> readWithPython(const QString &file)
    {
        QByteArray out, err;
        const int rc = runTool(kPython, {kOracle, "to-json", file}, &out, {}, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        if (rc != 0)
            return std::nullopt;
        return fromTagged(QJsonDocument::fromJson(out).array());
    }

    // Python writes a file we read.
    bool writeWithPython(const PlistValue &value, const QString &file, const char *format)
    {
        QFile json(path("tree.json"));
        EXPECT_TRUE(json.open(QIODevice::WriteOnly));
        json.write(QJsonDocument(toTagged(value).toArray()).toJson());
        json.close();
        QByteArray err;
        const int rc =
            runTool(kPython, {kOracle, "from-json", json.fileName(), file, format}, nullptr, {}, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        return rc == 0;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(PlistCodecOracle, PythonReadsWhatWeWrite)
{
    if (!requireTool(kPython))
        return;
    const PlistValue tree = fixture(false);
    for (const auto format : {PlistCodec::Format::Xml, PlistCodec::Format::Binary}) {
        SCOPED_TRACE(format == PlistCodec::Format::Xml ? "xml" : "binary");
        const QString file = path("ours.plist");
        QString error;
        ASSERT_TRUE(PlistCodec::save(tree, file, format, &error)) << error.toStdString();
        const auto read = readWithPython(file);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, tree) << QJsonDocument(toTagged(*read).toArray()).toJson().toStdString();
    }
}

TEST_F(PlistCodecOracle, WeReadWhatPythonWrites)
{
    if (!requireTool(kPython))
        return;
    const PlistValue tree = fixture(false);
    for (const char *format : {"xml", "binary"}) {
        SCOPED_TRACE(format);
        const QString file = path(QStringLiteral("python.%1").arg(format));
        ASSERT_TRUE(writeWithPython(tree, file, format));
        PlistCodec::Format detected;
        QString error;
        const auto read = PlistCodec::load(file, &detected, &error);
        ASSERT_TRUE(read) << error.toStdString();
        EXPECT_EQ(detected,
                  QByteArray(format) == "xml" ? PlistCodec::Format::Xml : PlistCodec::Format::Binary);
        EXPECT_EQ(*read, tree) << QJsonDocument(toTagged(*read).toArray()).toJson().toStdString();
    }
}

TEST_F(PlistCodecOracle, PlistutilConvertsBothWays)
{
    if (!requireTool("plistutil"))
        return;
    // plistutil's XML reader keeps a UID written as XML (a "CF$UID" dictionary) a
    // dictionary, so UIDs travel only from binary to XML here.
    struct Case
    {
        const char *name;
        PlistCodec::Format ours, theirs;
        bool withUid;
    };
    const Case cases[] = {{"xml to binary", PlistCodec::Format::Xml, PlistCodec::Format::Binary, false},
                          {"binary to xml", PlistCodec::Format::Binary, PlistCodec::Format::Xml, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PlistValue tree = fixture(c.withUid);
        const QString in = path("in.plist"), out = path("out.plist");
        ASSERT_TRUE(PlistCodec::save(tree, in, c.ours));
        QFile::remove(out);
        QByteArray err;
        ASSERT_EQ(runTool("plistutil", {"-i", in, "-o", out}, nullptr, {}, &err), 0) << err.toStdString();
        PlistCodec::Format detected;
        const auto read = PlistCodec::load(out, &detected);
        ASSERT_TRUE(read);
        EXPECT_EQ(detected, c.theirs);
        EXPECT_EQ(*read, tree);
    }
}

TEST_F(PlistCodecOracle, FractionalDatesSurviveBinary)
{
    if (!requireTool(kPython))
        return;
    PlistDictionary d{{"t", PlistValue::dateFromAbsoluteTime(123.25)},
                      {"early", PlistValue::dateFromAbsoluteTime(-0.5)}};
    const PlistValue tree(d);
    ASSERT_TRUE(PlistCodec::save(tree, path("d.bin"), PlistCodec::Format::Binary));
    const auto read = readWithPython(path("d.bin"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, tree);
    ASSERT_TRUE(writeWithPython(tree, path("p.bin"), "binary"));
    EXPECT_EQ(PlistCodec::load(path("p.bin")), tree);
}

TEST(PlistCodec, RejectsWhatIsNoPropertyList)
{
    const QByteArray binary = PlistCodec::toBinary(PlistValue(PlistArray{PlistValue("a"), PlistValue(1)}));
    ASSERT_FALSE(binary.isEmpty());
    struct Case
    {
        const char *name;
        QByteArray data;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("hello world")},
        {"xml without plist", QByteArray("<?xml version=\"1.0\"?><html/>")},
        {"unclosed xml", QByteArray("<plist version=\"1.0\"><dict><key>a</key>")},
        {"truncated binary", binary.left(binary.size() - 10)},
        {"binary header only", QByteArray("bplist00")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(PlistCodec::fromData(c.data, nullptr, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(PlistCodec::fromBinary("<plist version=\"1.0\"><true/></plist>"));
}

TEST(PlistCodec, WritersRefuseInvalidTrees)
{
    QString error;
    PlistValue withHole = PlistValue::emptyArray();
    withHole.array().append(PlistValue());
    EXPECT_TRUE(PlistCodec::toXml(withHole, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    // Far beyond the library's 32-bit seconds: refused rather than wrapped.
    EXPECT_TRUE(PlistCodec::toBinary(PlistValue::dateFromAbsoluteTime(1e12), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(PlistCodec, SaveReplacesAtomicallyWithPermissions)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("prefs.plist");
    ASSERT_TRUE(PlistCodec::save(PlistValue("old"), file, PlistCodec::Format::Xml));
    ASSERT_TRUE(PlistCodec::save(PlistValue("new"), file, PlistCodec::Format::Binary, nullptr,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(PlistCodec::load(file), PlistValue("new"));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"prefs.plist"});
    // A failed write leaves the old file as it was.
    EXPECT_FALSE(PlistCodec::save(PlistValue(), file, PlistCodec::Format::Xml));
    EXPECT_EQ(PlistCodec::load(file), PlistValue("new"));
    EXPECT_FALSE(
        PlistCodec::save(PlistValue("x"), dir.filePath("missing/dir/f.plist"), PlistCodec::Format::Xml));
}

// A link planted at the file's name is replaced by the new file; the file it leads to stays
// as it was, and an existing file's mode is kept.
TEST(PlistCodec, SaveNeverWritesThroughALink)
{
    QTemporaryDir dir;
    const auto bytes = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QString outside = dir.filePath("outside.plist");
    ASSERT_TRUE(PlistCodec::save(PlistValue("theirs"), outside, PlistCodec::Format::Xml));
    const QByteArray before = bytes(outside);
    ASSERT_FALSE(before.isEmpty());
    const QString file = dir.filePath("prefs.plist");
    ASSERT_TRUE(QFile::link(outside, file));
    ASSERT_TRUE(PlistCodec::save(PlistValue("ours"), file, PlistCodec::Format::Xml));
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    EXPECT_EQ(PlistCodec::load(file), PlistValue("ours"));
    EXPECT_EQ(bytes(outside), before);

    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    ASSERT_TRUE(PlistCodec::save(PlistValue("again"), file, PlistCodec::Format::Binary));
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"outside.plist", "prefs.plist"}));
}

namespace {

// A binary property list built by hand: object i is an array holding refs[i] (an empty
// array when refs[i] is empty), object 0 is the top. 4-byte offsets and references.
QByteArray binaryGraph(const std::vector<std::vector<quint32>> &refs)
{
    QByteArray data("bplist00");
    std::vector<quint32> offsets;
    const auto be32 = [&](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            data.append(char((v >> shift) & 0xFF));
    };
    for (const std::vector<quint32> &children : refs) {
        offsets.push_back(quint32(data.size()));
        if (children.size() < 15) {
            data.append(char(0xA0 | children.size()));
        } else {
            data.append(char(0xAF));
            data.append(char(0x12));
            be32(quint32(children.size()));
        }
        for (quint32 c : children)
            be32(c);
    }
    const quint32 table = quint32(data.size());
    for (quint32 o : offsets)
        be32(o);
    data.append(QByteArray(6, '\0'));
    data.append(char(4));
    data.append(char(4));
    const auto be64 = [&](quint64 v) {
        for (int shift = 56; shift >= 0; shift -= 8)
            data.append(char((v >> shift) & 0xFF));
    };
    be64(refs.size());
    be64(0);
    be64(table);
    return data;
}

// Arrays nested `levels` deep below the top one.
QByteArray binaryChain(int levels)
{
    std::vector<std::vector<quint32>> refs(size_t(levels) + 1);
    for (int i = 0; i < levels; ++i)
        refs[size_t(i)] = {quint32(i + 1)};
    return binaryGraph(refs);
}

QByteArray xmlChain(int levels, const QByteArray &leaf = {})
{
    return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">" + QByteArray("<array>").repeated(levels + 1) +
           leaf + QByteArray("</array>").repeated(levels + 1) + "</plist>";
}

} // namespace

// The readers of the library recurse once per level and crash far below the sizes tried
// here; nesting beyond 512 levels is refused before the library sees the bytes, in either
// format, and what stays within the limit is read as before.
TEST(PlistCodec, DeepNestingRefusedBeforeTheLibraryReadsIt)
{
    struct Case
    {
        const char *name;
        QByteArray data;
        bool accepted;
    };
    const Case cases[] = {
        {"xml 512 levels", xmlChain(512), true},
        {"xml 513 levels", xmlChain(513), false},
        {"xml 511 levels and a leaf", xmlChain(511, "<integer>1</integer>"), true},
        {"xml 512 levels and a leaf", xmlChain(512, "<integer>1</integer>"), false},
        {"xml 300000 levels", xmlChain(300000), false},
        {"xml 300000 unknown elements", "<plist version=\"1.0\">" + QByteArray("<x>").repeated(300000),
         false},
        {"binary 512 levels", binaryChain(512), true},
        {"binary 513 levels", binaryChain(513), false},
        {"binary 200000 levels", binaryChain(200000), false},
    };
    // The scan stays linear on markup it skips (a quadratic one would not end in a test's
    // time on this megabyte of declarations).
    EXPECT_FALSE(PlistCodec::fromXml(QByteArray("<!x>").repeated(1 << 18)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const std::optional<PlistValue> read = PlistCodec::fromData(c.data, nullptr, &error);
        EXPECT_EQ(read.has_value(), c.accepted) << error.toStdString();
        if (!c.accepted && !QByteArray(c.name).contains("unknown")) {
            EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
        }
    }
}

// Binary lists whose keys or values hold NUL are read with the NUL in place (the library
// once used here stopped on such a key and cut such values).
TEST(PlistCodec, StringsWithNulAreReadWhole)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        const char *python;
        QString key;
        QString value;
    };
    const Case cases[] = {
        {"utf-16 key", "{'\\u00e4\\x00': 'v'}", QString::fromUtf16(u"\u00e4\0", 2), QStringLiteral("v")},
        {"ascii key", "{'a\\x00b': 'v'}", QString::fromUtf16(u"a\0b", 3), QStringLiteral("v")},
        {"value", "{'type': 'a\\x00b'}", QStringLiteral("type"), QString::fromUtf16(u"a\0b", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QString::fromLatin1(c.name));
        const QString script = QStringLiteral("import plistlib,sys\nopen(sys.argv[1],'wb').write("
                                              "plistlib.dumps(%1, fmt=plistlib.FMT_BINARY))")
                                   .arg(QString::fromLatin1(c.python));
        ASSERT_EQ(runTool(kPython, {"-c", script, file}), 0);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString error;
        const std::optional<PlistValue> read = PlistCodec::fromBinary(f.readAll(), &error);
        ASSERT_TRUE(read.has_value()) << error.toStdString();
        ASSERT_TRUE(read->isDictionary());
        ASSERT_EQ(read->count(), 1);
        EXPECT_EQ(read->toDictionary().keyAt(0), c.key);
        EXPECT_EQ(read->toDictionary().valueAt(0).toString(), c.value);
    }
}

// Markup inside comments, CDATA sections and declarations is no nesting; the bytes a binary
// list shares between containers are measured once, and a reference cycle is refused.
TEST(PlistCodec, NestingScanFollowsTheFormats)
{
    const QByteArray deepText = QByteArray("<array>").repeated(600);
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY a \"<array>\"> ]>\n"
                           "<plist version=\"1.0\"><!-- " +
                           deepText + " --><array><string><![CDATA[" + deepText +
                           "]]></string><array/><string a='>'>x</string></array></plist>";
    const std::optional<PlistValue> read = PlistCodec::fromXml(xml);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->toArray().size(), 3);
    EXPECT_EQ(read->toArray().at(0).toString(), QString::fromLatin1(deepText));

    // 600 arrays each holding the next and the last: shared objects, measured once.
    std::vector<std::vector<quint32>> shared(601);
    for (quint32 i = 0; i + 1 < 600; ++i)
        shared[i] = {i + 1, 600};
    QString error;
    EXPECT_FALSE(PlistCodec::fromBinary(binaryGraph(shared), &error));
    EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
    for (quint32 i = 0; i < 600; ++i)
        shared[i] = {600, 600, 600};
    EXPECT_TRUE(PlistCodec::fromBinary(binaryGraph(shared)));
    // 40 levels, each array holding the next one twice: 400 bytes a reader would turn into
    // 2^41 values.
    std::vector<std::vector<quint32>> doubling(41);
    for (quint32 i = 0; i < 40; ++i)
        doubling[i] = {i + 1, i + 1};
    EXPECT_FALSE(PlistCodec::fromBinary(binaryGraph(doubling), &error));
    EXPECT_EQ(error, QStringLiteral("property list too large"));
    EXPECT_FALSE(PlistCodec::fromBinary(binaryGraph({{1}, {2}, {0}}), &error));
    EXPECT_EQ(error, QStringLiteral("not a binary property list"));
    EXPECT_FALSE(PlistCodec::fromBinary(binaryGraph({{1}, {7}}), &error));
    // Within the limit, a chain made here reads the same as Python's reading of it.
    if (!requireTool(kPython))
        return;
    QTemporaryDir dir;
    const QString file = dir.filePath("chain.plist");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(binaryChain(40));
    out.close();
    QByteArray json;
    ASSERT_EQ(runTool(kPython, {kOracle, "to-json", file}, &json), 0);
    const std::optional<PlistValue> mine = PlistCodec::load(file);
    ASSERT_TRUE(mine);
    EXPECT_EQ(toTagged(*mine).toArray(), QJsonDocument::fromJson(json).array());
}

// A FIFO (or a link to one) in a property list's place is refused at once, never waited on.
TEST(PlistCodec, LoadRefusesFifoWithoutWaiting)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("list.plist");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, dir.filePath("link.plist")));
    for (const QString &path : {fifo, dir.filePath("link.plist"), dir.path()}) {
        QString error;
        EXPECT_FALSE(PlistCodec::load(path, nullptr, &error));
        EXPECT_EQ(error, QStringLiteral("not a regular file"));
    }
}

// Dates beyond 32-bit seconds from 2001 (distantPast, distantFuture) were clamped to 1932 on
// reading and refused on writing; they now keep their value both ways, with four-digit years
// in XML, as plistlib reads and writes them. (Fractions, -0.5 among them, are pinned by
// FractionalDatesSurviveBinary: XML dates hold whole seconds.)
TEST(PlistCodec, WideDatesKeepTheirValue)
{
    if (!requireTool(kPython))
        return;
    const double edge = 2147483648.0; // 2^31
    const double times[] = {-63113904000.0, 63113904000.0, -edge - 1, -edge,
                            -edge + 1,      edge - 1,      edge,      edge + 1};
    PlistArray dates;
    for (double t : times)
        dates.append(PlistValue::dateFromAbsoluteTime(t));
    const PlistValue tree{dates};
    QTemporaryDir dir;
    for (PlistCodec::Format format : {PlistCodec::Format::Binary, PlistCodec::Format::Xml}) {
        const QString file = dir.filePath(format == PlistCodec::Format::Binary ? "d.bin" : "d.xml");
        QString error;
        ASSERT_TRUE(PlistCodec::save(tree, file, format, &error)) << error.toStdString();
        EXPECT_EQ(PlistCodec::load(file), tree);
        QByteArray out;
        ASSERT_EQ(runTool(kPython,
                          {"-c",
                           "import plistlib,sys,datetime\n"
                           "e=datetime.datetime(2001,1,1)\n"
                           "print(' '.join(repr((d-e).total_seconds()) for d in "
                           "plistlib.load(open(sys.argv[1],'rb'))))",
                           file},
                          &out),
                  0);
        EXPECT_EQ(out.trimmed(),
                  QByteArray("-63113904000.0 63113904000.0 -2147483649.0 -2147483648.0 -2147483647.0 "
                             "2147483647.0 2147483648.0 2147483649.0"));
    }
    EXPECT_TRUE(PlistCodec::toXml(tree).contains("<date>0001-01-01T00:00:00Z</date>"));
    // What plistlib writes for the two, read by us.
    QByteArray xml;
    ASSERT_EQ(
        runTool(kPython,
                {"-c",
                 "import plistlib,sys,datetime\nsys.stdout.buffer.write(plistlib.dumps([datetime.datetime(1,"
                 "1,1),datetime.datetime(4001,1,1)],fmt=plistlib.FMT_BINARY))"},
                &xml),
        0);
    const std::optional<PlistValue> read = PlistCodec::fromData(xml);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at(0).absoluteTime(), -63113904000.0);
    EXPECT_EQ(read->at(1).absoluteTime(), 63113904000.0);
}

// Values at the edges of what each form holds, through both forms and both oracles: reals
// without digits and negative zero, the unsigned maximum, UIDs, years 1 and 4001 and the
// 32-bit edges of 1901/2069 (±2^31 s from 2001), text with markup characters and lines
// starting with blanks. Compared as tagged text, so that NaN equals NaN and -0 differs from 0.
TEST_F(PlistCodecOracle, EdgeValuesSurviveBothFormsAndBothOracles)
{
    if (!requireTool(kPython) || !requireTool("plistutil"))
        return;
    const double inf = std::numeric_limits<double>::infinity();
    const double edge = 2147483648.0; // 2^31
    PlistArray dates;
    for (double t : {-63113904000.0, 63113904000.0, -edge - 1, -edge, -edge + 1, edge - 1, edge, edge + 1})
        dates.append(PlistValue::dateFromAbsoluteTime(t));
    PlistDictionary d;
    d.insert("reals", PlistValue(PlistArray{PlistValue(std::nan("")), PlistValue(inf), PlistValue(-inf),
                                            PlistValue(-0.0), PlistValue(5e-324),
                                            PlistValue(1.7976931348623157e308)}));
    d.insert("umax", PlistValue(std::numeric_limits<quint64>::max()));
    d.insert("dates", PlistValue(dates));
    d.insert("text",
             PlistValue(QStringLiteral("  leading blanks\n\ttab line\n    four\n&<>\"' ]]> \u00e9\n")));
    d.insert("<&key>", PlistValue(QStringLiteral("a&b<c>d")));
    const PlistValue tree(d);
    const auto tagged = [](const PlistValue &v) {
        return QJsonDocument(toTagged(v).toArray()).toJson(QJsonDocument::Compact);
    };
    for (const auto format : {PlistCodec::Format::Xml, PlistCodec::Format::Binary}) {
        const bool xml = format == PlistCodec::Format::Xml;
        SCOPED_TRACE(xml ? "xml" : "binary");
        const QString ours = path(xml ? "ours.xml" : "ours.bin");
        QString error;
        ASSERT_TRUE(PlistCodec::save(tree, ours, format, &error)) << error.toStdString();
        // Our file read by us, by plistlib, and converted to the other form by plistutil.
        const std::optional<PlistValue> back = PlistCodec::load(ours);
        ASSERT_TRUE(back);
        EXPECT_EQ(tagged(*back), tagged(tree));
        const std::optional<PlistValue> python = readWithPython(ours);
        ASSERT_TRUE(python);
        EXPECT_EQ(tagged(*python), tagged(tree));
        const QString converted = path(xml ? "plistutil.bin" : "plistutil.xml");
        QFile::remove(converted);
        ASSERT_EQ(runTool("plistutil", {"-i", ours, "-o", converted}), 0);
        const std::optional<PlistValue> fromPlistutil = PlistCodec::load(converted);
        ASSERT_TRUE(fromPlistutil);
        EXPECT_EQ(tagged(*fromPlistutil), tagged(tree));
        // plistlib's file read by us.
        const QString theirs = path(xml ? "python.xml" : "python.bin");
        ASSERT_TRUE(writeWithPython(tree, theirs, xml ? "xml" : "binary"));
        const std::optional<PlistValue> fromPython = PlistCodec::load(theirs);
        ASSERT_TRUE(fromPython);
        EXPECT_EQ(tagged(*fromPython), tagged(tree));
    }
    // UIDs: plistlib writes them only in binary; both readers take ours from either form
    // (plistlib sees the XML one as its "CF$UID" dictionary).
    const PlistValue uids(PlistArray{PlistValue::uid(0), PlistValue::uid(255), PlistValue::uid(70000)});
    for (const auto format : {PlistCodec::Format::Xml, PlistCodec::Format::Binary}) {
        const QString file = path("uids.plist");
        ASSERT_TRUE(PlistCodec::save(uids, file, format));
        EXPECT_EQ(PlistCodec::load(file), uids);
        QByteArray out;
        ASSERT_EQ(runTool(kPython,
                          {"-c",
                           "import plistlib,sys\n"
                           "print([u.data if isinstance(u,plistlib.UID) else u['CF$UID'] "
                           "for u in plistlib.load(open(sys.argv[1],'rb'))])",
                           file},
                          &out),
                  0);
        EXPECT_EQ(out.trimmed(), QByteArray("[0, 255, 70000]"));
    }
    ASSERT_TRUE(writeWithPython(uids, path("python-uids.bin"), "binary"));
    EXPECT_EQ(PlistCodec::load(path("python-uids.bin")), uids);
    // A date half a second before 2001 lies in the second 23:59:59, as plistlib writes it.
    QByteArray python;
    ASSERT_EQ(
        runTool(kPython,
                {"-c",
                 "import plistlib,datetime,sys\n"
                 "sys.stdout.buffer.write(plistlib.dumps(datetime.datetime(2000,12,31,23,59,59,500000)))"},
                &python),
        0);
    EXPECT_TRUE(python.contains("<date>2000-12-31T23:59:59Z</date>"));
    EXPECT_TRUE(PlistCodec::toXml(PlistValue::dateFromAbsoluteTime(-0.5))
                    .contains("<date>2000-12-31T23:59:59Z</date>"));
}
