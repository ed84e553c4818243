#pragma once

#include "core/types/ViewerScreenRegistry.h"

#include <QColor>

#include <optional>

namespace zembo {

// The bar colours a viewer's navigation bar and toolbar take from the browser's bar.
struct ViewerBars
{
    bool setNavigationBar = false;
    std::optional<QColor> navigationBarTint;
    bool setToolbar = false;
    std::optional<QColor> toolbarTint;
};

// The looks copied from the browser's bar onto a presented viewer, by the viewer's kind.
// Pure: the same kind and browser tint always give the same bars.
class ViewerBarLooks
{
public:
    static ViewerBars barsFor(ViewerLook look, const std::optional<QColor> &browserBarTint);
};

} // namespace zembo
