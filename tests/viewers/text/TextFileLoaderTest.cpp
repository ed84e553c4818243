#include "viewers/text/TextFileLoader.h"
#include "support/TestSupport.h"
#include "viewers/text/TextEncoding.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// A fixture file: UTF-8 text converted by iconv(1) into the encoding, a mark in front.
QString makeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &utf8,
                 const QString &encoding, const QByteArray &bom = {})
{
    QByteArray bytes;
    EXPECT_EQ(test::runTool("iconv", {"-f", "UTF-8", "-t", encoding}, &bytes, utf8), 0) << name.toStdString();
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bom + bytes);
    return path;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

// Every fixture is shown as iconv decodes it and, unchanged, writes back byte for byte.
TEST(TextFileLoader, ShowsWhatIconvReadsAndWritesBackTheSameBytes)
{
    if (!test::requireTool("iconv"))
        return;
    struct Case
    {
        const char *name;
        QByteArray utf8;
        const char *encoding;
        QByteArray bom;
        const char *expectEncoding; // detected
    };
    const Case cases[] = {
        {"utf8", "caf\xc3\xa9 \xe2\x82\xac\nzwei\n", "UTF-8", {}, "UTF-8"},
        {"utf8-bom", "caf\xc3\xa9\n", "UTF-8", "\xEF\xBB\xBF", "UTF-8"},
        {"utf16le", "h\xc3\xa9llo\r\nw\xc3\xb6rld\r\n", "UTF-16LE", "\xFF\xFE", "UTF-16LE"},
        {"utf16be", "h\xc3\xa9llo\n", "UTF-16BE", "\xFE\xFF", "UTF-16BE"},
        {"latin1-nbsp",
         "a\xc2\xa0"
         "b caf\xc3\xa9 tr\xc3\xa8s \xc3\xa0 la\n",
         "ISO-8859-1",
         {},
         nullptr},
        {"cp1252", "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x80\x93 dash\n", "WINDOWS-1252", {}, nullptr},
        {"shift-jis",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9"
         "\xe3\x83\x88\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\xe3\x81\x93\xe3\x82\x8c\xe3\x81\xaf"
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\n",
         "SHIFT_JIS",
         {},
         nullptr},
        {"crlf", "one\r\ntwo\r\n", "UTF-8", {}, "UTF-8"},
        {"cr", "one\rtwo\r", "UTF-8", {}, "UTF-8"},
        {"no-final-newline", "last line", "UTF-8", {}, "UTF-8"},
        {"empty", "", "UTF-8", {}, "UTF-8"},
        {"tabs", "\tx = 1\n        y = 2\n  \t z\n", "UTF-8", {}, "UTF-8"},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeFile(dir, c.name, c.utf8, c.encoding, c.bom);
        const TextFileLoader::Result r = TextFileLoader::load(path, false);
        ASSERT_TRUE(r.loaded) << r.error.toStdString();
        if (c.expectEncoding) {
            EXPECT_EQ(r.encoding, QString::fromLatin1(c.expectEncoding));
        }
        QString expected = QString::fromUtf8(c.utf8);
        expected.replace("\r\n", "\n").replace('\r', '\n');
        EXPECT_EQ(r.text, expected);
        EXPECT_TRUE(r.editable) << r.readOnlyReason.toStdString();
        EXPECT_EQ(TextFileLoader::bytesForText(r.text, r, nullptr), fileBytes(path));
    }
}

TEST(TextFileLoader, NulBytesAndMixedLineEnds)
{
    QTemporaryDir dir;
    const QString nul = dir.filePath("nul");
    QFile f(nul);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray("a\0b\n", 4));
    f.close();
    const TextFileLoader::Result withNul = TextFileLoader::load(nul, false);
    ASSERT_TRUE(withNul.loaded);
    EXPECT_FALSE(withNul.editable);
    EXPECT_TRUE(withNul.readOnlyReason.contains("hex editor"));

    const QString mixed = dir.filePath("mixed");
    QFile m(mixed);
    m.open(QIODevice::WriteOnly);
    m.write("a\r\nb\nc\r\n");
    m.close();
    const TextFileLoader::Result r = TextFileLoader::load(mixed, false);
    EXPECT_TRUE(r.editable);
    EXPECT_TRUE(r.mixedLineEnds);
    EXPECT_EQ(r.lineEnd, QStringLiteral("\r\n"));
}

