// The object-table check that runs before libplist reads a binary property list: object
// graphs built byte by byte here, and lists written by Python's plistlib.
#include "platform/foundation/BinaryPlistCheck.h"
#include "platform/foundation/PlistCodec.h"

#include "PlistJson.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

using Result = BinaryPlistCheck::Result;

// One object of a hand-made list: an array of references, or a data object.
struct Object
{
    std::vector<quint64> refs;
    std::optional<QByteArray> data;
};

int widthFor(quint64 value)
{
    int width = 1;
    while (width < 8 && (value >> (8 * width)) != 0)
        ++width;
    return width;
}

void appendBigEndian(QByteArray &out, quint64 value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

void appendCount(QByteArray &out, int type, quint64 n)
{
    if (n < 15) {
        out.append(char((type << 4) | int(n)));
        return;
    }
    out.append(char((type << 4) | 0x0F));
    const int width = n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x100000000ULL ? 4 : 8;
    out.append(char(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    appendBigEndian(out, n, width);
}

// A binary property list of the objects, object 0 the top, with the narrowest offsets and
// references that fit (as the usual writers choose them).
QByteArray build(const std::vector<Object> &objects)
{
    const int refSize = widthFor(objects.size() - 1);
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const Object &object : objects) {
        offsets.push_back(quint64(out.size()));
        if (object.data) {
            appendCount(out, 0x4, quint64(object.data->size()));
            out.append(*object.data);
            continue;
        }
        appendCount(out, 0xA, object.refs.size());
        for (quint64 ref : object.refs)
            appendBigEndian(out, ref, refSize);
    }
    const quint64 table = quint64(out.size());
    const int offsetSize = widthFor(table);
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(refSize));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}

// Arrays nested `levels` deep below the top one, each holding the next `fanOut` times.
QByteArray chain(int levels, int fanOut = 1)
{
    std::vector<Object> objects(size_t(levels) + 1);
    for (int i = 0; i < levels; ++i)
        objects[size_t(i)].refs.assign(size_t(fanOut), quint64(i + 1));
    return build(objects);
}

// A top array holding a chain of arrays `height` levels deep (with a leaf at its end) and a
// second chain `depth` levels deep that ends in the first one: met first near the top, the
// shared chain is met again `depth` levels further down.
QByteArray sharedChain(int height, int depth)
{
    const auto shared = quint64(1), path = quint64(height) + 2;
    std::vector<Object> objects(size_t(path) + size_t(depth));
    objects[0].refs = {shared, path};
    for (quint64 i = 0; i < quint64(height); ++i)
        objects[size_t(shared + i)].refs = {shared + i + 1};
    objects[size_t(shared) + size_t(height)].data = QByteArray("end");
    for (quint64 i = 0; i < quint64(depth); ++i)
        objects[size_t(path + i)].refs = {i + 1 < quint64(depth) ? path + i + 1 : shared};
    return build(objects);
}

// One array holding `refs` references to a single data object of `size` bytes.
QByteArray sharedLeaf(qsizetype size, int refs)
{
    std::vector<Object> objects(2);
    objects[0].refs.assign(size_t(refs), 1);
    objects[1].data = QByteArray(size, 'x');
    return build(objects);
}

QByteArray withByte(QByteArray data, qsizetype at, char value)
{
    data[at < 0 ? data.size() + at : at] = value;
    return data;
}

} // namespace

