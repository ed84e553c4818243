#pragma once

#include "store/ListingPreferences.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace zembo {

class StorePasteboard;

// What the stores need from the layers above them. The application fills these in at
// start-up; tests fill them with their own. Unset services behave as absent: no overlay
// (no window), an empty pasteboard, default listing preferences, English texts.
struct StoreServices
{
    std::function<ListingPreferences()> listingPreferences;
    std::function<QString(const QString &)> localized;
    std::function<QImage(const QString &)> imageNamed;
    // The application's main window: the progress overlay is made over it on first use.
    std::function<QWidget *()> overlayWindow;
    std::function<QUrl(const QUrl &)> nextUniqueURL;
    StorePasteboard *pasteboard = nullptr;

    static StoreServices &shared();

    // Convenience lookups with the defaults used while a service is unset.
    static ListingPreferences preferences();
    static QString text(const char *english);
};

} // namespace zembo
