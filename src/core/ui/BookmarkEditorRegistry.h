#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace zembo {

class Screen;

// Where the viewers find the bookmark editor, which the bookmark library above them
// registers at start. Until then their bookmark items stay disabled. Main thread.
class BookmarkEditorRegistry
{
public:
    // The editor screen for a new bookmark (address, title) that adds the bookmark and
    // writes the bookmark file when Create is tapped; the caller presents it.
    using Factory = std::function<Screen *(const QUrl &url, const QString &title)>;

    static void registerEditor(Factory factory);
    static bool available();
    // Null when no editor is registered.
    static Screen *editorForNewBookmark(const QUrl &url, const QString &title);
};

} // namespace zembo
