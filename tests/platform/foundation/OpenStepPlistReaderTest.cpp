// The old-style text form and strings files: a table of texts with the tree each reads as,
// and the texts each refuses with the line named.
#include "platform/foundation/OpenStepPlistReader.h"
#include "platform/foundation/PlistCodec.h"

#include "PlistJson.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace zembo;

// Whole trees are compared, so a row also fixes nesting and key order or count as far as equality
// sees them. Text holding nothing but blanks or comments succeeds as an empty dictionary; it is no
// error.
TEST(OpenStepPlistReader, ReadsTable)
{
    struct Case
    {
        const char *name;
        QByteArray text;
        PlistValue expected;
    };
    // An octal escape takes at most three digits, so "\0101" is \010, character 8, followed by a
    // plain "1". High values go through the NeXTSTEP set: \335 (221) comes out as U+00E9. A \U
    // escape stops early at a character that is no hex digit, so \U41x is "A" and then "x".
    const Case cases[] = {
        {"empty text", "", PlistValue::emptyDictionary()},
        {"blanks and comments only", " \n// c\n/* x */\t", PlistValue::emptyDictionary()},
        {"dictionary", "{ a = b; \"c d\" = 'e f'; }", dict({{"a", "b"}, {"c d", "e f"}})},
        {"key without value takes the key", "{ key; }", dict({{"key", "key"}})},
        {"repeated key keeps its last value", "{ a = 1; a = 2; }", dict({{"a", "2"}})},
        {"array with trailing comma", "( a, (b), {c = d;}, )",
         array({"a", array({"b"}), dict({{"c", "d"}})})},
        {"data with blanks", "<0a1B 2c\n3d>", PlistValue(QByteArray("\x0a\x1b\x2c\x3d", 4))},
        {"empty data", "<>", PlistValue(QByteArray())},
        {"escapes", R"("\a\b\f\n\r\t\v\"\\\'\q")", PlistValue(QStringLiteral("\a\b\f\n\r\t\v\"\\'q"))},
        {"backslash newline", "\"a\\\nb\"", PlistValue(QStringLiteral("a\nb"))},
        {"octal ascii and NeXTSTEP", R"("\101\0101\335\321\351")",
         PlistValue(QStringLiteral("A") + QChar(8) + QStringLiteral("1\u00e9\u00b1\u00d8"))},
        {"unicode escape up to four digits", R"("\U00e9\U41x")", PlistValue(QStringLiteral("\u00e9Ax"))},
        {"surrogate pair joined", R"("\Ud83d\Ude00")", PlistValue(QStringLiteral("\U0001F600"))},
        {"unquoted characters", "{ path = /usr/lib:x.y-z_$; }", dict({{"path", "/usr/lib:x.y-z_$"}})},
        {"line separators are blanks", "{\u2028a\u2029=\u2028b;}", dict({{"a", "b"}})},
        {"comments everywhere", "{ /* c */ a /* d */ = // e\n b; // f\n}", dict({{"a", "b"}})},
        {"strings file", "/* note */\n\"greeting\" = \"Hello\";\n\"bye\";\n",
         dict({{"greeting", "Hello"}, {"bye", "bye"}})},
        {"single string", "  \"just text\"  ", PlistValue("just text")},
        {"CRLF lines", "{\r\n a = b;\r\n c = (1, 2);\r\n}\r\n", dict({{"a", "b"}, {"c", array({"1", "2"})}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const std::optional<PlistValue> read = OpenStepPlistReader::read(c.text, &error);
        // A refusal has to leave the test here, because the next line dereferences the optional.
        ASSERT_TRUE(read) << error.toStdString();
        EXPECT_EQ(*read, c.expected);
    }
}

TEST(OpenStepPlistReader, RefusesWithLine)
{
    struct Case
    {
        const char *name;
        QByteArray text;
        QString error;
    };
    const Case cases[] = {
        {"junk after dictionary", "{ a = b; }\n\n}", "Junk after plist at line 3"},
        {"missing semicolon", "{\n a = b\n c = d; }", "Missing ';' on line 3"},
        {"odd data digits", "\n<0a1>", "Malformed data byte group at line 2; uneven length"},
        {"other character in data", "<0a1g>", "Malformed data byte group at line 1; invalid hex"},
        {"unterminated string", "{ a = \"b;\n}", "Unterminated quoted string starting on line 1"},
        {"unterminated comment", "{ a = b; /* x", "Unterminated comment starting on line 1"},
        {"unexpected character", "{ a = #; }", "Unexpected character '#' at line 1"},
        {"unclosed array", "(a, b", "Missing ')' for array starting on line 1"},
        {"strings file without semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";", "Missing ';' on line 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(OpenStepPlistReader::read(c.text, &error));
        EXPECT_EQ(error, c.error);
    }
}

// Nesting is bounded so that hostile text cannot exhaust the stack.
TEST(OpenStepPlistReader, NestingAbove512Refused)
{
    // The innermost pair is an empty array and counts as a level: 512 is the deepest nesting
    // accepted, 513 the first refused.
    EXPECT_TRUE(OpenStepPlistReader::read(QByteArray("(").repeated(512) + QByteArray(")").repeated(512)));
    QString error;
    EXPECT_FALSE(
        OpenStepPlistReader::read(QByteArray("(").repeated(513) + QByteArray(")").repeated(513), &error));
    // These 900,000 bytes never close a dictionary. The error must still be the one about nesting,
    // so depth has to be checked on the way down, before the end of the text is met.
    EXPECT_FALSE(OpenStepPlistReader::read(QByteArray("{a=").repeated(300000), &error));
    EXPECT_TRUE(error.startsWith("Too many nested"));
}

TEST(OpenStepPlistReader, DecodesByMarkAndZeroBytes)
{
    // The opening quote is ASCII and so has a zero byte in UTF-16: 22 00 little-endian, 00 22
    // big-endian. That gives the unmarked variants something to be told apart by, while the two
    // characters outside ASCII show up a wrong decoding.
    const QString text = QStringLiteral("\"k\u00e9\" = \"\u65e5\";");
    const PlistValue expected = dict({{QStringLiteral("k\u00e9"), PlistValue(QStringLiteral("\u65e5"))}});
    // The encoders write no byte-order mark by default, so both results serve as unmarked variants
    // and get their marks put in front by hand below.
    const QByteArray le = QStringEncoder(QStringConverter::Utf16LE)(text);
    const QByteArray be = QStringEncoder(QStringConverter::Utf16BE)(text);
    const QByteArray variants[] = {QByteArray("\xFF\xFE") + le,
                                   QByteArray("\xFE\xFF") + be,
                                   le,
                                   be,
                                   QByteArray("\xEF\xBB\xBF") + text.toUtf8(),
                                   text.toUtf8()};
    for (const QByteArray &bytes : variants)
        EXPECT_EQ(OpenStepPlistReader::read(bytes), expected) << bytes.toHex().toStdString();
}

TEST(OpenStepPlistReader, CodecDetectsForms)
{
    struct Case
    {
        QByteArray data;
        PlistCodec::Format format;
    };
    // A byte-order mark and blanks may precede the markup. "<0a0b>" opens with the same character
    // as XML, so what follows the "<" has to decide.
    const Case cases[] = {
        {"bplist00", PlistCodec::Format::Binary},
        {"\xEF\xBB\xBF \n<?xml version=\"1.0\"?>", PlistCodec::Format::Xml},
        {"<!DOCTYPE plist>", PlistCodec::Format::Xml},
        {"\t<plist version=\"1.0\">", PlistCodec::Format::Xml},
        {"<0a0b>", PlistCodec::Format::OpenStep},
        {"{ a = b; }", PlistCodec::Format::OpenStep},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlistCodec::detectFormat(c.data), c.format) << c.data.toStdString();
    // Starts as a different format, so the check after the call passes only if fromData sets it.
    PlistCodec::Format format = PlistCodec::Format::Xml;
    EXPECT_EQ(PlistCodec::fromData("{ a = (b); }", &format), dict({{"a", array({"b"})}}));
    EXPECT_EQ(format, PlistCodec::Format::OpenStep);
    EXPECT_TRUE(PlistCodec::toData(dict({}), PlistCodec::Format::OpenStep).isEmpty());
}
