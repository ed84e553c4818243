#pragma once

#include <QString>

#include <functional>

namespace zembo {

class Screen;

// What the preference pages need from the layers above them: screens of other parts of the
// program, the application's cache folders, its bar colouring and the main window's refresh.
// The application fills it when it registers the preferences; an empty screen factory leaves
// its row without effect, an empty cache folder function makes nothing to clear.
struct PreferencesServices
{
    // The web-document screen for a local HTML file, with the version display on.
    std::function<Screen *(const QString &path)> webDocument;
    // The list of saved server passwords.
    std::function<Screen *()> passwordList;
    // Cache folders of the remote stores.
    std::function<QString()> dropboxCachePath;
    std::function<QString()> boxCachePath;
    std::function<QString()> ftpCachePath;
    std::function<QString()> webdavCachePath;
    std::function<QString()> flashAirCachePath;
    // Colours the bars from the tint preference.
    std::function<void()> updateTintColor;
    // The main window's current tab refreshes its contents.
    std::function<void()> updateContents;

    static PreferencesServices &shared();
};

} // namespace zembo
