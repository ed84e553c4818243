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

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kOracle = QStringLiteral(ZEMBO_SOURCE_DIR "/tests/platform/foundation/plist_oracle.py");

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
