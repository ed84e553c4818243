#pragma once

#include "store/SearchMatcher.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace zembo {

// Tests file names as the file system hands them over (UTF-8 bytes) with the answers of a
// SearchMatcher, without making a string for the common case: when the folded pattern is
// plain ASCII, an ASCII name is folded by lower-casing its bytes and compared in place
// ("Simple" and "Wildcard"). Other names, and every name in the "Regex" syntax, are decoded
// and handed to the SearchMatcher itself. Any thread; const after construction.
class Utf8NameMatcher
{
public:
    Utf8NameMatcher(const QString &text, const QString &format);

    const SearchMatcher &matcher() const { return m_matcher; }
    bool matches(const char *name, std::size_t length) const;
    // The same for a name already in a string (ASCII names again without a folded copy).
    bool matches(const QString &name) const;

private:
    enum class Fast { None, Ascii, NeverAscii };

    // The answer for an ASCII name of the given length lower-cased into folded.
    bool matchesFolded(const char *folded, std::size_t length) const;

    SearchMatcher m_matcher;
    Fast m_fast = Fast::None;
    QByteArray m_pattern; // the folded pattern, when it is ASCII
};

} // namespace zembo
