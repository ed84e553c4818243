/*
 * Checks how one SQLite value is built, read back as text and shortened, with no database
 * involved. The first test fixes the texts a value gives for display and for editing, the next two
 * what typed text is accepted, and the last how a long value is cut. The tests share no state, and
 * the two that use tables name the failing row by its text or its byte count.
 */
#include "viewers/sqlite/SQLiteValue.h"

#include <gtest/gtest.h>

using namespace zembo;

TEST(SQLiteValue, DisplayTextsByType)
{
    SQLiteValue blob;
    blob.type = SQLiteValue::Blob;
    blob.bytes = QByteArray::fromHex("0011223344ff");
    // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 alone
    // does not fit a long long literal.
    EXPECT_EQ(SQLiteValue::fromInteger(-9223372036854775807LL - 1).displayText(), "-9223372036854775808");
    // Display rounds to one decimal, while the edit text keeps the digits, so that editing does
    // not start from a rounded number.
    EXPECT_EQ(SQLiteValue::fromReal(3.14159).displayText(), "3.1");
    EXPECT_EQ(SQLiteValue::fromReal(3.14159).editText(), "3.14159");
    EXPECT_EQ(SQLiteValue::fromReal(1e-9).editText(), "1e-09");
    EXPECT_EQ(blob.displayText(), "<00112233 44ff>");
    EXPECT_EQ(SQLiteValue().displayText(), "NULL");
    // kind() can differ from the stored type: a text spelling NULL counts as Null.
    EXPECT_EQ(SQLiteValue::fromText("NULL").kind(), SQLiteValue::Null);
    EXPECT_FALSE(SQLiteValue::fromText("\xff").isValidText());
    EXPECT_TRUE(SQLiteValue::fromText("\xc3\xa9").isValidText());
}

TEST(SQLiteValue, StrictReadingsOfTypedText)
{
    struct Case
    {
        const char *text;
        std::optional<qint64> integer;
        std::optional<double> real;
    };
    // An empty optional means the text is refused, which differs from reading it as 0.
    // 9223372036854775808 is 2^63, one past the largest qint64, so only the real reading takes it.
    const Case cases[] = {
        {"42", 42, 42.0},   {"-7", -7, -7.0}, {"+3", 3, 3.0},
        {"a1", {}, {}},     {"1a", {}, {}},   {"", {}, {}},
        {"1e-9", {}, 1e-9}, {"2.5", {}, 2.5}, {"9223372036854775808", {}, 9223372036854775808.0},
        {"nan", {}, {}},    {"1,5", {}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SQLiteValue::parseInteger(QString::fromUtf8(c.text)), c.integer) << c.text;
        EXPECT_EQ(SQLiteValue::parseReal(QString::fromUtf8(c.text)), c.real) << c.text;
    }
}

TEST(SQLiteValue, TypingFilterPerKind)
{
    EXPECT_FALSE(SQLiteValue::acceptsReplacement(SQLiteValue::Integer, "a"));
    // The filter is looser than the parser: "a1" passes here, though parseInteger refuses it
    // above.
    EXPECT_TRUE(SQLiteValue::acceptsReplacement(SQLiteValue::Integer, "a1"));
    EXPECT_FALSE(SQLiteValue::acceptsReplacement(SQLiteValue::Integer, "."));
    EXPECT_TRUE(SQLiteValue::acceptsReplacement(SQLiteValue::Real, "e"));
    EXPECT_TRUE(SQLiteValue::acceptsReplacement(SQLiteValue::Text, "x"));
    EXPECT_FALSE(SQLiteValue::acceptsReplacement(SQLiteValue::Blob, "1"));
    EXPECT_FALSE(SQLiteValue::acceptsReplacement(SQLiteValue::Null, "1"));
}

// A text keeps its first ShownLength whole characters, a blob its first ShownLength bytes;
// either is cut only when more followed.
TEST(SQLiteValue, ShownPartKeepsWholeCharactersAndTellsACut)
{
    const int n = SQLiteValue::ShownLength;
    const QByteArray e = "\xc3\xa9"; // two bytes, one character
    const QByteArray euro = "\xe2\x82\xac";
    struct Case
    {
        int type;
        QByteArray value;
        QByteArray kept;
        bool cut;
    };
    // Text is counted in characters: n two-byte characters fill 2n bytes and are still not cut.
    // With n - 1 letters before it, the three-byte character is the nth and must stay whole,
    // giving n + 2 bytes; the "b" after it makes the cut.
    const Case cases[] = {
        {SQLiteValue::Text, QByteArray(n, 'a'), QByteArray(n, 'a'), false},
        {SQLiteValue::Text, QByteArray(n + 1, 'a'), QByteArray(n, 'a'), true},
        {SQLiteValue::Text, e.repeated(n), e.repeated(n), false},
        {SQLiteValue::Text, e.repeated(n) + "a", e.repeated(n), true},
        {SQLiteValue::Text, QByteArray(n - 1, 'a') + euro + "b", QByteArray(n - 1, 'a') + euro, true},
        {SQLiteValue::Text, "NULL", "NULL", false},
        {SQLiteValue::Blob, QByteArray(n, '\0'), QByteArray(n, '\0'), false},
        {SQLiteValue::Blob, QByteArray(n, '\xff') + e, QByteArray(n, '\xff'), true},
    };
    for (const Case &k : cases) {
        // The size is passed along because a blob may hold zero bytes, which would end a C string
        // early.
        const SQLiteValue value = SQLiteValue::shownPart(k.type, k.value.constData(), k.value.size());
        EXPECT_EQ(value.type, k.type);
        EXPECT_EQ(value.bytes, k.kept) << k.value.size();
        EXPECT_EQ(value.cut, k.cut) << k.value.size();
    }
}
