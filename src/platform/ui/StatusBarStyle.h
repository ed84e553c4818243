#pragma once

#include <QColor>

#include <optional>

namespace zembo {

enum class StatusBarStyle { Default, Light };

// Light when the bar has a tint colour whose mean of red, green and blue is at most 0.5,
// the default style otherwise. Bars use the answer for their text and item colours too.
StatusBarStyle statusBarStyleForBarTint(const std::optional<QColor> &barTint);

} // namespace zembo
