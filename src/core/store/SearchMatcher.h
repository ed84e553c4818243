#pragma once

#include <QRegularExpression>
#include <QString>

namespace zembo {

// The name filter of the search bar, built from the search text (never by pasting the text
// into an expression language). Case and diacritics are ignored in all three syntaxes:
//   "Simple"   the name contains the text;
//   "Wildcard" the whole name matches a pattern where "*" is any run and "?" one character;
//   "Regex"    the whole name matches the regular expression.
// Any other format name is "Simple".
class SearchMatcher
{
public:
    enum class Syntax { Simple, Wildcard, Regex };

    SearchMatcher(const QString &text, const QString &format);

    bool isValid() const { return m_valid; }
    // Why the pattern was refused (for the log); empty when valid.
    const QString &errorString() const { return m_error; }
    Syntax syntax() const { return m_syntax; }

    bool matches(const QString &name) const;
    // The same for a name already folded with foldForSearch ("Simple" and "Wildcard" only).
    bool matchesFolded(QStringView folded) const;
    // The folded text ("Simple" and "Wildcard").
    const QString &foldedText() const { return m_folded; }

    // Case folded, decomposed, combining marks removed: the form both sides are compared in.
    static QString foldForSearch(const QString &text);

private:
    Syntax m_syntax = Syntax::Simple;
    QString m_folded;
    QRegularExpression m_regex;
    bool m_valid = true;
    QString m_error;
};

} // namespace zembo
