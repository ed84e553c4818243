#pragma once

#include <QtGlobal>

#include <functional>

namespace zembo {

// The preference values a browser tab reads while it builds rows. The application sets the
// source at start-up; without one the defaults below hold.
struct BrowserPreferences
{
    int sortCriteria = 0;
    bool fileGrouping = false;
    bool showSongTitles = false;
    bool showThumbnails = false;
    qint64 maximumImageSizeForThumbnailing = 5 * 1024 * 1024;

    static BrowserPreferences current();
    static void setSource(std::function<BrowserPreferences()> source);
};

} // namespace zembo
