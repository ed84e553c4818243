#include "viewers/text/TextFind.h"

#include <QChar>

namespace zembo {

namespace {

void appendCodePoint(QString &out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

// Appends the folded form of one code point: its canonical decomposition without the
// non-spacing marks, each part case folded. Returns how many UTF-16 units it appended.
qsizetype appendFolded(QString &out, char32_t c)
{
    if (c < 0x80) {
        out.append(QChar(char16_t(c >= 'A' && c <= 'Z' ? c + 32 : c)));
        return 1;
    }
    const qsizetype before = out.size();
    if (QChar::decompositionTag(c) == QChar::Canonical) {
        const QString parts = QChar::decomposition(c);
        for (qsizetype i = 0; i < parts.size();) {
            char32_t p = parts.at(i).unicode();
            if (parts.at(i).isHighSurrogate() && i + 1 < parts.size()) {
                p = QChar::surrogateToUcs4(parts.at(i), parts.at(i + 1));
                i += 2;
            } else {
                ++i;
            }
            appendFolded(out, p); // decompositions may nest
        }
        return out.size() - before;
    }
    if (QChar::category(c) == QChar::Mark_NonSpacing)
        return 0;
    appendCodePoint(out, QChar::toCaseFolded(c));
    return out.size() - before;
}

// Calls step(index, unitsAppended) for each code point of text in turn, folding it into out.
template <typename Step> void foldWalk(QStringView text, QString &out, Step step)
{
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        const qsizetype added = appendFolded(out, c);
        if (!step(i, width, added))
            return;
        i += width;
    }
}

} // namespace

QString TextFind::fold(QStringView text)
{
    QString out;
    out.reserve(text.size());
    foldWalk(text, out, [](qsizetype, qsizetype, qsizetype) { return true; });
    return out;
}

TextFind::Match TextFind::find(QStringView text, QStringView needle, qsizetype from)
{
    const QString foldedNeedle = fold(needle);
    if (foldedNeedle.isEmpty())
        return {};
    from = qBound<qsizetype>(0, from, text.size());

    // The folded text, and where the search position falls in it.
    QString folded;
    folded.reserve(text.size());
    qsizetype foldedFrom = -1;
    foldWalk(text, folded, [&](qsizetype i, qsizetype, qsizetype added) {
        if (foldedFrom < 0 && i >= from)
            foldedFrom = folded.size() - added;
        return true;
    });
    if (foldedFrom < 0)
        foldedFrom = folded.size();
    const qsizetype at = folded.indexOf(foldedNeedle, foldedFrom);
    if (at < 0)
        return {};
    const qsizetype end = at + foldedNeedle.size();

    // Back to positions in the text: the code point whose folded form holds the match's first
    // unit starts it; the match ends after the code point holding its last unit and after the
    // marks that follow (they fold to nothing).
    Match match;
    qsizetype reached = 0; // folded units so far
    qsizetype endIndex = -1;
    QString scratch;
    foldWalk(text, scratch, [&](qsizetype i, qsizetype width, qsizetype added) {
        if (match.position < 0 && added > 0 && reached + added > at)
            match.position = i;
        if (endIndex >= 0) {
            if (added > 0)
                return false;
            endIndex = i + width; // a mark of the last letter
        } else if (reached + added >= end && added > 0) {
            endIndex = i + width;
        }
        reached += added;
        scratch.clear();
        return true;
    });
    if (endIndex < 0)
        endIndex = text.size();
    match.length = endIndex - match.position;
    return match;
}

} // namespace zembo