// A second byte-order mark is text (U+FEFF) and stays.
TEST(TextFileLoader, SecondByteOrderMarkIsKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("twice");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("\xEF\xBB\xBF\xEF\xBB\xBFx\n");
    f.close();
    const TextFileLoader::Result r = TextFileLoader::load(path, false);
    EXPECT_EQ(r.text, QString(QChar(0xFEFF)) + "x\n");
    EXPECT_EQ(TextFileLoader::bytesForText(r.text, r, nullptr), QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx\n"));
}

TEST(TextEncoding, RefusesWhatTheEncodingCannotHold)
{
    qsizetype at = -1;
    EXPECT_FALSE(TextEncoding::encode(QStringLiteral("ab\u20ac"), "ISO-8859-1", &at).has_value());
    EXPECT_EQ(at, 2);
    EXPECT_FALSE(TextEncoding::decode("\xff\xfe\x41", "UTF-8").has_value());
    EXPECT_FALSE(TextEncoding::decode("\x82", "SHIFT_JIS").has_value());
}

// A four-byte sequence beyond U+10FFFF is no UTF-8: the file is shown in the encoding found
// instead of failing to decode.
TEST(TextEncoding, BytesBeyondUnicodeAreNotTakenForUtf8)
{
    const QByteArray bytes("\xf6\xbb\xbf\x97", 4);
    EXPECT_FALSE(TextEncoding::isValidUtf8(bytes));
    const TextEncoding::Detected found = TextEncoding::detect(bytes);
    EXPECT_NE(found.name, "UTF-8");
    EXPECT_TRUE(TextEncoding::decode(bytes, found.name).has_value());
}

// Part starts follow one rule whatever the line lengths: after the first line end (aligned to
// the encoding's unit) at or past each step, looked for in one part's bytes; a line longer
// than that is cut where those bytes end. Checked against a direct model of the rule on a
// UTF-16 file (two-byte line ends that may straddle any read) with lines from 1 byte to 3 MiB;
// its mark is found although the start read for it ends inside a code unit.
TEST(TextFileLoader, PartStartsFollowTheCutRuleForAnyLineLength)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("utf16.txt");
    QByteArray letters;
    for (int i = 0; i < 3 * 512 * 1024; ++i)
        letters.append("a\0", 2);
    QByteArray bytes("\xff\xfe", 2);
    quint32 seed = 7;
    while (bytes.size() < 20 * 1024 * 1024) {
        seed = seed * 1103515245u + 12345u;
        qsizetype chars = (seed >> 8) % 9000;
        if (bytes.size() > 5 * 1024 * 1024 && bytes.size() < 6 * 1024 * 1024)
            chars = 3 * 512 * 1024; // one line of 3 MiB
        bytes += letters.left(chars * 2);
        bytes.append("\n\0", 2);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    const qint64 step = TextFileLoader::kPartSize;
    const QByteArray newline("\n\0", 2);
    QList<qint64> expected{0};
    for (qint64 next = step; next < bytes.size();) {
        next -= next % 2;
        qint64 cut = next + qMin<qint64>(step, bytes.size() - next);
        for (qint64 at = bytes.indexOf(newline, next); at >= 0 && at < next + step;
             at = bytes.indexOf(newline, at + 1)) {
            if (at % 2 == 0) {
                cut = at + 2;
                break;
            }
        }
        if (cut >= bytes.size())
            break;
        expected << cut;
        next = cut + step;
    }
    const TextFileLoader::Result r = TextFileLoader::load(path, false);
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.encoding, QStringLiteral("UTF-16LE"));
    // The first part comes with its own end only; the others are found after it.
    EXPECT_FALSE(r.partsComplete);
    EXPECT_EQ(r.partOffsets, expected.mid(0, 2));
    EXPECT_EQ(TextFileLoader::allPartStarts(path, r), expected);
    // A part further on finds the starts up to its end, on from those already known.
    const TextFileLoader::Result fifth = TextFileLoader::load(path, false, r.encoding, 4, r.partOffsets);
    EXPECT_EQ(fifth.partOffsets, expected.mid(0, 6));
    EXPECT_EQ(TextFileLoader::allPartStarts(path, fifth), expected);
    const TextFileLoader::Result last =
        TextFileLoader::load(path, false, r.encoding, int(expected.size()) - 1, r.partOffsets);
    EXPECT_TRUE(last.partsComplete);
    EXPECT_EQ(last.partOffsets, expected);
    EXPECT_EQ(last.part, expected.size() - 1);
    // The head of a part: whole lines from its start (an odd byte count ends inside a unit).
    for (const qint64 headBytes : {20001, 65536}) {
        const TextFileLoader::Result head = TextFileLoader::load(path, false, {}, 1, {}, false, headBytes);
        EXPECT_TRUE(head.head);
        const TextFileLoader::Result second = TextFileLoader::load(path, false, {}, 1);
        EXPECT_FALSE(second.head);
        EXPECT_TRUE(second.text.startsWith(head.text));
        EXPECT_TRUE(head.text.endsWith(QLatin1Char('\n')));
        EXPECT_LE(head.text.size() * 2, headBytes);
        EXPECT_EQ(head.partOffsets, second.partOffsets);
    }
}

// Larger than the editable limit: read-only parts cut after line ends, together the file.
TEST(TextFileLoader, LargeFilesInParts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.txt");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    const QByteArray line = QByteArray(99, 'x') + '\n';
    for (int i = 0; i < 17 * 1024 * 1024 / 100 + 10; ++i)
        f.write(line);
    f.close();
    TextFileLoader::Result r = TextFileLoader::load(path, false);
    ASSERT_TRUE(r.loaded);
    EXPECT_FALSE(r.editable);
    EXPECT_EQ(
        r.readOnlyReason,
        QStringLiteral("This file is larger than 16 MB. It is shown in parts and cannot be edited here."));
    const QList<qint64> offsets = TextFileLoader::allPartStarts(path, r).value_or(QList<qint64>());
    ASSERT_GE(offsets.size(), 17);
    qint64 total = 0;
    for (int p = 0; p < offsets.size(); ++p) {
        const TextFileLoader::Result part = TextFileLoader::load(path, false, r.encoding, p, offsets, true);
        EXPECT_TRUE(part.text.endsWith('\n'));
        EXPECT_LE(part.text.size(), TextFileLoader::kPartSize + 100);
        total += part.text.size();
    }
    EXPECT_EQ(total, QFileInfo(path).size());
}
