#pragma once

#include <QList>
#include <QUrl>

namespace zembo {

class FileBrowserView;

// What a browser tab tells its owner, the main window controller. Everything is optional.
class FileBrowserViewDelegate
{
public:
    virtual ~FileBrowserViewDelegate() = default;

    // A listing has been sorted and shown.
    virtual void updatedBrowser(FileBrowserView *) {}
    // The pending clipboard action changed (1 copy, 2 move, 4 link).
    virtual void updatedFileAction(quint32) {}
    // A move finished; the tabs showing these folders reload.
    virtual void cutPerformedInURLs(const QList<QUrl> &) {}
    // Whether updatedFileAction is answered (otherwise the tab keeps the action itself).
    virtual bool implementsUpdatedFileAction() const { return true; }
};

} // namespace zembo
