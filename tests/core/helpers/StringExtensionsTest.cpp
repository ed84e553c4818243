/*
 * Checks character search, an ordering by first character and the escaping of user names for
 * server URLs. The first two compare against fixed tables. Escaping is tested by putting each
 * escaped name into a URL and reading it back, then by comparing it with the output of Python's
 * quote function when that tool is present.
 */
#include "core/helpers/StringExtensions.h"

#include "support/TestSupport.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace zembo;

TEST(StringExtensions, FindCharacter)
{
    EXPECT_EQ(StringExtensions::findCharacter("a/b/c", u'/'), 1);
    EXPECT_EQ(StringExtensions::findCharacterReverse("a/b/c", u'/'), 3);
    EXPECT_EQ(StringExtensions::findCharacter("abc", u'/'), -1);
    EXPECT_EQ(StringExtensions::findCharacter("", u'/'), -1);
    EXPECT_EQ(StringExtensions::findCharacterReverse("", u'/'), -1);
    // UTF-16 units: the emoji takes two.
    EXPECT_EQ(StringExtensions::findCharacter(QStringLiteral("\U0001F600/"), u'/'), 2);
}

TEST(StringExtensions, CompareFirstCharacters)
{
    // Letters come before digits and signs, and an empty string comes after a letter. Between two
    // letters the character code decides, so "apple" (a is 97) follows "Banana" (B is 66).
    const struct
    {
        const char *a, *b;
        int result;
    } cases[] = {
        {"apple", "1st", -1}, {"1st", "apple", 1}, {"Zed", "_x", -1}, {"apple", "Banana", 1},
        {"b", "b", 0},        {"", "a", 1},        {"", "", 0},       {"\xc3\xa9t\xc3\xa9", "#", -1},
        {"1", "2", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(StringExtensions::compareFirstCharWithAlphabetsHighestOrder(QString::fromUtf8(c.a),
                                                                              QString::fromUtf8(c.b)),
                  c.result);
    }
}

// Every escaped user name survives as the user part of a server URL, and Python's own
// strict quoting agrees byte for byte.
TEST(StringExtensions, UserNameEscaping)
{
    const QString names[] = {
        "plain",
        "john@example.com",
        "a:b",
        "semi;colon",
        "slash/user",
        "q?x",
        "amp&eq=plus+comma,dollar$",
        "hash#tag",
        "per%cent",
        "space name",
        QStringLiteral("J\u00fcrgen \u65e5\u672c"),
        "[ipv6]",
        "",
    };
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString escaped = StringExtensions::stringByAddingPercentEscapesForUsername(name);
        for (const char c : QByteArray(";/?:@&=+,$# []"))
            EXPECT_FALSE(escaped.contains(QLatin1Char(c))) << c;
        // Strict mode refuses a malformed URL where the default mode would repair it. An unescaped
        // "/", "@" or ":" could move the borders between the parts, so host, port and path are
        // checked along with the name, which userName() returns decoded.
        const QUrl url(QStringLiteral("ftp://%1:pw@host.example:2121/dir/").arg(escaped), QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
        EXPECT_EQ(url.host(), "host.example");
        EXPECT_EQ(url.port(), 2121);
        EXPECT_EQ(url.userName(), name);
        EXPECT_EQ(url.path(), "/dir/");
    }
    if (!test::requireTool("/usr/bin/python3"))
        return;
    // One run for all names: one name per line in, one quoted name per line out.
    QStringList lines;
    for (const QString &name : names)
        lines.append(name);
    QByteArray out;
    ASSERT_EQ(test::runTool("/usr/bin/python3",
                            {"-c", "import sys, urllib.parse; "
                                   "sys.stdout.write('\\n'.join(urllib.parse.quote(l, safe='') "
                                   "for l in sys.stdin.read().split('\\n')))"},
                            &out, lines.join(u'\n').toUtf8()),
              0);
    // Neither side adds a final newline, so the empty last name still yields its own field and the
    // counts match.
    const QList<QByteArray> quoted = out.split('\n');
    ASSERT_EQ(quoted.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(StringExtensions::stringByAddingPercentEscapesForUsername(lines[i]),
                  QString::fromLatin1(quoted[i]));
}
