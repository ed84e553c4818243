/*
 * Chooses the status bar style and the colour of bar items from the same mean brightness, so that
 * the two agree on what a dark bar is.
 */
#include "platform/ui/StatusBarStyle.h"

namespace zembo {

StatusBarStyle statusBarStyleForBarTint(const std::optional<QColor> &barTint)
{
    if (!barTint || !barTint->isValid())
        return StatusBarStyle::Default;
    const QColor c = barTint->toRgb();
    // The system blue (0, 122, 255) has a mean of about 0.493 and so still counts as dark.
    const double mean = (c.redF() + c.greenF() + c.blueF()) / 3.0;
    // QColor keeps 16 bits per channel, so 0.5 comes back as 0.500008: allow for that.
    return mean <= 0.5 + 1e-4 ? StatusBarStyle::Light : StatusBarStyle::Default;
}

QColor systemTintColor()
{
    return {0, 122, 255};
}

QColor contrastColorForBar(const QColor &barTint)
{
    return statusBarStyleForBarTint(barTint) == StatusBarStyle::Light ? QColor(Qt::white) : QColor(Qt::black);
}

QColor barItemColor(const std::optional<QColor> &barTint)
{
    if (!barTint || !barTint->isValid())
        return systemTintColor();
    return contrastColorForBar(*barTint);
}

} // namespace zembo
