#pragma once

#include <QSize>
#include <QStringList>

#include <optional>

namespace zembo {

// The two layouts: `pad` (split view with side bar, popovers) and `phone` (one column,
// modal lists). Chosen once at start from the screen's size or `--idiom=pad|phone`.
class Idiom
{
public:
    enum Kind { Phone, Pad };

    // Screens at least this wide, and not taller than wide, start in the pad layout.
    static constexpr int kPadMinimumWidth = 768;

    // `--idiom=pad|phone` (or `--idiom pad`) in arguments wins; otherwise the screen's area
    // decides: a narrow or portrait screen takes the phone layout.
    static Kind choose(const QStringList &arguments, QSize screenSize);
    // The layout the arguments ask for, if any.
    static std::optional<Kind> asked(const QStringList &arguments);
    static Kind current();
    static void setCurrent(Kind kind);
    static bool isPad() { return current() == Pad; }
};

} // namespace zembo
