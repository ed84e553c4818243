#pragma once

#include "core/ui/QPProgressHUD.h"
#include "core/ui/QPProgressHUDDelegate.h"
#include "platform/ui/AlertRequest.h"
#include "platform/ui/IndexPath.h"
#include "store/ListingPreferences.h"
#include "store/SharedFlag.h"
#include "store/fileInfo.h"
#include "store/queueEntry.h"
#include "types/viewerInfo.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QAuthenticator;

namespace zembo {

class FileHandlerDelegate;
class FileHandlerLoginDelegate;

// The browser's selection map: per section title, one flag per row.
using SelectionMap = QHash<QString, QList<bool>>;

// The abstract file store. Every browser tab owns one for the folder it shows; the store
// keeps the listing model (files, search results, sections), sorts, groups and searches
// it, builds and answers the transfer queue of a paste, and reports to its delegate.
// The bare class serves any URL no other store serves: it lists nothing.
// Everything here runs on the main thread unless a member says otherwise.
class FileHandler : public QObject, public QPProgressHUDDelegate
{
    Q_OBJECT

public:
    // `fileAction` values.
    enum FileAction : quint32 { NoAction = 0, CopyAction = 1, MoveAction = 2, LinkAction = 4 };
    // `downloadMode` values: what a finished download is for.
    enum DownloadMode { ViewByMimeType = 0, ViewWithViewer = 1, ContinueQueue = 2, Thumbnail = 3 };
    // Alert tags answered by `alertViewClickedButtonAtIndex`.
    enum AlertTag { PasteExistsTag = 2, PasteFailedTag = 3, DownloadExistsTag = 4, UploadExistsTag = 5 };

    static constexpr const char *KeychainAccessGroup = "zembo.eu.brumvek.GenericKeychainSuite";

    explicit FileHandler(const QUrl &url, QObject *parent = nullptr);
    ~FileHandler() override;

    // ---- properties ----
    // Changing the listing through this reference makes the next grouping sort it again.
    QList<FileInfoPtr> &files()
    {
        m_filesSortedWith.reset();
        return m_files;
    }
    const QList<FileInfoPtr> &files() const { return m_files; }
    void setFiles(const QList<FileInfoPtr> &files);
    // A listing a worker has already sorted with these preferences: while they still hold,
    // the grouping keeps its order instead of sorting it again on the main thread.
    void setSortedFiles(QList<FileInfoPtr> files, const ListingPreferences &sortedWith);
    QList<FileInfoPtr> &filteredFiles() { return m_filteredFiles; }
    const QList<FileInfoPtr> &filteredFiles() const { return m_filteredFiles; }
    void setFilteredFiles(const QList<FileInfoPtr> &files) { m_filteredFiles = files; }
    const QHash<QString, QList<FileInfoPtr>> &sections() const { return m_sections; }
    const QStringList &sectionTitles() const { return m_sectionTitles; }
    QList<queueEntry> &fileQueue() { return m_fileQueue; }
    const QList<queueEntry> &fileQueue() const { return m_fileQueue; }
    QStringList &deleteQueue() { return m_deleteQueue; }
    int totalFileCount() const { return m_totalFileCount; }
    void setTotalFileCount(int count) { m_totalFileCount = count; }
    QPProgressHUD *hud() const { return m_hud; }
    const QUrl &targetDirectoryURL() const { return m_targetDirectoryURL; }
    void setTargetDirectoryURL(const QUrl &url) { m_targetDirectoryURL = url; }
    int downloadMode() const { return m_downloadMode; }
    void setDownloadMode(int mode) { m_downloadMode = mode; }
    const viewerInfo &viewerToUse() const { return m_viewerToUse; }
    void setViewerToUse(const viewerInfo &viewer) { m_viewerToUse = viewer; }
    const QUrl &publicURL() const { return m_publicURL; }
    void setPublicURL(const QUrl &url) { m_publicURL = url; }
    const QUrl &directoryURL() const { return m_directoryURL; }
    void setDirectoryURL(const QUrl &url) { m_directoryURL = url; }
    quint32 fileAction() const { return m_fileAction; }
    void setFileAction(quint32 action) { m_fileAction = action; }
    bool shouldOverwriteAll() const { return m_overwriteAll; }
    void setOverwriteAll(bool on) { m_overwriteAll = on; }
    bool shouldOverwrite() const { return m_overwrite; }
    void setOverwrite(bool on) { m_overwrite = on; }
    bool shouldRename() const { return m_rename; }
    void setRename(bool on) { m_rename = on; }
    bool shouldIgnorePassword() const { return m_ignorePassword; }
    void setIgnorePassword(bool on) { m_ignorePassword = on; }
    FileHandlerDelegate *delegate() const { return m_delegate; }
    void setDelegate(FileHandlerDelegate *delegate) { m_delegate = delegate; }
    FileHandlerLoginDelegate *loginDelegate() const { return m_loginDelegate; }
    void setLoginDelegate(FileHandlerLoginDelegate *delegate) { m_loginDelegate = delegate; }
    QObject *currentController() const { return m_currentController; }
    void setCurrentController(QObject *controller) { m_currentController = controller; }
    const QImage &logo() const { return m_logo; }
    void setLogo(const QImage &logo) { m_logo = logo; }

