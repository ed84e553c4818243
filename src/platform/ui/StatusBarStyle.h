#pragma once

#include <QColor>

#include <optional>

namespace zembo {

enum class StatusBarStyle { Default, Light };

// Light when the bar has a tint colour whose mean of red, green and blue is at most 0.5,
// the default style otherwise. Bars use the answer for their text and item colours too.
StatusBarStyle statusBarStyleForBarTint(const std::optional<QColor> &barTint);

// The platform's blue of buttons and segments on plain bars.
QColor systemTintColor();
// The colour that stands out on a bar of colour barTint: white on a dark bar (mean of red,
// green and blue at most 0.5), black on a light one.
QColor contrastColorForBar(const QColor &barTint);
// The colour of a bar's buttons, texts and pictures: the contrast colour on a coloured bar,
// the system blue on a plain one.
QColor barItemColor(const std::optional<QColor> &barTint);

} // namespace zembo
