// The OpenStep reader against GNUstep Base: a small Objective-C program, compiled here, reads
// the same files (as property lists or as strings files) and writes them as XML; both trees
// are compared by Python's plistlib. The corpus is made anew on every run from a seed shown in
// the failure (ZEMBO_SEED repeats it): random trees written with random quoting, comments,
// escapes, line ends and encodings. Where GNUstep and the platform part ways, the table below pins both
// readings.
#include "platform/foundation/OpenStepPlistReader.h"
#include "platform/foundation/PlistXmlWriter.h"

#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringConverter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

const char kReader[] = R"(#import <Foundation/Foundation.h>
// reader plist|strings FILE...: writes FILE.gnustep.xml for every file it can read.
int main(int argc, const char **argv)
{
    NSAutoreleasePool *pool = [NSAutoreleasePool new];
    for (int i = 2; i < argc; i++) {
        NSString *path = [NSString stringWithUTF8String:argv[i]];
        NSData *data = [NSData dataWithContentsOfFile:path];
        NSString *error = nil;
        id plist = nil;
        // Text with a byte-order mark is UTF-16, other text UTF-8.
        const unsigned char *bytes = [data bytes];
        BOOL utf16 = [data length] >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                             (bytes[0] == 0xFE && bytes[1] == 0xFF));
        NSString *text = [[[NSString alloc] initWithData:data
                                                encoding:utf16 ? NSUnicodeStringEncoding : NSUTF8StringEncoding]
            autorelease];
        @try {
            if (strcmp(argv[1], "strings") == 0)
                plist = [text propertyListFromStringsFileFormat];
            else
                plist = [text propertyList];
        } @catch (NSException *e) {
            plist = nil;
        }
        if (!plist)
            continue;
        NSData *xml = [NSPropertyListSerialization dataFromPropertyList:plist
                                                                 format:NSPropertyListXMLFormat_v1_0
                                                       errorDescription:&error];
        [xml writeToFile:[path stringByAppendingString:@".gnustep.xml"] atomically:NO];
    }
    [pool release];
    return 0;
}
)";

// Compares FILE.ours.xml with FILE.gnustep.xml for every FILE given (a missing file is a
// refusal) and prints the files that differ.
const char kCompare[] = R"(import os, plistlib, sys
def load(path):
    if not os.path.exists(path):
        return 'refused'
    try:
        with open(path, 'rb') as f:
            return plistlib.load(f)
    except Exception as e:
        return 'unreadable: %s' % e
for name in sys.argv[1:]:
    ours, theirs = load(name + '.ours.xml'), load(name + '.gnustep.xml')
    if ours != theirs:
        print('%s: ours %r, GNUstep %r' % (os.path.basename(name), ours, theirs))
)";

class Writer
{
public:
    explicit Writer(unsigned seed) : m_random(seed) {}

    // A random tree of the kinds the text form holds, written out.
    QString text(bool stringsFile)
    {
        QString out;
        if (stringsFile) {
            const int n = 1 + draw(5);
            for (int i = 0; i < n; ++i)
                out += blank() + string(QStringLiteral("k%1").arg(i)) + blank() + "=" + blank() +
                       string(word()) + blank() + ";";
            return out + blank();
        }
        return blank() + value(3) + blank();
    }

    int draw(int n) { return int(m_random() % unsigned(n)); }

private:
    std::mt19937 m_random;

    QString word()
    {
        static const QStringList words = {
            "a",           "Name",      "x_y",          "/usr/lib",  "1.5",         "-3",
            "$HOME",       "a:b",       "two words",    "tab\there", "line\nbreak", "quote\"d",
            "back\\slash", "caf\u00e9", "\u65e5\u672c", "",          "semi;colon",  "{}"};
        return words[draw(int(words.size()))];
    }

    QString blank()
    {
        static const QStringList blanks = {
            "", " ", "\n", "\r\n", "\t", " // note\n", " /* a\r\n b */ ", " /**/", "\n\n  "};
        return blanks[draw(int(blanks.size()))];
    }

