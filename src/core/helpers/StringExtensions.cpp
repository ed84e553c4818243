/*
 * Stateless text helpers: character search, an ordering by first byte, and percent-escaping of
 * user names.
 */
#include "core/helpers/StringExtensions.h"

#include <QUrl>

namespace zembo {

qsizetype StringExtensions::findCharacter(const QString &text, QChar c)
{
    return text.indexOf(c);
}

qsizetype StringExtensions::findCharacterReverse(const QString &text, QChar c)
{
    return text.lastIndexOf(c);
}

int StringExtensions::compareFirstCharWithAlphabetsHighestOrder(const QString &a, const QString &b)
{
    // Two UTF-16 units are taken so that a leading surrogate pair is encoded whole.
    const QByteArray ua = a.left(2).toUtf8();
    const QByteArray ub = b.left(2).toUtf8();
    // As signed bytes, non-ASCII text sorts below ASCII: "é" begins with 0xC3, which is -61, and
    // so precedes "1" (49).
    const signed char ca = ua.isEmpty() ? 0 : static_cast<signed char>(ua[0]);
    const signed char cb = ub.isEmpty() ? 0 : static_cast<signed char>(ub[0]);
    auto isLetter = [](signed char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const bool la = isLetter(ca), lb = isLetter(cb);
    if (la && !lb)
        return -1;
    if (lb && !la)
        return 1;
    return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

QString StringExtensions::stringByAddingPercentEscapesForUsername(const QString &user)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(user));
}

} // namespace zembo
