#include "store/SearchMatcher.h"

#include <QList>

namespace zembo {

namespace {

// Decomposes and drops the combining marks, keeping everything else as it is.
QString stripDiacritics(const QString &text)
{
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return text;
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    return out;
}

// "*" any run (also empty), "?" exactly one character; matched against the whole text.
bool globMatch(QStringView pattern, QStringView text)
{
    qsizetype p = 0, t = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace

QString SearchMatcher::foldForSearch(const QString &text)
{
    return stripDiacritics(text).toCaseFolded();
}

SearchMatcher::SearchMatcher(const QString &text, const QString &format)
{
    if (format == QLatin1String("Wildcard"))
        m_syntax = Syntax::Wildcard;
    else if (format == QLatin1String("Regex"))
        m_syntax = Syntax::Regex;

    if (m_syntax != Syntax::Regex) {
        m_folded = foldForSearch(text);
        return;
    }
    // Only combining marks are removed from the expression: they are never syntax, and
    // case is left to the engine so that escapes such as \d and \D keep their meaning.
    m_regex.setPattern(QRegularExpression::anchoredPattern(stripDiacritics(text)));
    m_regex.setPatternOptions(QRegularExpression::CaseInsensitiveOption |
                              QRegularExpression::UseUnicodePropertiesOption);
    if (!m_regex.isValid()) {
        m_valid = false;
        m_error =
            QStringLiteral("%1 at offset %2").arg(m_regex.errorString()).arg(m_regex.patternErrorOffset());
    }
}

bool SearchMatcher::matches(const QString &name) const
{
    if (!m_valid)
        return false;
    switch (m_syntax) {
    case Syntax::Simple:
    case Syntax::Wildcard:
        return matchesFolded(foldForSearch(name));
    case Syntax::Regex:
        return m_regex.match(stripDiacritics(name)).hasMatch();
    }
    return false;
}

bool SearchMatcher::matchesFolded(QStringView folded) const
{
    if (!m_valid)
        return false;
    switch (m_syntax) {
    case Syntax::Simple:
        return folded.contains(m_folded);
    case Syntax::Wildcard:
        return globMatch(m_folded, folded);
    case Syntax::Regex:
        break;
    }
    return false;
}

} // namespace zembo
