#pragma once

#include "core/types/UrlOrigin.h"

#include <QColor>
#include <QUrl>

#include <optional>

class QWidget;

namespace zembo {

// What the application delegate needs of the main window controller (the file browser's
// tabs and toolbar). The controller registers a factory in AppComponents at start-up.
class MainWindowController
{
public:
    virtual ~MainWindowController() = default;

    // The root view, given to the main navigation controller, which then owns it.
    virtual QWidget *view() = 0;
    // False until the view has been built and laid out.
    virtual bool isViewLoaded() const = 0;
    // True while some tab is still listing.
    virtual bool isUpdating() const = 0;

    virtual void goToDirectoryURLAnimated(const QUrl &url, bool animated) = 0;
    virtual void selectURL(const QUrl &url) = 0;
    // Opens the file in the viewer chosen for its type, honouring origin (see UrlOrigin).
    virtual void openBookmarkURL(const QUrl &url, UrlOrigin origin) = 0;
    virtual QUrl getCurrentURL() const = 0;
    virtual void setCurrentURL(const QUrl &url) = 0;

    // The visible preference page reloads its values.
    virtual void reloadPreferences() = 0;
    virtual void dismissPopover() = 0;
    // Bars and tabs take the colour; no colour: the plain look.
    virtual void setTintColor(const std::optional<QColor> &color) = 0;
};

} // namespace zembo