    // Flags shared with worker threads (a worker keeps its own share of them).
    SharedFlag searchCancelled{false};
    SharedFlag currentSearchFinshed{true};

    // The moment, time zone and first day of the week the date classes are computed with.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setTimeZone(const QTimeZone &zone) { m_timeZone = zone; }
    void setFirstDayOfWeek(Qt::DayOfWeek day) { m_firstDayOfWeek = day; }

    // ---- listing model ----
    void clearFiles();
    void clearFilteredFilesWithSearch(bool searching);
    int fileCount() const;
    int sectionCount() const;
    int rowCountInSection(int section) const;
    QString sectionTitleAtIndex(int section) const; // null past the end
    bool hasSectionWithTitle(const QString &title) const;
    int indexOfSectionTitle(const QString &letter) const;
    void setupSectionsForFiles(const QList<FileInfoPtr> &list);
    void setupSectionsWithSearch(bool searching);
    SelectionMap selectionsWithValue(bool value) const;
    QList<FileInfoPtr> fileInfosForSelections(const SelectionMap &selections) const;
    FileInfoPtr fileInfoForIndexPath(const IndexPath &indexPath) const;
    std::optional<IndexPath> indexPathForFileName(const QString &name) const;
    std::optional<IndexPath> indexPathForURL(const QUrl &url) const;
    FileInfoPtr fileInfoForFileName(const QString &name) const;
    FileInfoPtr fileInfoForURL(const QUrl &url) const;
    void removeFileInfoAtIndexPathSearching(const IndexPath &indexPath, bool searching);
    // The local paths of the files listed (cache copies of remote ones that exist); a local
    // name that is no text is left out, as its text would name another file.
    QStringList localFilePathsWithSearch(bool searching) const;
    // The same as the bytes the system sees, names that are no text included.
    QList<QByteArray> localFilePathBytesWithSearch(bool searching) const;
    void updateFilesForURL(const QUrl &url);
    void cancelSearch();
    void updateBrowsers();

    // ---- overlay ----
    void showIndeterminateHUDWithTitle(const QString &title);
    void showDeterminateHUDWithTitleAllowsCancel(const QString &title, bool allowsCancel);
    void showHUD(bool show);
    void showHUD() { showHUD(true); }
    void hideHUD() { showHUD(false); }
    void setHUDText(const QString &text);
    void setHUDProgress(float progress);
    void hudGotCancelled(QPProgressHUD *hud) override;

    // ---- saved passwords ----
    QString passwordForURL(const QUrl &url) const { return savedPasswordForURL(url); } // null when none
    // The same on any thread: a lookup may wait for the user to unlock the keyring, so the
    // stores ask it off the main thread.
    static QString savedPasswordForURL(const QUrl &url);

    // ---- transfer queue ----
    // Starts a paste of the pasteboard's files. The list and the pending action are taken
    // now: the answer to a prompt goes on with the rest of that list and that action,
    // whatever the pasteboard or the tab holds by then.
    void processFilesWithTargetURL(const QUrl &targetURL);
    // The files of the running paste still to do (the local store works them off).
    const QList<QUrl> &pasteURLs() const { return m_pasteURLs; }
    // Puts the rest of the running paste back on the pasteboard (an empty list empties it),
    // but only while the pasteboard still holds what the paste was given or what it put
    // there itself: what another application or a later copy placed there stays.
    void putBackOnPasteboard(const QList<QUrl> &urls);
    void queueSourceURLAndTargetURL(const QUrl &source, const QUrl &target);
    QStringList filesAtPath(const QString &path) const;
    // The same with paths as the bytes the system sees (names need not be UTF-8).
    QList<QByteArray> filesAtPathBytes(const QByteArray &path) const;
    void flushQueue();
    void viewURLIntoPath(const QUrl &url, const QString &path);
    void viewURLIntoPathWithViewer(const QUrl &url, const QString &path, const viewerInfo &viewer);
    void fileExistsForPaste(const QList<QUrl> &urls);
    void fileFailedForPaste(const QList<QUrl> &urls);

    // A name that may become a path component: not empty, not "." or "..", no "/" or NUL.
    // Every target name of a paste passes it, as text for a remote store and as the bytes
    // used on disk for the local one.
    static bool isSafeFileName(const QString &name);
    static bool isSafeFileName(const QByteArray &name);
    // The decoded last path component of a URL (a folder URL's trailing "/" ignored).
    static QString lastPathComponent(const QUrl &url);
    // The folder URL with the name appended; invalid when the name is not safe.
    static QUrl urlByAppendingName(const QUrl &folder, const QString &name);
    // The URL in `folder` for the entry `source` names. A local folder takes the bytes the
    // source's URL encodes, so a server's name that is not UTF-8 keeps its bytes on disk;
    // invalid when the name cannot be a file name.
    static QUrl urlByAppendingNameOf(const QUrl &folder, const QUrl &source);

