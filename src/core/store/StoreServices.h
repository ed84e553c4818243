#pragma once

#include "store/ListingPreferences.h"

#include <QImage>
#include <QString>

#include <functional>

class QWidget;

namespace zembo {

// What the stores need from the layers above them. The application fills these in at
// start-up; tests fill them with their own. Unset services behave as absent: no overlay
// (no window), default listing preferences, no images.
struct StoreServices
{
    std::function<ListingPreferences()> listingPreferences;
    std::function<QImage(const QString &)> imageNamed;
    // The application's main window: the progress overlay is made over it on first use.
    std::function<QWidget *()> overlayWindow;

    static StoreServices &shared();

    // The listing preferences, or the defaults while none are set.
    static ListingPreferences preferences();
};

} // namespace zembo
