#include "local/Utf8NameMatcher.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Answers of the byte matcher for the UTF-8 form of name, and for the name as a string,
// against the string matcher's.
void expectSameAnswers(const QString &text, const QString &format, const QList<QByteArray> &names)
{
    const Utf8NameMatcher bytes(text, format);
    const SearchMatcher strings(text, format);
    for (const QByteArray &name : names) {
        const QString decoded = QString::fromLocal8Bit(name);
        const bool expected = strings.matches(decoded);
        EXPECT_EQ(bytes.matches(name.constData(), std::size_t(name.size())), expected)
            << format.toStdString() << " '" << text.toStdString() << "' on '" << name.toStdString() << "'";
        EXPECT_EQ(bytes.matches(decoded), expected) << format.toStdString() << " '" << text.toStdString()
                                                    << "' on the string '" << name.toStdString() << "'";
    }
}

QList<QByteArray> utf8(const QStringList &names)
{
    QList<QByteArray> out;
    for (const QString &n : names)
        out << n.toUtf8();
    return out;
}

} // namespace

// Every syntax and a mix of ASCII and other names, against SearchMatcher as the oracle:
// patterns that fold to ASCII (also from non-ASCII text), patterns that do not, and names
// that are not UTF-8 at all.
TEST(Utf8NameMatcher, AgreesWithTheStringMatcher)
{
    QList<QByteArray> names = utf8({
        "IMG_0001.JPG",
        "img_0001.jpg",
        "photo.jpeg",
        "a*b",
        "a?b",
        "Makefile",
        "",
        ".hidden",
        "x",
        "\u00c4pfel.txt",
        "apfelmus.TXT",
        "Cre\u0300me.pdf",
        "Cr\u00e8me.PDF",
        "na\u00efve.md",
        "\u212aelvin.txt",
        "kelvin.txt",
        "STRASSE",
        "stra\u00dfe",
        "\u0130stanbul",
        "istanbul",
        "\U0001F600 smile.png",
        "file10.log",
        "file1.log",
        QString(300, u'a') + ".jpg",
        QString(1500, u'b') + ".jpg",
    });
    names << QByteArray("bad\xff\xfe.jpg") << QByteArray("caf\xe9.jpg") << QByteArray("\xc3")
          << QByteArray("Img_\x80");

    const QStringList texts = {
        "",         "img",    "IMG",        "jpg",         ".jpg",         "apfel",   "\u00c4PFEL", "creme",
        "\u00e8me", "kelvin", "\u212a",     "stra\u00dfe", "strasse",      "ss",      "\u0130",     "i",
        "*",        "?",      "*.jpg",      "*.JPG",       "img_????.jpg", "*a*",     "a*b",        "a?b",
        "**",       "*e*.*",  "file1?.log", "\U0001F600*", "*\u00e8*",     "b*b.jpg", "bad*",       "*.jpg*"};
    for (const char *format : {"Simple", "Wildcard", "Regex", "Other"}) {
        for (const QString &text : texts)
            expectSameAnswers(text, QString::fromLatin1(format), names);
    }
    for (const char *expression : {"img_[0-9]+\\.jpg", "(?i)CR.ME\\..*", ".*\\d.*", "a\\*b", "(unclosed"})
        expectSameAnswers(QString::fromLatin1(expression), QStringLiteral("Regex"), names);
}

// Random ASCII names and wildcard patterns over a small alphabet, so that stars, question
// marks and near misses meet often.
TEST(Utf8NameMatcher, RandomWildcardsAgree)
{
    QRandomGenerator random(20261214);
    const char alphabet[] = "aAbB.*?";
    auto make = [&random, &alphabet](int maxLength, int kinds) {
        QString s;
        const int length = int(random.bounded(maxLength + 1));
        for (int i = 0; i < length; ++i)
            s += QLatin1Char(alphabet[random.bounded(kinds)]);
        return s;
    };
    QList<QByteArray> names;
    for (int i = 0; i < 200; ++i)
        names << make(10, 5).toLatin1();
    for (int i = 0; i < 200; ++i) {
        const QString pattern = make(6, 7);
        expectSameAnswers(pattern, QStringLiteral("Wildcard"), names);
        expectSameAnswers(pattern, QStringLiteral("Simple"), names);
    }
}
