/*
 * Checks the conversion of tabs to spaces and back. Fixed tables pin down the edge cases, and
 * random text is then expanded both by the code under test and by coreutils expand, which serves
 * as the reference. Packing the expanded text and expanding it again must lead back to the same
 * text.
 */
#include "core/helpers/Tabulators.h"

#include "support/TestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

QString expandWithCoreutils(const QString &text, int width)
{
    QByteArray out;
    const int rc = runTool("expand", {"-t", QString::number(width)}, &out, text.toUtf8());
    EXPECT_EQ(rc, 0);
    return QString::fromUtf8(out);
}

// ASCII lines of words, spaces and tabs, some empty, LF-terminated.
QString randomText(QRandomGenerator &random)
{
    // Five of the 18 characters are spaces or tabs, so runs of them come up often. The upper
    // bounds are exclusive: 1 to 11 lines of 0 to 39 characters, and the array's closing zero byte
    // is never picked.
    static const char alphabet[] = "ab \t  \tcdefgh.,xyz";
    QString text;
    const int lines = random.bounded(1, 12);
    for (int l = 0; l < lines; ++l) {
        const int length = random.bounded(0, 40);
        for (int i = 0; i < length; ++i)
            text += QChar::fromLatin1(alphabet[random.bounded(int(sizeof alphabet - 1))]);
        text += u'\n';
    }
    return text;
}

} // namespace

TEST(Tabulators, Cases)
{
    // A tab fills up to the next multiple of the width. In "a\tb" with width 4 it starts at column
    // 1 and becomes three spaces; in "abcd\te" it starts on a stop and becomes four. Line feeds,
    // carriage returns and the line separator U+2028 each set the column back to 0.
    const struct
    {
        const char *name;
        QString text;
        int width;
        QString expanded;
    } cases[] = {
        {"after one char", "a\tb", 4, "a   b"},
        {"at a stop", "abcd\te", 4, "abcd    e"},
        {"leading", "\tx", 8, "        x"},
        {"two tabs", "\t\t", 2, "    "},
        {"width one", "a\tb\t", 1, "a b "},
        {"no tab", "plain text", 4, "plain text"},
        {"columns restart per line", "ab\tc\nd\te", 4, "ab  c\nd   e"},
        {"crlf kept, no blank lines", "a\tb\r\nc\td\r\n", 4, "a   b\r\nc   d\r\n"},
        {"cr only", "a\tb\rc\td", 4, "a   b\rc   d"},
        {"unicode separators", QString("a\tb") + QChar(0x2028) + "\tc", 4,
         QString("a   b") + QChar(0x2028) + "    c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tabulators::stringByExpandingTabulatorsWithWidth(c.text, c.width), c.expanded);
    }
    EXPECT_TRUE(Tabulators::containsTabulators("a\tb"));
    EXPECT_FALSE(Tabulators::containsTabulators("a    b"));
}

TEST(Tabulators, UnexpandCases)
{
    // A run of two or more spaces that ends at a stop becomes a tab; a single space stays, and so
    // does a run that ends short of the stop. A tab already present counts as one column, so in
    // "\t   x" the three spaces fill columns 1 to 3 and are packed.
    const struct
    {
        const char *name;
        QString text;
        int width;
        QString unexpanded;
    } cases[] = {
        {"run before a stop", "abcd    e", 4, "abcd\te"},
        {"single space stays", "abc d", 4, "abc d"},
        {"two spaces before a stop", "ab  cd", 4, "ab\tcd"},
        {"short line unchanged", "a  ", 4, "a  "},
        {"several stops", "        x", 4, "\t\tx"},
        {"crlf kept", "ab  cd\r\nef  gh\r\n", 4, "ab\tcd\r\nef\tgh\r\n"},
        {"existing tab counts as one column", "\t   x", 4, "\t\tx"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tabulators::stringByUnexpandingTabulatorsWithWidth(c.text, c.width), c.unexpanded);
    }
}

// Expansion agrees with coreutils expand; unexpanding an expanded text and expanding it
// again (with coreutils) gives the expanded text back. Lines are independent, so many
// random texts go through one run of the tool per width.
TEST(Tabulators, AgreesWithCoreutilsExpand)
{
    if (!requireTool("expand"))
        return;
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    QRandomGenerator random(20240501);
    QString text;
    for (int round = 0; round < 200; ++round)
        text += randomText(random);
    for (int width : {1, 2, 3, 4, 8}) {
        SCOPED_TRACE(width);
        const QString ours = Tabulators::stringByExpandingTabulatorsWithWidth(text, width);
        const QString theirs = expandWithCoreutils(text, width);
        const QStringList ourLines = ours.split(u'\n'), theirLines = theirs.split(u'\n');
        ASSERT_EQ(ourLines.size(), theirLines.size());
        for (qsizetype i = 0; i < ourLines.size(); ++i)
            ASSERT_EQ(ourLines[i], theirLines[i]) << "line " << i;
        // The expanded text holds no tabs, so the one-column rule for existing tabs cannot disturb
        // the way back. The size check below shows that something was packed; without it, a
        // function that returned its input would pass.
        const QString packed = Tabulators::stringByUnexpandingTabulatorsWithWidth(ours, width);
        if (width > 1) { // width 1 never has two spaces before a stop
            EXPECT_LT(packed.size(), ours.size());
        }
        EXPECT_EQ(expandWithCoreutils(packed, width), ours);
    }
}
