/*
 * Checks that characters which act on the text around them are shown as written-out escapes while
 * all others pass unchanged. Chosen names run through the string, UTF-8 and line forms first. Then
 * the basic plane is walked code by code and compared with Qt's character data, which a helper
 * condenses to one yes or no. The last tests cover bytes that are not valid UTF-8 and messages
 * whose line feeds must survive.
 */
#include "platform/foundation/VisibleName.h"

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// What the character database says acts on the text around a character instead of being seen:
// controls, line and paragraph separators, the explicit direction formats and the three
// direction marks.
bool actsByTheDatabase(char16_t u)
{
    const QChar c(u);
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        break;
    }
    switch (c.direction()) {
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        break;
    }
    // These marks share their direction classes with ordinary letters, so the switch above cannot
    // single them out and they are named by code.
    return u == 0x200e || u == 0x200f || u == 0x061c;
}

} // namespace

TEST(VisibleName, EscapesWhatActsOnTheTextAndKeepsTheRest)
{
    const struct
    {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("invoice-\u202Eexe.txt"), QStringLiteral("invoice-\\u202Eexe.txt")},
        {QStringLiteral("a\u2066b\u2069\u2067c\u2068.txt"),
         QStringLiteral("a\\u2066b\\u2069\\u2067c\\u2068.txt")},
        {QStringLiteral("\u202A\u202B\u202C\u202D"), QStringLiteral("\\u202A\\u202B\\u202C\\u202D")},
        {QStringLiteral("\u200Fmark\u200E\u061C"), QStringLiteral("\\u200Fmark\\u200E\\u061C")},
        {QStringLiteral("line\nbreak\r.txt"), QStringLiteral("line\\u000Abreak\\u000D.txt")},
        {QStringLiteral("tab\tbell\a\x1b[31mred"), QStringLiteral("tab\\u0009bell\\u0007\\u001B[31mred")},
        {QStringLiteral("del\x7f c1\u0085\u009b"), QStringLiteral("del\\u007F c1\\u0085\\u009B")},
        {QStringLiteral("sep\u2028par\u2029"), QStringLiteral("sep\\u2028par\\u2029")},
        // Seen characters stay, look-alikes of "/" among them.
        {QStringLiteral("caf\u00e9 \u2215 \u2044 \u05d0\u05d1.txt"),
         QStringLiteral("caf\u00e9 \u2215 \u2044 \u05d0\u05d1.txt")},
        {QStringLiteral("\u00a0nbsp\u00a0"), QStringLiteral("\u00a0nbsp\u00a0")},
        // An escape already written out is text like any other.
        {QStringLiteral("back\\u202Eslash"), QStringLiteral("back\\u202Eslash")},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(visibleName(c.name), c.shown);
        EXPECT_EQ(visibleNameUtf8(c.name.toUtf8()), c.shown.toUtf8());
        // Escaped text holds only seen characters, so a second pass must change nothing; this
        // works because the backslash itself is not escaped.
        EXPECT_EQ(visibleName(c.shown), c.shown);
        // visibleLines keeps a line feed that visibleName escapes, so the two differ for the
        // "line\nbreak" case.
        if (!c.name.contains(u'\n')) {
            EXPECT_EQ(visibleLines(c.name), c.shown);
        }
    }
}

// Every character of the basic plane, against the character database, in both forms.
TEST(VisibleName, EveryCharacterAsTheDatabaseSaysInTextAndUtf8)
{
    int escaped = 0;
    for (char32_t u = 0; u <= 0xffff; ++u) {
        // A lone surrogate is no character and has no UTF-8 form.
        if (u >= 0xd800 && u <= 0xdfff)
            continue;
        const QString one{QChar(char16_t(u))};
        const QString shown = visibleName(one);
        const bool acts = actsByTheDatabase(char16_t(u));
        // Fails both ways, for an acting character left as it is and for a seen one escaped.
        ASSERT_EQ(shown != one, acts) << std::hex << unsigned(u);
        if (acts) {
            ASSERT_EQ(shown, QStringLiteral("\\u%1").arg(QString::number(unsigned(u), 16).toUpper(), 4,
                                                         QLatin1Char('0')))
                << std::hex << unsigned(u);
            ++escaped;
        }
        // Between other text, as UTF-8.
        const QString inText = QStringLiteral("a") + one + QStringLiteral("\u00e9");
        ASSERT_EQ(visibleNameUtf8(inText.toUtf8()), visibleName(inText).toUtf8()) << std::hex << unsigned(u);
    }
    // 65 controls, 2 separators, 9 direction formats, 3 marks.
    EXPECT_EQ(escaped, 79);
}

TEST(VisibleName, Utf8KeepsBytesThatAreNoText)
{
    // 0xff never occurs in UTF-8, 0xc2 lacks its second byte, 0xe2 0x80 lacks its third and 0xd8
    // ends the name half done. All stay as they are; only the complete 0xe2 0x80 0xae is U+202E
    // and gets escaped.
    const QByteArray name("bad\xff\xc2\xe2\x80 \xe2\x80\xae!\xd8");
    EXPECT_EQ(visibleNameUtf8(name), QByteArray("bad\xff\xc2\xe2\x80 \\u202E!\xd8"));
}

TEST(VisibleName, LinesKeepTheirLineFeeds)
{
    EXPECT_EQ(visibleLines(QStringLiteral("The file a\u202Eb.txt\ncould not be read.\r")),
              QStringLiteral("The file a\\u202Eb.txt\ncould not be read.\\u000D"));
    EXPECT_EQ(visibleLines(QStringLiteral("two\n\nlines")), QStringLiteral("two\n\nlines"));
}
