#include "local/Utf8NameMatcher.h"

#include <cstring>

namespace zembo {

namespace {

// Longest name handled in place; longer ones (no file system here allows them) take the
// general path.
constexpr std::size_t kMaxInPlace = 1024;

// "*" any run (also empty), "?" exactly one character; the whole text. The same walk as the
// SearchMatcher's, over bytes: for ASCII text and pattern, bytes and characters agree.
bool globMatch(const char *pattern, std::size_t patternSize, const char *text, std::size_t textSize)
{
    std::size_t p = 0, t = 0, starT = 0;
    std::size_t starP = std::size_t(-1);
    while (t < textSize) {
        if (p < patternSize && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < patternSize && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::size_t(-1)) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < patternSize && pattern[p] == '*')
        ++p;
    return p == patternSize;
}

} // namespace

Utf8NameMatcher::Utf8NameMatcher(const QString &text, const QString &format) : m_matcher(text, format)
{
    if (!m_matcher.isValid() || m_matcher.syntax() == SearchMatcher::Syntax::Regex)
        return;
    const QString folded = SearchMatcher::foldForSearch(text);
    for (QChar c : folded) {
        if (c.unicode() >= 0x80) {
            // An ASCII name folds to ASCII (its letters lower-cased, nothing else changed),
            // so it can never hold this pattern's non-ASCII character, neither as a part
            // ("Simple") nor in a character place of the pattern ("Wildcard").
            m_fast = Fast::NeverAscii;
            return;
        }
    }
    m_pattern = folded.toLatin1();
    m_fast = Fast::Ascii;
}

bool Utf8NameMatcher::matches(const char *name, std::size_t length) const
{
    if (m_fast != Fast::None && length <= kMaxInPlace) {
        char folded[kMaxInPlace];
        bool ascii = true;
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            if (c >= 0x80) {
                ascii = false;
                break;
            }
            folded[i] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        if (ascii)
            return matchesFolded(folded, length);
    }
    return m_matcher.matches(QString::fromLocal8Bit(name, qsizetype(length)));
}

bool Utf8NameMatcher::matches(const QString &name) const
{
    const auto length = std::size_t(name.size());
    if (m_fast != Fast::None && length <= kMaxInPlace) {
        char folded[kMaxInPlace];
        bool ascii = true;
        const QChar *chars = name.constData();
        for (std::size_t i = 0; i < length; ++i) {
            const char16_t c = chars[i].unicode();
            if (c >= 0x80) {
                ascii = false;
                break;
            }
            folded[i] = char(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
        }
        if (ascii)
            return matchesFolded(folded, length);
    }
    return m_matcher.matches(name);
}

bool Utf8NameMatcher::matchesFolded(const char *folded, std::size_t length) const
{
    if (m_fast == Fast::NeverAscii)
        return false;
    const auto size = std::size_t(m_pattern.size());
    if (m_matcher.syntax() == SearchMatcher::Syntax::Wildcard)
        return globMatch(m_pattern.constData(), size, folded, length);
    return size == 0 || (size <= length && ::memmem(folded, length, m_pattern.constData(), size));
}

} // namespace zembo
