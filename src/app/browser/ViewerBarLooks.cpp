/*
 * Chooses the bar colours for a viewer from its kind and the browser bar's tint, where an empty
 * tint stands for an untinted bar; a bar whose set flag stays false carries no colour.
 */
#include "app/browser/ViewerBarLooks.h"

namespace zembo {

ViewerBars ViewerBarLooks::barsFor(ViewerLook look, const std::optional<QColor> &browserBarTint)
{
    ViewerBars bars;
    switch (look) {
    case ViewerLook::None:
        return bars;
    case ViewerLook::Audio:
        // Black bar style only, whatever the browser shows.
        bars.setNavigationBar = true;
        bars.navigationBarTint = QColor(Qt::black);
        return bars;
    case ViewerLook::Text:
    case ViewerLook::Database:
        bars.setNavigationBar = true;
        bars.navigationBarTint = browserBarTint;
        return bars;
    case ViewerLook::PDF:
    case ViewerLook::Archive:
    case ViewerLook::Image:
    case ViewerLook::PropertyList:
    case ViewerLook::Web:
        bars.setNavigationBar = true;
        bars.navigationBarTint = browserBarTint;
        // The toolbar follows only a tinted browser bar.
        bars.setToolbar = browserBarTint.has_value();
        bars.toolbarTint = browserBarTint;
        return bars;
    }
    // The switch has no default, so a compiler can warn of a kind left out; a value outside the
    // enum ends here with no bar set.
    return bars;
}

} // namespace zembo