    // ---- overridable operations ----
    virtual void renameURLToURL(const QUrl &source, const QUrl &target);
    virtual void loadURLIntoPath(const QUrl &url, const QString &path);
    virtual void alertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex);
    virtual void handlerAlertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex);
    virtual void authenticateForUserAndPasswordForChallenge(const QString &user, const QString &password,
                                                            QAuthenticator *challenge);
    virtual bool filterContentForSearchTextScope(const QString &text, const QString &scope);
    virtual void loginToURLWithPassword(const QUrl &url, const QString &password);
    virtual QString cacheFilePath(const QUrl &url) const;
    // Removes the cache copy of a server file (nothing for a store without a cache); true
    // when one was removed.
    virtual bool removeCacheFileForURL(const QUrl &) { return false; }
    virtual QString destinationOfSymbolicLinkAtPath(const QString &path) const;
    virtual bool createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &attributes);
    virtual bool createFileAtURLContentsAttributes(const QUrl &url, const QByteArray &contents,
                                                   const QVariantMap &attributes);
    virtual bool createSymbolicLinkAtURLWithDestinationURL(const QUrl &url, const QUrl &destination);
    virtual void applyToPathAttributes(const QString &path, const QVariantMap &attributes);
    virtual void cancelFileLoad();
    virtual void loadDirectoryURL(const QUrl &url);
    virtual std::optional<QList<FileInfoPtr>> contentOfURL(const QUrl &url);
    virtual void processQueue();
    virtual void processDownloadedFile();
    virtual void updateTableFooter();
    virtual void deleteURLs(const QList<QUrl> &urls);
    virtual void loadFileIntoPath(const QString &remotePath, const QString &localPath);

protected:
    // Shows a store alert through the application's presenter; the answer comes back to
    // alertViewClickedButtonAtIndex on the main thread.
    void presentAlert(const AlertRequest &alert);
    // The failure report: errorAlertTitle(), the message and one "Close" button.
    void presentErrorAlert(const QString &message);
    // The title of the store's failure reports: "Error" for local folders; for a server the
    // kind and address of the server the tab shows ("FTP Server 127.0.0.1:2121"), so that the
    // reports of several tabs (restored at start, say) tell which one each is about.
    QString errorAlertTitle() const;
    // The name-clash question (tags 2, 4 and 5) for the named file, after hiding the overlay;
    // without `offerOverwrite` only "Cancel" and "Rename" are offered.
    void presentNameClashAlert(int tag, const QString &fileName, bool offerOverwrite = true);
    ListingPreferences preferences() const;

    // Listing state. Every listing request takes a new generation; what an older request
    // delivers afterwards is dropped, so the newest request always wins.
    quint64 beginListing() { return ++m_listingGeneration; }
    bool isCurrentListing(quint64 generation) const { return generation == m_listingGeneration; }

private:
    void ensureOverlay();
    void rebuildLookupIndex() const;
    void invalidateLookupIndex() { m_indexValid = false; }
    void answerPasteExists(int buttonIndex);
    void answerPasteFailed(int buttonIndex);
    // Runs the paste over m_pasteURLs with m_pasteAction.
    void pasteFiles(const QUrl &targetURL);
    void answerDownloadExists(int buttonIndex);
    void answerUploadExists(int buttonIndex);
    void cancelTransferFromPrompt();
    bool refusePasteIntoItself(const QList<QUrl> &sources, const QUrl &targetFolder);
    bool isSameFile(const QUrl &a, const QUrl &b) const;
    QString actionTitle(bool forLocalPaste) const;

    QList<FileInfoPtr> m_files;
    QList<FileInfoPtr> m_filteredFiles;
    QHash<QString, QList<FileInfoPtr>> m_sections;
    QStringList m_sectionTitles;
    QList<queueEntry> m_fileQueue;
    QStringList m_deleteQueue;
    std::atomic<int> m_totalFileCount{0};
    QPointer<QPProgressHUD> m_hud;
    QUrl m_targetDirectoryURL;
    QList<QUrl> m_pasteURLs;
    quint32 m_pasteAction = 0;
    quint64 m_pasteboardWrite = 0; // the pasteboard write the running paste may replace
    std::atomic<int> m_downloadMode{0};
    viewerInfo m_viewerToUse;
    QUrl m_publicURL;
    QUrl m_directoryURL;
    std::atomic<quint32> m_fileAction{0};
    bool m_overwriteAll = false;
    bool m_overwrite = false;
    bool m_rename = false;
    bool m_ignorePassword = false;
    FileHandlerDelegate *m_delegate = nullptr;
    FileHandlerLoginDelegate *m_loginDelegate = nullptr;
    QPointer<QObject> m_currentController;
    QImage m_logo;
    quint64 m_listingGeneration = 0;
    std::optional<ListingPreferences> m_filesSortedWith;

    std::function<QDateTime()> m_clock;
    QTimeZone m_timeZone;
    Qt::DayOfWeek m_firstDayOfWeek;

    // Display-order lookups by name and by URL (first entry wins), rebuilt on demand.
    mutable QHash<QString, IndexPath> m_nameIndex;
    mutable QHash<QString, IndexPath> m_urlIndex;
    mutable bool m_indexValid = false;
};

} // namespace zembo
