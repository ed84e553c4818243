#include "core/helpers/UniqueFilePath.h"

#include <QFile>

#include <climits>
#include <sys/stat.h>

namespace zembo {

namespace {

// The integer value of a text the way C's atoi reads it (leading blanks, an optional sign,
// the digits up to the first other character; 0 without digits), but saturating instead of
// overflowing: values beyond int come back as INT_MAX / INT_MIN.
long long leadingInteger(const QByteArray &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return negative ? -value : value;
}

// White space trimmed at both ends: Unicode white space for UTF-8 text, ASCII white space
// in a name that is not UTF-8.
QByteArray trimmed(const QByteArray &text)
{
    return text.isValidUtf8() ? QString::fromUtf8(text).trimmed().toUtf8() : text.trimmed();
}

bool somethingAt(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

QByteArray UniqueFilePath::nextUniqueNameBytes(const QByteArray &name)
{
    QByteArray base = name;
    QByteArray extension;
    bool hasExtension = false;
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0) {
        base = name.left(dot);
        extension = name.mid(dot + 1);
        hasExtension = true;
    }

    long long number = 1;
    const qsizetype open = base.lastIndexOf('(');
    if (open >= 0) {
        const QByteArray head = trimmed(base.left(open));
        const QByteArray tail = base.mid(open);
        // Splitting at every "(" and ")" gives three pieces exactly when the tail is
        // "(" piece ")" rest, with no further parenthesis.
        const qsizetype pieces = 1 + tail.count('(') + tail.count(')');
        if (pieces == 3) {
            const qsizetype close = tail.indexOf(')');
            const long long v = leadingInteger(tail.mid(1, close - 1));
            if (v != 0 && v < INT_MAX) {
                base = head;
                number = v + 1;
            }
        } else {
            base = head;
        }
    }

    QByteArray result = base + " (" + QByteArray::number(number) + ')';
    if (hasExtension)
        result += '.' + extension;
    return result;
}

QByteArray UniqueFilePath::nextUniqueFilePathBytes(const QByteArray &path)
{
    QByteArray trimmedPath = path;
    while (trimmedPath.size() > 1 && trimmedPath.endsWith('/'))
        trimmedPath.chop(1);
    const qsizetype slash = trimmedPath.lastIndexOf('/');
    if (slash < 0)
        return nextUniqueNameBytes(trimmedPath);
    // The folder of "/name" is "/", so the answer starts with "//" (the same place).
    const QByteArray folder = slash == 0 ? QByteArrayLiteral("/") : trimmedPath.left(slash);
    return folder + '/' + nextUniqueNameBytes(trimmedPath.mid(slash + 1));
}

QByteArray UniqueFilePath::uniqueFilePathBytes(const QByteArray &path)
{
    QByteArray candidate = path;
    while (somethingAt(candidate))
        candidate = nextUniqueFilePathBytes(candidate);
    return candidate;
}

QString UniqueFilePath::nextUniqueName(const QString &name)
{
    return QString::fromUtf8(nextUniqueNameBytes(name.toUtf8()));
}

QString UniqueFilePath::nextUniqueFilePath(const QString &path)
{
    return QFile::decodeName(nextUniqueFilePathBytes(QFile::encodeName(path)));
}

QString UniqueFilePath::uniqueFilePath(const QString &path)
{
    return QFile::decodeName(uniqueFilePathBytes(QFile::encodeName(path)));
}

} // namespace zembo
