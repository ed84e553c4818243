#include "core/helpers/UniqueFilePath.h"

#include <QFile>

#include <climits>
#include <sys/stat.h>

namespace zembo {

namespace {

// The integer value of a text the way C's atoi reads it (leading blanks, an optional sign,
// the digits up to the first other character; 0 without digits), but saturating instead of
// overflowing: values beyond int come back as INT_MAX / INT_MIN.
long long leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r' ||
                               text[i] == u'\v' || text[i] == u'\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return negative ? -value : value;
}

bool somethingAt(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

QString UniqueFilePath::nextUniqueName(const QString &name)
{
    QString base = name;
    QString extension;
    bool hasExtension = false;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) {
        base = name.left(dot);
        extension = name.mid(dot + 1);
        hasExtension = true;
    }

    long long number = 1;
    const qsizetype open = base.lastIndexOf(u'(');
    if (open >= 0) {
        const QString head = base.left(open).trimmed();
        const QString tail = base.mid(open);
        // Splitting at every "(" and ")" gives three pieces exactly when the tail is
        // "(" piece ")" rest, with no further parenthesis.
        qsizetype pieces = 1;
        for (const QChar c : tail)
            if (c == u'(' || c == u')')
                ++pieces;
        if (pieces == 3) {
            const qsizetype close = tail.indexOf(u')');
            const long long v = leadingInteger(tail.mid(1, close - 1));
            if (v != 0 && v < INT_MAX) {
                base = head;
                number = v + 1;
            }
        } else {
            base = head;
        }
    }

    QString result = base + QStringLiteral(" (") + QString::number(number) + u')';
    if (hasExtension)
        result += u'.' + extension;
    return result;
}

QString UniqueFilePath::nextUniqueFilePath(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0)
        return nextUniqueName(trimmed);
    // The folder of "/name" is "/", so the answer starts with "//" (the same place).
    const QString folder = slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
    return folder + u'/' + nextUniqueName(trimmed.mid(slash + 1));
}

QString UniqueFilePath::uniqueFilePath(const QString &path)
{
    QString candidate = path;
    while (somethingAt(candidate))
        candidate = nextUniqueFilePath(candidate);
    return candidate;
}

} // namespace zembo
