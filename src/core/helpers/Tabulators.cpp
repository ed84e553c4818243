/*
 * Converts between tabs and spaces in text of one or more lines. mapLines cuts the text at its
 * line ends, passes each line to expandLine or unexpandLine and puts the original endings back, so
 * the converters can count columns from the start of their string.
 */
#include "core/helpers/Tabulators.h"

#include <functional>

namespace zembo {

namespace {

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x0085) || c == QChar(0x2028) || c == QChar(0x2029);
}

// Calls convert for each line (without its ending) and joins the results with the
// original endings.
QString mapLines(const QString &text, const std::function<QString(QString)> &convert)
{
    QString result;
    result.reserve(text.size());
    qsizetype start = 0;
    const qsizetype n = text.size();
    // With start equal to n an empty last line is still converted, as after a final line end or
    // for an empty text; the break then ends the loop.
    while (start <= n) {
        qsizetype end = start;
        while (end < n && !isLineEnd(text[end]))
            ++end;
        result += convert(text.mid(start, end - start));
        if (end == n)
            break;
        qsizetype next = end + 1;
        if (text[end] == u'\r' && next < n && text[next] == u'\n')
            ++next;
        result += QStringView(text).mid(end, next - end);
        start = next;
    }
    return result;
}

QString expandLine(QString line, int width)
{
    qsizetype tab = line.indexOf(u'\t');
    if (tab < 0)
        return line;
    QString out;
    out.reserve(line.size() + 8);
    for (const QChar c : line) {
        // out.size() is the current column, since earlier tabs are already spaces. For "ab\tc" and
        // width 4 it is 2, so two spaces are added.
        if (c == u'\t')
            out += QString(width - out.size() % width, u' ');
        else
            out += c;
    }
    return out;
}

QString unexpandLine(QString line, int width)
{
    if (line.size() < width)
        return line;
    // Going from the last stop to the first keeps the remaining positions valid, because a
    // replacement shifts only text behind them. With width 4, "ab  cd  " becomes "ab  cd\t" and
    // then "ab\tcd\t".
    for (qsizetype stop = (line.size() / width) * width; stop >= width; stop -= width) {
        qsizetype spaces = 0;
        // The limit of width spaces also keeps the index from falling below 0, as stop is at least
        // width.
        while (spaces < width && line[stop - 1 - spaces] == u' ')
            ++spaces;
        if (spaces >= 2)
            line.replace(stop - spaces, spaces, QStringLiteral("\t"));
    }
    return line;
}

} // namespace

bool Tabulators::containsTabulators(const QString &text)
{
    return text.contains(u'\t');
}

QString Tabulators::stringByExpandingTabulatorsWithWidth(const QString &text, int width)
{
    if (width < 1 || !containsTabulators(text))
        return text;
    return mapLines(text, [width](QString line) { return expandLine(std::move(line), width); });
}

QString Tabulators::stringByUnexpandingTabulatorsWithWidth(const QString &text, int width)
{
    if (width < 1)
        return text;
    return mapLines(text, [width](QString line) { return unexpandLine(std::move(line), width); });
}

} // namespace zembo
