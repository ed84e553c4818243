#pragma once

#include "app/MainWindowController.h"

#include <QStringList>
#include <QWidget>

namespace zembo::test {

// A main window controller for tests: a plain widget that records every call as a line
// ("goTo file:///a/ 0", "select file:///a/b", "open file:///a/b outside").
class RecordingMainWindowController : public QWidget, public MainWindowController
{
public:
    QWidget *view() override { return this; }
    bool isViewLoaded() const override { return loaded; }
    bool isUpdating() const override
    {
        ++updatingAsked;
        return updating;
    }
    void goToDirectoryURLAnimated(const QUrl &url, bool animated) override;
    void selectURL(const QUrl &url) override;
    void openBookmarkURL(const QUrl &url, UrlOrigin origin) override;
    QUrl getCurrentURL() const override { return current; }
    void setCurrentURL(const QUrl &url) override { current = url; }
    void reloadPreferences() override { calls.append(QStringLiteral("reloadPreferences")); }
    void dismissPopover() override { calls.append(QStringLiteral("dismissPopover")); }
    void setTintColor(const std::optional<QColor> &color) override;

    bool loaded = true;
    bool updating = false;
    mutable int updatingAsked = 0; // how often isUpdating() was asked
    QUrl current;
    QStringList calls;
};

} // namespace zembo::test
