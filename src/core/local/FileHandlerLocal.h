#pragma once

#include "platform/foundation/MainThread.h"
#include "store/FileHandler.h"
#include "store/SearchMatcher.h"
#include "store/SharedFlag.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zembo {

// The store of the machine's own file system: the store of every tab whose folder is a
// file URL. Listing, paste, delete and the whole-tree search run on worker threads that
// hand finished records to the main thread in batches (order kept) and never touch the
// pasteboard, the delegate or widgets themselves. A worker holds shared ownership of its
// flags and reports through a QPointer; the store never waits for it: when the store is
// destroyed it tells its workers to stop and returns (LocalWorkers collects the threads).
//
// The definition is split by concern: FileHandlerLocal.cpp (records, creation, links,
// status line), FileHandlerLocalListing.cpp, FileHandlerLocalPaste.cpp,
// FileHandlerLocalDelete.cpp, FileHandlerLocalSearch.cpp, FileHandlerLocalAttributes.cpp.
class FoldedNameIndex;

class FileHandlerLocal : public FileHandler
{
    Q_OBJECT

public:
    explicit FileHandlerLocal(const QUrl &url, QObject *parent = nullptr);
    ~FileHandlerLocal() override;

    // Makes the registry answer a FileHandlerLocal for "file" URLs.
    static void registerForFileURLs();

    // ---- records (any thread) ----
    static FileInfoPtr localFileInfoForURL(const QUrl &url);
    static FileInfoPtr localDirInfoForURL(const QUrl &url, const ListingPreferences &prefs = {});
    // The display name of an application folder: the one ".app" bundle's name, else the
    // folder's own name.
    static QString appDisplayNameAtPath(const QString &path);
    // The small picture of a search result, or a null image (see the search file).
    static QImage thumbnailForPath(const QString &path, qint64 maxSize, double screenScale = 1.0);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    static QImage thumbnailForPath(const QByteArray &path, qint64 maxSize, double screenScale = 1.0);
    // The free bytes of the file system holding path for an ordinary user.
    static std::optional<quint64> freeSpaceAtPath(const QByteArray &path);

    // ---- store operations ----
    QString cacheFilePath(const QUrl &url) const override;
    QString destinationOfSymbolicLinkAtPath(const QString &path) const override;
    bool createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &attributes) override;
    bool createFileAtURLContentsAttributes(const QUrl &url, const QByteArray &contents,
                                           const QVariantMap &attributes) override;
    bool createSymbolicLinkAtURLWithDestinationURL(const QUrl &url, const QUrl &destination) override;
    // Permissions, owner and group over a whole tree; any thread (the attributes editor
    // calls it on its worker).
    void applyToPathAttributes(const QString &path, const QVariantMap &attributes) override;
    enum class TreeResult { Done, Partial, Cancelled };
    // The same with an answer and a stop flag looked at before every entry (what was done
    // stays done). A tree of any depth is walked without recursion (TreeWalker).
    static TreeResult applyAttributesToTree(const QString &path, const QVariantMap &attributes,
                                            const std::atomic<bool> *cancelled);
    // The same for a path given as the bytes the system sees.
    static TreeResult applyAttributesToTree(const QByteArray &path, const QVariantMap &attributes,
                                            const std::atomic<bool> *cancelled);
    void loadDirectoryURL(const QUrl &url) override;
    std::optional<QList<FileInfoPtr>> contentOfURL(const QUrl &url) override;
    void processQueue() override;
    void processDownloadedFile() override;
    void updateTableFooter() override;
    void deleteURLs(const QList<QUrl> &urls) override;
    void loadFileIntoPath(const QString &remotePath, const QString &localPath) override;
    bool filterContentForSearchTextScope(const QString &text, const QString &scope) override;
    // Stops a running paste at the next block of data; what was copied completely stays.
    void cancelFileLoad() override;

    void deleteFileAtURL(const QUrl &url);
    void loadLocalDirectoryURL(const QUrl &url);
    std::optional<QList<FileInfoPtr>> localContentOfURL(const QUrl &url) const;
    void addLocalFileInfo(const FileInfoPtr &info);
    void sortFilesAndUpdateTable();
    void reloadSearchTable();
    void setSearchIconImage(const QImage &image);
    void addSearchResult(const QString &path);
    void addSearchResultDir(const QString &path);
    void delayedSearch(const QString &text, const QString &scope);

    // True while a listing, paste, delete or search worker of this store runs (tests and
    // benchmarks wait on it).
    bool hasRunningWork() const;

    // Attribute keys of applyToPathAttributes and the create operations.
    static constexpr const char *PermissionsKey = "NSFilePosixPermissions";
    static constexpr const char *OwnerKey = "NSFileOwnerAccountName";
    static constexpr const char *GroupKey = "NSFileGroupOwnerAccountName";

    // Deletes one item for good, or moves it into the trash keeping its folders there (an
    // older twin in the trash stays; the item takes a free name beside it). Blocking.
    // When the process runs as root for another account and that account may not move the
    // item, it goes into root's own trash (StandardFolders::ownTrashPath()), moved as root.
    static bool deleteItemAtPath(const QByteArray &path, bool useTrash, const QString &trashPath);
    // Removes everything in the user's trash folder (opened without following a link in its
    // place and owned by the user; entries removed as the user beneath it) and, when the
    // process runs as root for another account, in root's own trash. True only when both are
    // empty afterwards (a trash that does not exist is empty). Blocking.
    static bool emptyTrash(const QString &trashPath);
    // The trash as the user sees it is the user's trash and, when the process runs as root for
    // another account, root's own trash (what the user could not move) shown as one: a listing
    // of a folder at or below either trash also shows that place in the other (a folder found
    // in both is one row). The same place in the other trash, or empty when there is none.
    static QByteArray trashCompanionFolder(const QByteArray &folder);
    // Either trash holds an entry.
    static bool trashHasItems();
    // The folder "Go to Trash" shows: the user's trash, or root's own trash while only that one
    // exists.
    static QString trashFolderToShow();