    QString string(const QString &text)
    {
        static const QString plain =
            QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$/:.-");
        bool bare = !text.isEmpty() && draw(2) == 0;
        for (QChar c : text)
            bare = bare && plain.contains(c);
        if (bare)
            return text;
        QString out = "\"";
        for (QChar c : text) {
            const char16_t u = c.unicode();
            if (u == '"' || u == '\\')
                out += QString("\\") + c;
            else if (u == '\n' && draw(2) == 0)
                out += "\\n";
            else if (u == '\t' && draw(2) == 0)
                out += "\\t";
            else if (u < 0x80 && u >= 0x20 && draw(6) == 0)
                out += QStringLiteral("\\%1").arg(int(u), 3, 8, QLatin1Char('0'));
            else if (u >= 0x80 && !QChar::isSurrogate(u) && draw(2) == 0)
                out += QStringLiteral("\\U%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
        return out + "\"";
    }

    QString value(int depth)
    {
        const int pick = draw(depth > 0 ? 5 : 3);
        if (pick == 0 || pick == 1)
            return string(word());
        if (pick == 2) {
            QString out = "<";
            const int n = 1 + draw(5);
            for (int i = 0; i < n; ++i)
                out +=
                    QStringLiteral("%1").arg(draw(256), 2, 16, QLatin1Char('0')) + (draw(3) == 0 ? " " : "");
            return out + ">";
        }
        const int n = draw(4);
        QStringList items;
        for (int i = 0; i < n; ++i) {
            if (pick == 3)
                items.append(blank() + value(depth - 1) + blank());
            else
                items.append(blank() + string(QStringLiteral("key%1").arg(i)) + blank() + "=" + blank() +
                             value(depth - 1) + blank() + ";");
        }
        return pick == 3 ? "(" + items.join(",") + ")" : "{" + items.join("") + "}";
    }
};

QByteArray encode(const QString &text, int encoding)
{
    switch (encoding) {
    case 1:
        return QByteArray("\xFF\xFE") + QStringEncoder(QStringConverter::Utf16LE).encode(text);
    case 2:
        return QByteArray("\xFE\xFF") + QStringEncoder(QStringConverter::Utf16BE).encode(text);
    default:
        return text.toUtf8();
    }
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Our reading of a file as XML beside it (nothing when refused).
void writeOurs(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::optional<PlistValue> value = OpenStepPlistReader::read(f.readAll());
    if (value)
        writeFile(path + ".ours.xml", PlistXmlWriter::write(*value));
}

class OpenStepGnustep : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString source = s_dir->filePath("reader.m");
        writeFile(source, kReader);
        QByteArray err;
        s_compiled =
            runTool("bash",
                    {"-c",
                     "gcc -std=gnu11 -w \"$1\" $(gnustep-config --objc-flags) $(gnustep-config --base-libs) "
                     "-o \"$2\"",
                     "gcc", source, s_dir->filePath("reader")},
                    nullptr, {}, &err) == 0;
        if (!s_compiled)
            std::fprintf(stderr, "%s\n", err.constData());
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // Both readings of each file, compared; the differences as text.
    static QString differences(const QString &form, const QStringList &files)
    {
        for (const QString &file : files)
            writeOurs(file);
        EXPECT_EQ(runTool(s_dir->filePath("reader"), QStringList{form} + files), 0);
        QByteArray out;
        EXPECT_EQ(runTool("/usr/bin/python3", QStringList{"-c", kCompare} + files, &out), 0);
        return QString::fromUtf8(out);
    }

    static QTemporaryDir *s_dir;
    static bool s_compiled;
};

QTemporaryDir *OpenStepGnustep::s_dir = nullptr;
bool OpenStepGnustep::s_compiled = false;

} // namespace

TEST_F(OpenStepGnustep, RandomCorpusReadsAlike)
{
    if (!requireTool("gnustep-config") || !requireTool("gcc") || !requireTool("/usr/bin/python3"))
        return;
    ASSERT_TRUE(s_compiled);
    // ZEMBO_SEED repeats a run.
    const auto seed = qEnvironmentVariableIsSet("ZEMBO_SEED")
                          ? unsigned(qEnvironmentVariableIntValue("ZEMBO_SEED"))
                          : unsigned(QDateTime::currentMSecsSinceEpoch());
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Writer writer(seed);
    for (const QString form : {"plist", "strings"}) {
        QStringList files;
        for (int i = 0; i < 150; ++i) {
            const QString path = s_dir->filePath(QStringLiteral("%1-%2.txt").arg(form).arg(i));
            writeFile(path, encode(writer.text(form == "strings"), writer.draw(3)));
            files.append(path);
        }
        EXPECT_EQ(differences(form, files).toStdString(), "") << form.toStdString();
    }
}

// Where GNUstep reads otherwise than the platform: the platform's reading is ours.
TEST_F(OpenStepGnustep, KnownDifferencesPinned)
{
    if (!requireTool("gnustep-config") || !requireTool("gcc") || !requireTool("/usr/bin/python3"))
        return;
    ASSERT_TRUE(s_compiled);
    struct Case
    {
        const char *name;
        const char *form;
        QByteArray text;
        const char *expected; // "ours, GNUstep" as the comparison prints them
    };
    const Case cases[] = {
        // A key followed directly by ";" takes the key as its value; GNUstep refuses such a
        // property list and gives the empty string in a strings file.
        {"bare-key", "plist", "{ a = b; k; }", "ours {'a': 'b', 'k': 'k'}, GNUstep 'refused'"},
        {"bare-key-strings", "strings", "\"k\";\n\"a\" = \"b\";\n",
         "ours {'k': 'k', 'a': 'b'}, GNUstep {'a': 'b', 'k': ''}"},
        // Octal escapes name characters of the NeXTSTEP set; GNUstep takes them as Latin-1.
        {"octal-high", "plist", "\"\\351\\341\"", "ours 'ØÆ', GNUstep 'éá'"},
        // \U escapes of a surrogate pair are joined; GNUstep keeps the escapes as text.
        {"surrogate-pair", "plist", "\"\\Ud83d\\Ude00\"", "ours '\U0001F600', GNUstep '\\\\UD83D\\\\UDE00'"},
        // An empty file is an empty dictionary; GNUstep refuses an empty strings file.
        {"empty-strings", "strings", "", "ours {}, GNUstep 'refused'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = s_dir->filePath(QString::fromLatin1(c.name));
        writeFile(path, c.text);
        EXPECT_EQ(differences(QString::fromLatin1(c.form), {path}).trimmed().toStdString(),
                  QStringLiteral("%1: %2")
                      .arg(QString::fromLatin1(c.name), QString::fromUtf8(c.expected))
                      .toStdString());
    }
}
