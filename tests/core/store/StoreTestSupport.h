#pragma once

#include "platform/foundation/MemoryPasteboard.h"
#include "store/FileHandlerDelegate.h"
#include "store/ListingPreferences.h"
#include "store/fileInfo.h"
#include "support/Guard.h"

#include <QDateTime>
#include <QStringList>

#include <functional>

namespace zembo::test {

FileInfoPtr makeFile(const QString &name, quint64 size = 0, const QDateTime &date = {});
FileInfoPtr makeFolder(const QString &name);
QStringList namesOf(const QList<FileInfoPtr> &list);

// Installs listing preferences for the lifetime of the object.
class PreferencesScope
{
public:
    explicit PreferencesScope(const ListingPreferences &prefs);
    ~PreferencesScope();
    ListingPreferences &prefs() { return m_prefs; }

private:
    ListingPreferences m_prefs;
};

// Records every report of a store as one line ("updateBrowsers", "removeFile ftp://...").
class RecordingDelegate : public FileHandlerDelegate
{
public:
    QStringList calls;
    std::function<void(const QUrl &, const QString &)> onView;

    void updateStatus(const QString &text) override { calls << "updateStatus " + text; }
    void updateBrowsersInBackground() override { calls << "updateBrowsersInBackground"; }
    void updateBrowsers() override { calls << "updateBrowsers"; }
    void updateThumbnailForFile(const QImage &, const QString &name) override
    {
        calls << "updateThumbnail " + name;
    }
    void removeFile(const QUrl &url) override { calls << "removeFile " + url.toString(); }
    void failedRemoveFile() override { calls << "failedRemoveFile"; }
    void sortFilesAndUpdateTable() override { calls << "sortFilesAndUpdateTable"; }
    void reloadSearchTable() override { calls << "reloadSearchTable"; }
    void setSearchIconImage(const QImage &) override { calls << "setSearchIconImage"; }
    void deselectAllAndUpdateBrowser() override { calls << "deselectAllAndUpdateBrowser"; }
    void deselectAll() override { calls << "deselectAll"; }
    void cutPerformedInURLs(const QList<QUrl> &) override { calls << "cutPerformedInURLs"; }
    void updateFileAction(quint32 action) override
    {
        calls << QStringLiteral("updateFileAction %1").arg(action);
    }
    void fileCreated() override { calls << "fileCreated"; }
    void viewFileAtURLWithMimeType(const QUrl &url, const QString &type) override
    {
        calls << "viewFileAtURLWithMimeType " + url.toLocalFile();
        if (onView)
            onView(url, type);
    }
    void viewFileAtURLWithViewer(const QUrl &url, const viewerInfo &viewer) override
    {
        calls << "viewFileAtURLWithViewer " + url.toLocalFile() + " " + viewer.ViewerID;
    }
};

// Runs the event loop until pred holds or the guard runs out; answers pred().
bool waitFor(const std::function<bool()> &pred, int milliseconds = kGuardMs);
// Delivers every scripted alert answer that is due (they arrive from the event loop).
void settleEvents();

// The general pasteboard in memory, installed as Pasteboard::general() while it lives.
// `urls` and `texts` mirror its content after every change: the URL items in order and
// the plain-text item split after each newline (so a path written without its newline
// reads back without one).
class TestPasteboard : public MemoryPasteboard
{
public:
    TestPasteboard();
    ~TestPasteboard() override;

    QList<QUrl> urls;
    QStringList texts;

    // The layout the stores write: URLs, and their paths without a trailing newline.
    void setFileURLs(const QList<QUrl> &list) { setURLs(list, false); }

protected:
    void writeContents(const Contents &contents) override;
};

} // namespace zembo::test