private:
    struct PasteJob;
    struct PasteItem;
    struct DeleteJob;
    struct SearchJob;

    // Starts work on a LocalWorkers thread. The function must not hold the store itself:
    // only a QPointer to it and shared flags.
    void startWorker(std::function<void()> work);

    static void listFolder(const QByteArray &folder, const ListingPreferences &prefs,
                           const QString &applicationsPath, const std::function<bool(FileInfoPtr)> &deliver);
    static void runPaste(const PasteJob &job, QPointer<FileHandlerLocal> self,
                         const std::atomic<bool> &cancelled);
    static void runDelete(const DeleteJob &job, QPointer<FileHandlerLocal> self,
                          const std::atomic<bool> &stop);
    static void runSearch(const SearchJob &job, QPointer<FileHandlerLocal> self,
                          const std::atomic<bool> &cancelled);
    // Permissions, owner and group of the dictionary set on an open entry.
    static bool applyAttributesToDescriptor(int fd, const QVariantMap &attributes);
    struct TreeWalkState;
    static void applyAttributesAt(int dirFd, const QByteArray &name, const QString &path,
                                  TreeWalkState &state);

    // The class-wide busy picture of the hierarchy search, loaded by every constructor.
    static QImage &busyImage();

    void startDelete(const QList<QUrl> &urls, bool showProgress);
    void addSearchResults(quint64 generation, const QList<FileInfoPtr> &records);
    void applySongTags(quint64 generation, const QList<FileInfoPtr> &entries, const QList<QStringList> &tags);
    bool entryMatches(const fileInfo &entry, const SearchMatcher &matcher) const;
    void finishSearchIcon();
    QString hierarchyScopeTitle() const;

    void finishListing(quint64 generation, QList<FileInfoPtr> records, const ListingPreferences &sortedWith,
                       std::shared_ptr<const FoldedNameIndex> names);
    // The folded names of the current listing (made now when the listing changed since).
    const FoldedNameIndex &nameIndex();

    // Whether each worker started by this store has ended.
    std::vector<std::shared_ptr<std::atomic<bool>>> m_workers;
    // Set when the store goes: every worker stops (a delete after the entry it is on).
    SharedFlag m_stopping;
    SharedFlag m_pasteCancelled;
    // The stop flag of the running listing.
    std::shared_ptr<std::atomic<bool>> m_listingStop;
    quint64 m_searchGeneration = 0;
    std::optional<SearchMatcher> m_searchMatcher;
    // The listing's folded names, made with the listing or at the first search after it changed.
    std::shared_ptr<const FoldedNameIndex> m_nameIndex;
    DelayedCall m_delayedSearchCall;
    DelayedCall m_reloadSearchCall;
};

} // namespace zembo
