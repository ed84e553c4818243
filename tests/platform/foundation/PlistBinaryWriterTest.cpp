// The binary writer and reader against libplist's: random trees, rich in repeated values,
// written by both writers must give the same bytes (object order, shared objects, integer,
// real and text encodings, reference and offset widths), and our reader must give back the
// tree from either; and plistlib reads back as it wrote a list we read and wrote again.
#include "platform/foundation/PlistBinaryWriter.h"
#include "platform/foundation/BinaryPlistCheck.h"
#include "platform/foundation/PlistBinaryReader.h"
#include "platform/foundation/PlistCodec.h"

#include "PlistJson.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <limits>
#include <memory>
#include <random>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

struct PlistFree
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, PlistFree>;

// A libplist node from XML text, for the values its constructors cannot make (unsigned
// integers above the signed range).
Node fromXml(const QByteArray &inner)
{
    const QByteArray xml = "<plist version=\"1.0\">" + inner + "</plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return Node(node);
}

// The same tree as libplist nodes (dates as whole seconds within 32 bits, as libplist holds).
Node toNode(const PlistValue &value)
{
    switch (value.kind()) {
    case PlistValue::Kind::Boolean:
        return Node(plist_new_bool(value.toBool()));
    case PlistValue::Kind::Integer:
        if (value.typeCode() == 'Q' && value.toInt64() < 0)
            return fromXml("<integer>" + QByteArray::number(value.toUInt64()) + "</integer>");
        return Node(plist_new_uint(value.toUInt64()));
    case PlistValue::Kind::Real:
        return Node(plist_new_real(value.toDouble()));
    case PlistValue::Kind::String:
        return Node(plist_new_string(value.toString().toUtf8().constData()));
    case PlistValue::Kind::Date:
        return Node(plist_new_date(int32_t(value.absoluteTime()), 0));
    case PlistValue::Kind::Data:
        return Node(plist_new_data(value.toData().constData(), uint64_t(value.toData().size())));
    case PlistValue::Kind::Uid:
        return Node(plist_new_uid(value.toUid()));
    case PlistValue::Kind::Array: {
        Node node(plist_new_array());
        for (const PlistValue &item : value.toArray())
            plist_array_append_item(node.get(), toNode(item).release());
        return node;
    }
    case PlistValue::Kind::Dictionary: {
        Node node(plist_new_dict());
        const PlistDictionary &d = value.toDictionary();
        for (qsizetype i = 0; i < d.count(); ++i)
            plist_dict_set_item(node.get(), d.keyAt(i).toUtf8().constData(), toNode(d.valueAt(i)).release());
        return node;
    }
    case PlistValue::Kind::Invalid:
        break;
    }
    return nullptr;
}

QByteArray libraryBytes(const PlistValue &value)
{
    Node node = toNode(value);
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_bin(node.get(), &out, &length);
    QByteArray bytes(out, qsizetype(length));
    plist_to_bin_free(out);
    return bytes;
}

// Random trees drawn from small pools, so that equal strings, keys, numbers and dates recur
// (and a key's text also appears as a string value). Data blobs are all different: libplist
// finds an equal blob only when its hash bucket, chosen by the node's address, happens to
// hold the other one (see EqualDataWrittenOnce).
class TreeMaker
{
public:
    explicit TreeMaker(unsigned seed) : m_random(seed) {}

    PlistValue tree(int depth, int width)
    {
        const int pick = draw(depth > 0 ? 12 : 10);
        if (pick == 10 || pick == 11) {
            const int n = draw(width + 1);
            if (pick == 10) {
                PlistValue array = PlistValue::emptyArray();
                for (int i = 0; i < n; ++i)
                    array.array().append(tree(depth - 1, width));
                return array;
            }
            PlistValue dictionary = PlistValue::emptyDictionary();
            for (int i = 0; i < n; ++i)
                dictionary.dictionary().insert(text(), tree(depth - 1, width));
            return dictionary;
        }
        return leaf(pick);
    }

private:
    std::mt19937 m_random;
    int m_blobs = 0;

    int draw(int n) { return int(m_random() % unsigned(n)); }