TEST(BinaryPlistCheck, MeasuresTheObjectGraph)
{
    const QByteArray twoArrays = build({{{1}, {}}, {{}, {}}});
    struct Case
    {
        const char *name;
        QByteArray data;
        Result expected;
    };
    const Case cases[] = {
        {"a leaf on top", build({{{}, QByteArray("abc")}}), Result::Acceptable},
        {"512 levels", chain(512), Result::Acceptable},
        {"513 levels", chain(513), Result::TooDeep},
        {"200000 levels", chain(200000), Result::TooDeep},
        // Each array refers twice to the next: 2^26 values from about 150 bytes.
        {"26 doubling levels", chain(26, 2), Result::TooLarge},
        // 2^200 values: a walk that expands what it measures never ends.
        {"200 doubling levels", chain(200, 2), Result::TooLarge},
        // A shared chain counts at its deepest place.
        {"chain of 200 met again 200 down", sharedChain(200, 200), Result::Acceptable},
        {"chain of 300 met again 300 down", sharedChain(300, 300), Result::TooDeep},
        {"shared empty array, 100000 references", build({{std::vector<quint64>(100000, 1), {}}, {{}, {}}}),
         Result::Acceptable},
        // Keys repeated in every dictionary are leaves shared the same way.
        {"64-byte leaf, 100000 references", sharedLeaf(64, 100000), Result::Acceptable},
        {"1 MiB leaf, 4096 references", sharedLeaf(1 << 20, 4096), Result::TooLarge},
        {"cycle", build({{{1}, {}}, {{0}, {}}}), Result::Malformed},
        {"array holding itself", build({{{0}, {}}}), Result::Malformed},
        {"reference past the table", build({{{2}, {}}, {{}, {}}}), Result::Malformed},
        {"data longer than the file", withByte(build({{{}, QByteArray("abc")}}), 8, char(0x4E)),
         Result::Malformed},
        {"offset past the objects", withByte(twoArrays, -33, char(0x7F)), Result::Malformed},
        {"top object past the count", withByte(twoArrays, -9, char(2)), Result::Malformed},
        {"reference width 0", withByte(twoArrays, -25, char(0)), Result::Malformed},
        {"trailer only", QByteArray("bplist00") + QByteArray(32, '\0'), Result::Malformed},
        {"header only", QByteArray("bplist00"), Result::Malformed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The check runs beside the test, which waits for it far longer than it takes: a walk
        // that expands what it measures (the library took over 20 s on 26 doubling levels)
        // does not end on 200 and fails here instead of hanging the test.
        std::packaged_task<Result(QByteArray)> task(
            [](const QByteArray &data) { return BinaryPlistCheck::check(data); });
        std::future<Result> checked = task.get_future();
        std::thread(std::move(task), c.data).detach();
        ASSERT_EQ(checked.wait_for(std::chrono::milliseconds(zembo::test::kGuardMs)),
                  std::future_status::ready);
        EXPECT_EQ(checked.get(), c.expected);
        QString error;
        const std::optional<PlistValue> read = PlistCodec::fromBinary(c.data, &error);
        EXPECT_EQ(read.has_value(), c.expected == Result::Acceptable) << error.toStdString();
        if (c.expected != Result::Acceptable) {
            EXPECT_EQ(error, BinaryPlistCheck::reason(c.expected));
        }
    }
    EXPECT_LE(chain(26, 2).size(), 160);
    EXPECT_EQ(BinaryPlistCheck::check(chain(40), 40), Result::Acceptable);
    EXPECT_EQ(BinaryPlistCheck::check(chain(41), 40), Result::TooDeep);
}

// Lists as plistlib writes them share every equal key, string and number between
// dictionaries, and an array referenced twice from Python once: all of it passes and reads
// as plistlib reads it.
TEST(BinaryPlistCheck, PassesWhatPlistlibWrites)
{
    if (!requireTool(kPython))
        return;
    QTemporaryDir dir;
    const QString file = dir.filePath("records.plist");
    ASSERT_EQ(runTool(kPython, {"-c",
                                "import plistlib,sys\n"
                                "shared=[1,'two',b'3']\n"
                                "rows=[{('key%d'%k):(k%3==0) for k in range(30)} for i in range(4000)]\n"
                                "plistlib.dump({'rows':rows,'again':[shared]*1000},open(sys.argv[1],'wb'),"
                                "fmt=plistlib.FMT_BINARY)",
                                file}),
              0);
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray data = in.readAll();
    EXPECT_EQ(BinaryPlistCheck::check(data), Result::Acceptable);
    QString error;
    const std::optional<PlistValue> mine = PlistCodec::fromBinary(data, &error);
    ASSERT_TRUE(mine) << error.toStdString();
    QByteArray json;
    ASSERT_EQ(runTool(kPython, {kOracle, "to-json", file}, &json), 0);
    EXPECT_EQ(toTagged(*mine).toArray(), QJsonDocument::fromJson(json).array());
}

// NUL is a character like any other in the binary form: strings holding it are read whole,
// in ASCII and UTF-16 text alike, keys included, and written back binary they are what
// plistlib wrote.
TEST(BinaryPlistCheck, TextWithNulIsReadAndWrittenWhole)
{
    if (!requireTool(kPython))
        return;
    const char *const trees[] = {
        "{'a\\0b': 1}",
        "{'\\u00e9\\0': 1}",
        "[{'ok': 1}, {'ok': 2, 'x\\0': 3}]",
        "{'k': 'x\\0y', 'u': '\\u00e9\\0\\u00e9'}",
        "{'k': 'x y', '\\u00e9': '\\u00e9'}",
    };
    for (const char *tree : trees) {
        SCOPED_TRACE(tree);
        QByteArray data;
        ASSERT_EQ(
            runTool(kPython,
                    {"-c", QStringLiteral("import plistlib,sys\nsys.stdout.buffer.write(plistlib.dumps(%1,"
                                          "fmt=plistlib.FMT_BINARY))")
                               .arg(QString::fromLatin1(tree))},
                    &data),
            0);
        EXPECT_EQ(BinaryPlistCheck::check(data), Result::Acceptable);
        QString error;
        const std::optional<PlistValue> read = PlistCodec::fromBinary(data, &error);
        ASSERT_TRUE(read.has_value()) << error.toStdString();
        const QByteArray written = PlistCodec::toBinary(*read, &error);
        ASSERT_FALSE(written.isEmpty()) << error.toStdString();
        QByteArray same;
        ASSERT_EQ(runTool(kPython,
                          {"-c", QStringLiteral(
                                     "import plistlib,sys\nprint(plistlib.loads(sys.stdin.buffer.read()) "
                                     "== %1)")
                                     .arg(QString::fromLatin1(tree))},
                          &same, written),
                  0);
        EXPECT_EQ(same.trimmed(), "True");
        // XML cannot carry NUL: the XML writer refuses rather than change the text.
        if (QByteArray(tree).contains("\\0")) {
            EXPECT_TRUE(PlistCodec::toXml(*read, &error).isEmpty());
        }
    }
}
