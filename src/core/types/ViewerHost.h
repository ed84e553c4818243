#pragma once

#include <QString>
#include <QUrl>

namespace zembo {

class QPProgressHUD;

// What a viewer screen may tell or ask the browser tab that opened it. The browser
// implements it; viewers keep a plain pointer that the browser outlives (the screens are
// presented over the browser's window and closed before it goes).
class ViewerHost
{
public:
    virtual ~ViewerHost() = default;

    // A file was saved (a cache copy of a remote file is uploaded again).
    virtual void fileUpdated(const QString &path) = 0;
    virtual void filesDeleted() = 0;
    virtual void directoryUpdated() = 0;
    virtual void filesExtracted() = 0;
    // The browser's progress overlay, made on first need.
    virtual QPProgressHUD *viewerOverlay() = 0;
    virtual void goToDirectoryURLAnimated(const QUrl &url, bool animated) = 0;
    // The row of the file being opened loses its selection.
    virtual void deselectViewedRow(bool animated) = 0;
    // The video player's playback state (0 stopped, 1 playing, 2 paused, 3 interrupted,
    // 4 seeking forward, 5 seeking backward) and its end (an empty error text: no error).
    virtual void movieStateChangedAction(int state) = 0;
    virtual void movieFinishedAction(const QString &errorText) = 0;
};

} // namespace zembo