    QString text()
    {
        static const QStringList pool = {"",
                                         "a",
                                         "b",
                                         "key",
                                         "x y",
                                         "Grüße",
                                         "日本",
                                         "\U0001F600",
                                         "ÿ",
                                         "fifteen chars..",
                                         "sixteen chars..."};
        return pool[draw(int(pool.size()))];
    }

    PlistValue leaf(int pick)
    {
        static const qint64 integers[] = {0,
                                          1,
                                          255,
                                          256,
                                          65535,
                                          65536,
                                          4294967295,
                                          4294967296,
                                          -1,
                                          std::numeric_limits<qint64>::min(),
                                          std::numeric_limits<qint64>::max()};
        static const double reals[] = {0.0,
                                       -0.0,
                                       1.5,
                                       0.1,
                                       1e300,
                                       1e-320,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       3.4028234663852886e+38,
                                       1.0};
        static const double dates[] = {0, 1, -1, 600000000, -2147483648.0, 2147483647.0};
        switch (pick) {
        case 0:
        case 1:
            return PlistValue(text());
        case 2:
            return PlistValue::integer(integers[draw(std::size(integers))]);
        case 3:
            return draw(3) == 0 ? PlistValue(std::numeric_limits<quint64>::max() - quint64(draw(2)))
                                : PlistValue::integer(draw(300));
        case 4:
            return PlistValue(reals[draw(std::size(reals))]);
        case 5:
            return PlistValue::dateFromAbsoluteTime(dates[draw(std::size(dates))]);
        case 6:
            return PlistValue(draw(2) == 0);
        case 7:
            return PlistValue(QByteArray(draw(20), char(draw(256))) + QByteArray::number(m_blobs++));
        case 8: {
            // (libplist writes only the low 32 bits of larger UIDs.)
            static const quint64 uids[] = {0, 1, 255, 256, 65535, 65536, 4294967295ULL};
            return PlistValue::uid(uids[draw(std::size(uids))]);
        }
        default:
            return PlistValue(QString::number(draw(400)));
        }
    }
};

} // namespace

// Trees of every size class: the few objects of a small list, and past 255 and 65,535 objects
// and bytes, where references and offsets widen.
TEST(PlistBinaryWriter, SameBytesAsLibplistAndReadBack)
{
    struct Shape
    {
        int trees, depth, width;
    };
    const Shape shapes[] = {{400, 3, 4}, {60, 4, 12}, {6, 5, 30}, {2, 3, 900}};
    std::vector<PlistValue> trees;
    unsigned seed = 1;
    for (const Shape &shape : shapes) {
        for (int t = 0; t < shape.trees; ++t, ++seed)
            trees.push_back(TreeMaker(seed).tree(shape.depth, shape.width));
    }
    // Records of distinct values: more than 65,536 objects and bytes.
    PlistValue records = PlistValue::emptyArray();
    for (int i = 0; i < 20000; ++i) {
        records.array().append(PlistDictionary{{"name", PlistValue(QStringLiteral("record %1").arg(i))},
                                               {"number", PlistValue::integer(i * 1000)},
                                               {"blob", PlistValue(QByteArray::number(i))}});
    }
    trees.push_back(records);
    for (const PlistValue &tree : trees) {
        {
            SCOPED_TRACE(&tree - trees.data());
            QString error;
            const QByteArray ours = PlistBinaryWriter::write(tree, &error);
            ASSERT_FALSE(ours.isEmpty()) << error.toStdString();
            const QByteArray theirs = libraryBytes(tree);
            ASSERT_EQ(ours.toHex().toStdString(), theirs.toHex().toStdString())
                << ::testing::PrintToString(tree);
            const std::optional<PlistValue> back =
                PlistBinaryReader::read(ours, PlistCodec::kMaxDepth, &error);
            ASSERT_TRUE(back) << error.toStdString();
            EXPECT_EQ(*back, tree);
        }
    }
}

