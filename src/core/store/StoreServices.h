#pragma once

#include "store/ListingPreferences.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace zembo {

class ProgressOverlay;
class StoreAlertPresenter;
class StorePasteboard;

// What the stores need from the layers above them. The application fills these in at
// start-up; tests fill them with their own. Unset services behave as absent: no overlay,
// an empty pasteboard, alerts only logged.
struct StoreServices
{
    std::function<ListingPreferences()> listingPreferences;
    std::function<QString(const QString &)> localized;
    std::function<QImage(const QString &)> imageNamed;
    std::function<std::unique_ptr<ProgressOverlay>()> makeOverlay;
    std::function<QUrl(const QUrl &)> nextUniqueURL;
    StorePasteboard *pasteboard = nullptr;
    StoreAlertPresenter *alertPresenter = nullptr;

    static StoreServices &shared();

    // Convenience lookups with the defaults used while a service is unset.
    static ListingPreferences preferences();
    static QString text(const char *english);
};

} // namespace zembo
