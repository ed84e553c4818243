/*
 * Rewrites names for display so that control and direction characters show up as escapes instead
 * of acting on the surrounding text. One predicate decides which UTF-16 units are affected. The
 * string and UTF-8 versions both use it, so they escape the same characters. Each version first
 * scans its input and returns it unchanged when there is nothing to escape.
 */
#include "platform/foundation/VisibleName.h"

#include <QStringList>

#include <algorithm>

namespace zembo {

namespace {

bool actsOnText(char16_t u)
{
    return u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x061c || u == 0x200e || u == 0x200f ||
           (u >= 0x2028 && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

// The lead bytes of every character actsOnText() takes: ASCII controls, C2 (U+0080-U+009F),
// D8 (U+061C) and E2 (the marks and separators).
bool mayActOnText(char b)
{
    const auto u = static_cast<unsigned char>(b);
    return u < 0x20 || u == 0x7f || u == 0xc2 || u == 0xd8 || u == 0xe2;
}

QString escapeOf(char16_t u)
{
    return QStringLiteral("\\u") + QStringLiteral("%1").arg(unsigned(u), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString visibleName(const QString &name)
{
    if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return actsOnText(c.unicode()); }))
        return name;
    QString shown;
    shown.reserve(name.size() + 16);
    for (const QChar c : name) {
        if (actsOnText(c.unicode()))
            shown += escapeOf(c.unicode());
        else
            shown += c;
    }
    return shown;
}

QByteArray visibleNameUtf8(const QByteArray &utf8)
{
    // The lead byte is only a first filter: 0xe2 also begins harmless characters such as the euro
    // sign, which the loop decodes and copies.
    if (std::none_of(utf8.cbegin(), utf8.cend(), mayActOnText))
        return utf8;
    // Only the characters that act are rewritten: the bytes around them (which need not be
    // UTF-8) are copied as they are.
    QByteArray shown;
    shown.reserve(utf8.size() + 16);
    qsizetype i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // U+FFFD is not an escaped character, so a byte that is not decoded below, including a
        // truncated sequence, is copied alone and the scan moves on by one.
        char16_t u = 0xfffd;
        qsizetype length = 1;
        if (b < 0x80) {
            u = b;
        } else if (b == 0xc2 || b == 0xd8) {
            if (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xc0) == 0x80) {
                u = char16_t(((b & 0x1f) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f));
                length = 2;
            }
        } else if (b == 0xe2) {
            if (i + 2 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xc0) == 0x80 &&
                (static_cast<unsigned char>(utf8[i + 2]) & 0xc0) == 0x80) {
                // For example, E2 80 AE gives 0x2000 | 0 | 0x2e, which is U+202E.
                u = char16_t(((b & 0x0f) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3f) << 6) |
                             (static_cast<unsigned char>(utf8[i + 2]) & 0x3f));
                length = 3;
            }
        }
        if (actsOnText(u))
            shown += escapeOf(u).toLatin1();
        else
            shown += utf8.sliced(i, length);
        i += length;
    }
    return shown;
}

QString visibleLines(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return actsOnText(c.unicode()); }))
        return text;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = visibleName(line);
    return lines.join(QLatin1Char('\n'));
}

QString editedName(const QString &shown, const QString &name)
{
    return shown == visibleName(name) ? name : shown;
}

} // namespace zembo
