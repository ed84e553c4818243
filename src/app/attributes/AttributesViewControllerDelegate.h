#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace zembo {

// What the attributes screen reports. Every member is optional; an empty one is an
// operation the receiver does not implement (the "Directory" row then does nothing).
struct AttributesViewControllerDelegate
{
    // The item's attributes changed (the URL as the screen was opened with).
    std::function<void(const QUrl &url)> attributesChanged;
    // A viewer was chosen in "Open with..." (its title).
    std::function<void(const QString &title)> choiceSelected;
    // The "Directory" row: show that folder.
    std::function<void(const QUrl &folder, bool animated)> goToDirectoryURLAnimated;
};

} // namespace zembo
