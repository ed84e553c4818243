#pragma once

#include "types/viewerInfo.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

namespace zembo {

// What a store tells the browser that shows it. Required reports are pure; the optional
// ones have empty defaults. Stores send nothing while no delegate is set.
class FileHandlerDelegate
{
public:
    virtual ~FileHandlerDelegate() = default;

    virtual void updateStatus(const QString &text) = 0;
    virtual void updateBrowsersInBackground() = 0;
    virtual void updateBrowsers() = 0;
    virtual void updateThumbnailForFile(const QImage &thumbnail, const QString &fileName) = 0;
    virtual void removeFile(const QUrl &url) = 0;
    virtual void failedRemoveFile() = 0;
    virtual void sortFilesAndUpdateTable() = 0;
    virtual void reloadSearchTable() = 0;
    virtual void setSearchIconImage(const QImage &image) = 0;
    virtual void deselectAllAndUpdateBrowser() = 0;
    virtual void deselectAll() = 0;
    virtual void cutPerformedInURLs(const QList<QUrl> &folderURLs) = 0;
    virtual void updateFileAction(quint32 action) = 0;
    virtual void fileCreated() = 0;

    virtual void viewFileAtURLWithViewer(const QUrl &, const viewerInfo &) {}
    virtual void viewFileAtURLWithMimeType(const QUrl &, const QString &) {}
    virtual void unlockGUI() {}
};

} // namespace zembo
