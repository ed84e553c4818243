#pragma once

#include <QStringList>

namespace zembo {

// The two layouts: `pad` (split view with side bar, popovers) and `phone` (one column,
// modal lists). Chosen once at start from the window width or `--idiom=pad|phone`.
class Idiom
{
public:
    enum Kind { Phone, Pad };

    // Windows at least this wide start in the pad layout.
    static constexpr int kPadMinimumWidth = 768;

    // `--idiom=pad|phone` (or `--idiom pad`) in arguments wins; otherwise the width decides.
    static Kind choose(const QStringList &arguments, int windowWidth);
    static Kind current();
    static void setCurrent(Kind kind);
    static bool isPad() { return current() == Pad; }
};

} // namespace zembo