// The reader keeps what libplist's accessors lose: dates with any fraction and beyond 32-bit
// seconds, and integers of every width.
TEST(PlistBinaryWriter, ExactValuesRoundTrip)
{
    PlistValue array = PlistValue::emptyArray();
    for (double t : {0.123456789, -0.5, -1.25, 1e10 + 0.5, -63113904000.0, 63113904000.0 - 1})
        array.array().append(PlistValue::dateFromAbsoluteTime(t));
    array.array().append(PlistValue(std::numeric_limits<quint64>::max()));
    array.array().append(PlistValue::integer(std::numeric_limits<qint64>::min()));
    array.array().append(PlistValue(std::numeric_limits<double>::quiet_NaN()));
    array.array().append(PlistValue::uid(quint64(1) << 40));
    QString error;
    const QByteArray bytes = PlistBinaryWriter::write(array, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    const std::optional<PlistValue> back = PlistBinaryReader::read(bytes, PlistCodec::kMaxDepth, &error);
    ASSERT_TRUE(back) << error.toStdString();
    for (qsizetype i = 0; i < 6; ++i)
        EXPECT_EQ(back->at(i).absoluteTime(), array.at(i).absoluteTime()) << i;
    EXPECT_EQ(back->at(6).toUInt64(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(back->at(6).typeCode(), 'Q');
    EXPECT_EQ(back->at(7).toInt64(), std::numeric_limits<qint64>::min());
    EXPECT_TRUE(std::isnan(back->at(8).toDouble()));
    EXPECT_EQ(back->at(9).toUid(), quint64(1) << 40);
}

// Nesting one level past the limit is refused by both, with the reason.
TEST(PlistBinaryWriter, NestingPastTheLimitRefused)
{
    for (int levels : {PlistCodec::kMaxDepth, PlistCodec::kMaxDepth + 1}) {
        PlistValue value = PlistValue::integer(1);
        for (int i = 0; i < levels; ++i)
            value = PlistValue(PlistArray{value});
        QString error;
        const QByteArray bytes = PlistBinaryWriter::write(value, &error);
        EXPECT_EQ(bytes.isEmpty(), levels > PlistCodec::kMaxDepth) << levels;
        if (bytes.isEmpty()) {
            EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
        }
    }
    PlistValue value = PlistValue::integer(1);
    for (int i = 0; i <= PlistCodec::kMaxDepth; ++i)
        value = PlistValue(PlistArray{value});
    PlistValue shallower = value.at(0);
    const QByteArray bytes = PlistBinaryWriter::write(shallower);
    ASSERT_FALSE(bytes.isEmpty());
    // The same bytes with the limit one lower.
    QString error;
    EXPECT_FALSE(PlistBinaryReader::read(bytes, PlistCodec::kMaxDepth - 1, &error));
    EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
    EXPECT_TRUE(PlistBinaryReader::read(bytes, PlistCodec::kMaxDepth, &error));
}

// Dictionaries read with the keys of an earlier one (records with a dictionary inside each,
// a prefix of the keys, the same keys in another order, one key, none) come back as written,
// and a change to one of them leaves the others as they were.
TEST(PlistBinaryWriter, DictionariesWithCommonKeysReadBackApart)
{
    // (Integers as 64-bit values, as they are read.)
    PlistValue records = PlistValue::emptyArray();
    for (int i = 0; i < 40; ++i) {
        const PlistValue inner(
            PlistDictionary{{"x", PlistValue(qint64(i))}, {"y", PlistValue(qint64(i + 1))}});
        records.array().append(PlistDictionary{
            {"name", PlistValue(qint64(i))}, {"inner", inner}, {"tail", PlistValue(i % 2 == 0)}});
        if (i % 10 == 5) {
            records.array().append(PlistDictionary{{"name", PlistValue(qint64(i))}, {"inner", inner}});
            records.array().append(PlistDictionary{
                {"inner", inner}, {"name", PlistValue(qint64(i))}, {"tail", PlistValue(true)}});
            records.array().append(PlistDictionary{{"name", PlistValue(qint64(i))}});
            records.array().append(PlistValue::emptyDictionary());
            records.array().append(
                PlistDictionary{{"x", PlistValue(qint64(i))}, {"z", PlistValue(qint64(i))}});
        }
    }
    QString error;
    const QByteArray bytes = PlistBinaryWriter::write(records, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    std::optional<PlistValue> back = PlistBinaryReader::read(bytes, PlistCodec::kMaxDepth, &error);
    ASSERT_TRUE(back) << error.toStdString();
    ASSERT_EQ(*back, records);

    back->array()[0].dictionary().insert(QStringLiteral("added"), PlistValue(1));
    back->array()[1].dictionary().remove(QStringLiteral("name"));
    back->array()[2].dictionary().valueAt(1).dictionary().insert(QStringLiteral("w"), PlistValue(2));
    EXPECT_EQ(back->at(0).toDictionary().keys(), (QStringList{"name", "inner", "tail", "added"}));
    EXPECT_EQ(back->at(1).toDictionary().keys(), (QStringList{"inner", "tail"}));
    EXPECT_EQ(back->at(2).value("inner").toDictionary().keys(), (QStringList{"x", "y", "w"}));
    for (qsizetype i = 3; i < back->count(); ++i)
        EXPECT_EQ(back->at(i), records.at(i)) << i;
}

// An array holding one array twice, and a dictionary whose key is used once and whose value
// is the shared array: read with the check's list of shared objects, without it, and through
// the codec, the trees are equal, and a change to one copy of the shared array leaves the
// other as it was.
TEST(PlistBinaryWriter, SharedObjectsReadWithAndWithoutTheCheck)
{
    // 0: [1, 1, 3]; 1: [2]; 2: 1; 3: {4: 1}; 4: "k".
    const QByteArray bytes = QByteArray("bplist00") + QByteArray::fromHex("a3010103"
                                                                          "a102"
                                                                          "1001"
                                                                          "d10401"
                                                                          "516b"
                                                                          "08 0c 0e 10 13"
                                                                          "000000000000 01 01"
                                                                          "0000000000000005"
                                                                          "0000000000000000"
                                                                          "0000000000000015");
    std::vector<bool> shared;
    ASSERT_EQ(BinaryPlistCheck::check(bytes, PlistCodec::kMaxDepth, &shared),
              BinaryPlistCheck::Result::Acceptable);
    EXPECT_EQ(shared, (std::vector<bool>{false, true, false, false, false}));
    QString error;
    const std::optional<PlistValue> plain = PlistBinaryReader::read(bytes, PlistCodec::kMaxDepth, &error);
    ASSERT_TRUE(plain) << error.toStdString();
    std::optional<PlistValue> checked =
        PlistBinaryReader::read(bytes, PlistCodec::kMaxDepth, &error, &shared);
    ASSERT_TRUE(checked) << error.toStdString();
    const std::optional<PlistValue> codec = PlistCodec::fromBinary(bytes, &error);
    ASSERT_TRUE(codec) << error.toStdString();
    const PlistValue inner(PlistArray{PlistValue(qint64(1))});
    const PlistValue expected(PlistArray{inner, inner, PlistValue(PlistDictionary{{"k", inner}})});
    EXPECT_EQ(*plain, expected);
    EXPECT_EQ(*checked, expected);
    EXPECT_EQ(*codec, expected);
    checked->array()[0].array().append(PlistValue(qint64(2)));
    EXPECT_EQ(checked->at(0).count(), 2);
    EXPECT_EQ(checked->at(1), inner);
    EXPECT_EQ(checked->at(2).value("k"), inner);
}

// Equal data blobs, held apart in the tree, are written as one object that every place
// refers to, and the list reads back the same through our reader and libplist's.
TEST(PlistBinaryWriter, EqualDataWrittenOnce)
{
    const QByteArray blob(64, 'a');
    const PlistValue tree(PlistArray{PlistValue(QByteArray(blob)), PlistValue(QByteArray(blob)),
                                     PlistValue(QByteArray("b")), PlistValue(QByteArray()),
                                     PlistValue(QByteArray()),
                                     PlistValue(PlistDictionary{{"k", PlistValue(QByteArray(blob))}})});
    QString error;
    const QByteArray bytes = PlistBinaryWriter::write(tree, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    // Objects: the array, the long blob, "b", the empty blob, the dictionary and its key.
    std::vector<bool> shared;
    ASSERT_EQ(BinaryPlistCheck::check(bytes, PlistCodec::kMaxDepth, &shared),
              BinaryPlistCheck::Result::Acceptable);
    EXPECT_EQ(shared, (std::vector<bool>{false, true, false, true, false, false}));
    EXPECT_EQ(bytes.count(blob), 1);

    const std::optional<PlistValue> back = PlistBinaryReader::read(bytes, PlistCodec::kMaxDepth, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(*back, tree);
    plist_t node = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &node);
    ASSERT_NE(node, nullptr);
    const Node theirs(node), expected = toNode(tree);
    const auto xml = [](const Node &n) {
        char *out = nullptr;
        uint32_t length = 0;
        plist_to_xml(n.get(), &out, &length);
        const std::string text(out, length);
        plist_to_xml_free(out);
        return text;
    };
    EXPECT_EQ(xml(theirs), xml(expected));
}

// References take the bytes the objects need, not the values: lists whose values pass 255 or
// 65,535 while their shared objects do not (elements repeated, dictionaries with equal values)
// have the narrower references libplist gives them, and read back.
TEST(PlistBinaryWriter, ReferencesAsWideAsTheObjects)
{
    struct Case
    {
        int elements, distinct;
        bool dictionaries;
        int refSize;
    };
    const Case cases[] = {
        {300, 1, false, 1}, {70000, 200, false, 1}, {70000, 1000, false, 2},
        {150, 1, true, 1},  {40000, 3, true, 2},    {255, 255, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.elements << " elements, " << c.distinct << " distinct");
        PlistValue tree = PlistValue::emptyArray();
        for (int i = 0; i < c.elements; ++i) {
            const PlistValue item = PlistValue::integer(i % c.distinct);
            tree.array().append(c.dictionaries ? PlistValue(PlistDictionary{{"k", item}}) : item);
        }
        QString error;
        const QByteArray ours = PlistBinaryWriter::write(tree, &error);
        ASSERT_FALSE(ours.isEmpty()) << error.toStdString();
        EXPECT_EQ(int(ours.at(ours.size() - 32 + 7)), c.refSize);
        EXPECT_EQ(ours.toHex().toStdString(), libraryBytes(tree).toHex().toStdString());
        const std::optional<PlistValue> back = PlistBinaryReader::read(ours, PlistCodec::kMaxDepth, &error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(*back, tree);
    }
}

// Scalars equal in kind and bits share one object across a list of many (matched apart from
// the walk that writes, in partitions of about a thousand): numbers, dates and UIDs recurring
// far apart, values of one bit pattern in every kind kept apart, a scalar on top; the bytes are
// libplist's and read back.
TEST(PlistBinaryWriter, EqualScalarsShareOneObject)
{
    const auto one = [](int kind, qint64 i) {
        switch (kind) {
        case 0:
            return PlistValue::integer(i);
        case 1:
            return PlistValue(double(i) / 4);
        case 2:
            return PlistValue::dateFromAbsoluteTime(double(i));
        case 3:
            return PlistValue::uid(quint64(i));
        default:
            return PlistValue(std::numeric_limits<quint64>::max() - quint64(i % 3));
        }
    };
    struct Case
    {
        int elements, distinct;
    };
    // The last case notes more leaves than the writer keeps on the heap: its notes move to memory
    // of their own midway.
    for (const Case &c :
         {Case{1, 1}, Case{3000, 2}, Case{60000, 1500}, Case{60000, 60000}, Case{400000, 3000}}) {
        SCOPED_TRACE(testing::Message() << c.elements << " elements, " << c.distinct << " distinct");
        PlistValue tree = c.elements == 1 ? PlistValue::integer(7) : PlistValue::emptyArray();
        for (int i = 0; i < c.elements && c.elements > 1; ++i)
            tree.array().append(one(i % 5, (qint64(i) * 7919) % c.distinct));
        // The bits of 1.0 as an integer beside 1.0 as a real and a date, and 1 as a UID.
        if (tree.isArray()) {
            tree.array().append(PlistValue::integer(qint64(0x3FF0000000000000)));
            tree.array().append(PlistValue(1.0));
            tree.array().append(PlistValue::dateFromAbsoluteTime(1.0));
            tree.array().append(PlistValue::uid(1));
        }
        QString error;
        const QByteArray ours = PlistBinaryWriter::write(tree, &error);
        ASSERT_FALSE(ours.isEmpty()) << error.toStdString();
        EXPECT_EQ(ours.toHex().toStdString(), libraryBytes(tree).toHex().toStdString());
        const std::optional<PlistValue> back = PlistBinaryReader::read(ours, PlistCodec::kMaxDepth, &error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(*back, tree);
    }
}

// What the binary form cannot hold is refused with its reason wherever it lies: on top, among
// many shared values, inside a dictionary of a list.
TEST(PlistBinaryWriter, RefusesWhatTheFormCannotHold)
{
    const QString invalid = QStringLiteral("property list holds an invalid value");
    const QString date = QStringLiteral("date out of the range a property list can hold");
    const auto many = [](const PlistValue &last) {
        PlistValue array = PlistValue::emptyArray();
        for (int i = 0; i < 10000; ++i)
            array.array().append(PlistValue::integer(i % 10));
        array.array().append(last);
        return array;
    };
    struct Case
    {
        const char *name;
        PlistValue tree;
        QString error;
    };
    const Case cases[] = {
        {"nothing on top", PlistValue(), invalid},
        {"a date past year 9999 on top", PlistValue::dateFromAbsoluteTime(1e12), date},
        {"nothing after many numbers", many(PlistValue()), invalid},
        {"a date before year 1 after many numbers", many(PlistValue::dateFromAbsoluteTime(-1e12)), date},
        {"nothing in a dictionary of a list",
         PlistValue(PlistArray{PlistValue(PlistDictionary{{"a", PlistValue(1)}, {"b", PlistValue()}})}),
         invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_TRUE(PlistBinaryWriter::write(c.tree, &error).isEmpty());
        EXPECT_EQ(error, c.error);
    }
}

// A list plistlib wrote (records of ASCII and other text, integers of every width, reals,
// dates, booleans, data repeated and not, nested containers; more than 65,536 objects) read
// and written again by us is the same list to plistlib.
TEST(PlistBinaryWriter, PlistlibReadsBackWhatItWrote)
{
    if (!requireTool(kPython))
        return;
    const QString maker = QStringLiteral(
        "import datetime,plistlib,sys\n"
        "t=datetime.datetime(2020,1,1)\n"
        "rows=[{'name':'record %d'%i,'other':'r\\u00e9cord %d'%(i%50),'n':i*(-1)**i,'big':2**63+i,"
        "'ratio':i/7,'half':(i%9)/2,'when':t+datetime.timedelta(seconds=i),'on':i%3==0,"
        "'blob':bytes((i+k)%256 for k in range(i%40)),'same':b'same','inner':{'list':[i%5,'x',[]]}}"
        " for i in range(12000)]\n"
        "data=plistlib.dumps(rows,fmt=plistlib.FMT_BINARY)\n"
        "if sys.argv[1]=='make': sys.stdout.buffer.write(data)\n"
        "else: print(plistlib.loads(sys.stdin.buffer.read())==rows)\n");
    QByteArray theirs;
    ASSERT_EQ(runTool(kPython, {"-c", maker, "make"}, &theirs), 0);
    QString error;
    const std::optional<PlistValue> read = PlistCodec::fromBinary(theirs, &error);
    ASSERT_TRUE(read) << error.toStdString();
    const QByteArray ours = PlistCodec::toBinary(*read, &error);
    ASSERT_FALSE(ours.isEmpty()) << error.toStdString();
    EXPECT_GE(int(ours.at(ours.size() - 32 + 7)), 3) << "references of three bytes or more";
    QByteArray same;
    ASSERT_EQ(runTool(kPython, {"-c", maker, "check"}, &same, ours), 0);
    EXPECT_EQ(same.trimmed(), "True");
}
