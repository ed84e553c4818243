#pragma once

#include "core/store/FileHandler.h"

#include <QSet>

#include <optional>

namespace zembo {

// The transfer family every remote store shares, between FileHandler and the stores: the
// queue's dispatch, download entries with folder expansion (load mode 2, children at
// position 1, depth first), placing downloaded files, upload entries, server-side moves,
// the recursive delete (load mode 3) and the progress rules. A store fills the hooks with
// its own requests and calls the matching `…Ended` member when each request ends.
//
// Every run and every `deleteURLs` starts and ends with empty queues; local files are
// removed only when they are sources of the current run and the server holds their copy.
class FileHandlerRemote : public FileHandler
{
    Q_OBJECT

public:
    enum LoadMode { ShowFolder = 0, ExpandForTransfer = 2, ExpandForDelete = 3 };
    // Folders are walked at most this many levels below the folder a paste or delete started
    // from: no real tree is that deep, and a server's folder that holds itself (a link to
    // itself or to a folder above it) would be walked without end.
    static constexpr int MaxFolderDepth = 128;
    // The size statOnServer gives for an entry that is there when the server does not tell
    // its size: never a size a file can have, so never taken for one.
    static constexpr qint64 SizeNotTold = -1;

    // Which state of a server file a cache copy holds: its entity tag where the server gives
    // one, else its size and modification date as the server tells them. Kept beside the copy
    // (".REV") when it is downloaded, so that an edited copy is written back without a question
    // while the server's file is still that one.
    struct ServerVersion
    {
        QByteArray entityTag;
        std::optional<qint64> size;
        std::optional<qint64> modificationTime; // seconds since the epoch

        // Enough to tell two states apart: a tag, or a size with a date.
        bool isKnown() const { return !entityTag.isEmpty() || (size && modificationTime); }
        // Both known and the same state: equal tags (a weak tag's "W/" aside) where both have
        // one, else equal sizes and dates.
        bool sameAs(const ServerVersion &other) const;
        QByteArray toText() const;
        static ServerVersion fromText(const QByteArray &text);
        // The state a listing record describes (size and date), unknown without both.
        static ServerVersion ofRecord(const FileInfoPtr &record);
    };
    // The version kept beside a cache copy; unknown when none is.
    static ServerVersion keptVersion(const QString &cachePath);
    // Keeps the version beside the cache copy below `root`, or forgets the kept one when the
    // version is unknown.
    static void keepVersion(const QString &cachePath, const QString &root, const ServerVersion &version);

    explicit FileHandlerRemote(const QUrl &url, QObject *parent = nullptr);

    int metadataLoadMode() const { return m_loadMode; }

    void processQueue() override;
    // Cancel in a name-clash question ends the run: nothing it kept (moved source folders to
    // delete, names to report) carries over into a later run.
    void alertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex) override;
    void processDownloadedFile() override;
    void deleteURLs(const QList<QUrl> &urls) override;
    // Cancel ends the run: no further folder is listed and nothing further is deleted.
    void hudGotCancelled(QPProgressHUD *hud) override;
    // A rename from the attributes screen: a move on the server that never replaces what is
    // at the new name.
    void renameURLToURL(const QUrl &source, const QUrl &target) override;
    // url with its path ending in "/".
    static QUrl asFolder(const QUrl &url);
    // The path of a cloud store URL ("/" for the root, no trailing "/", decoded); none for a
    // path with empty, "." or ".." segments, an encoded "/" or a name that can't be a file name.
    static std::optional<QString> storePath(const QUrl &url);
    // The URL of such a path: "scheme://" and the path, set through the path setter.
    static QUrl urlForStorePath(const QString &scheme, const QString &path, bool isFolder);
    // url without its password (passwords live in the keyring or in memory, never in URLs kept).
    static QUrl withoutPassword(const QUrl &url);
    // The folder that holds `path`, opened from `root` down without following a link
    // (missing folders are made there and given to the mobile user), so that files written
    // as root in the mobile user's cache land nowhere else. The root's own last two levels
    // (".../zembo/FTP") must be real folders of the mobile user, or root's inside the user's,
    // and are made only inside folders of the user; the folders above them are opened as
    // they stand. A path outside `root` has its folder made and opened as it stands. Without
    // `makeMissing` nothing is made and a path outside `root` is refused. A descriptor to
    // close, or -1.
    static int openFolderFor(const QString &path, const QString &root, bool makeMissing = true);
    // Removes the cache copy of a server file beneath the cache folder opened from the
    // store's cache root down (no link followed); true when one was removed.
    bool removeCacheFileForURL(const QUrl &url) override;
    // Where the store keeps its cache copies.
    virtual QString cacheRoot() const = 0;
    // The cache file name of a name's bytes, one name for each: UTF-8 without "%" as it
    // reads; otherwise "%" as "%25" and, in a name that is not UTF-8, every byte above 0x7F
    // as "%XX", so that it meets neither another name nor the UTF-8 name its ISO 8859-1
    // display text spells.
    static QString cacheNameForNameBytes(const QByteArray &bytes);
    // Removes, once, the cache copies in the store's cache root whose names hold a "%": they
    // were named before "%" itself was escaped, when "caf%E9.txt" stood for both the UTF-8 name
    // "caf%E9.txt" and the ISO 8859-1 "caf\xE9.txt". A mark in the root tells it was done (a
    // root made now has it at once).
    static void forgetOlderCacheNames(const QString &root);
    // Why the store's cache root cannot be used (a link or another user's folder in its
    // place), as the message to show; empty when nothing is wrong with it or it is missing.
    QString cacheRootProblem() const;
    // "Download of file %@ failed.", or the cache root's problem when it has one.
    QString downloadFailedText(const QString &name) const;
    // Where the version a cache copy was downloaded at is kept (Dropbox's revision, Box's
    // entity tag): ".REV" beside it.
    static QString revisionPath(const QString &cachePath);

protected:
    // ---- hooks ----
    virtual bool isStoreURL(const QUrl &url) const = 0;
    // Lists a folder for the queue or a delete; entries go to addExpansionEntries, the end
    // to expansionListingEnded. Must not move `directoryURL`.
    virtual void startExpansionListing(const QUrl &folder) = 0;
    // Downloads into the cache path; ends with downloadEnded.
    virtual void startQueueDownload(const QUrl &source, const QString &cachePath,
                                    const FileInfoPtr &metadata) = 0;
    // Answers whether the target exists on the server and its size (nullopt: absent;
    // SizeNotTold: there, but the server does not tell its size).
    virtual void statOnServer(const QUrl &url,
                              std::function<void(bool ok, std::optional<qint64> size)> done) = 0;
    // Uploads a local file, its path given as the bytes the system sees; ends with uploadEnded.
    virtual void startUpload(const QByteArray &localPath, const QUrl &target) = 0;
    virtual void startCreateFolder(const QUrl &url) = 0;                  // ends with folderCreationEnded
    virtual void startDeleteOnServer(const QUrl &url) = 0;                // ends with deleteEnded
    virtual void startMoveOnServer(const QUrl &from, const QUrl &to) = 0; // ends with moveEnded
    // Removes what a failed upload of a new file left on the server; nothing reports back.
    virtual void removeFailedUpload(const QUrl &url) = 0;
    // The store writes an edited cache copy back as an update of the revision it was
    // downloaded at, without asking first: the service refuses it with a name clash when the
    // server's copy changed meanwhile, and the clash asks the user.
    virtual bool updatesByRevision() const { return false; }
    // The store checks the server's version of the file before an edited cache copy is
    // written back (versionOnServer): unchanged since the copy was downloaded, it is written
    // without a question; changed, the user is asked.
    virtual bool checksVersionBeforeWriteBack() const { return false; }
    // The server's present version of the file at url, in the form the store keeps for its
    // cache copies; none when the server has no file there; ok false when it could not be told.
    virtual void versionOnServer(const QUrl &,
                                 std::function<void(bool ok, std::optional<ServerVersion> version)> done)
    {
        done(false, std::nullopt);
    }
    // A local file of this name is not sent: its entry is dropped and the queue goes on.
    virtual bool skipsUploadOf(const QString &) const { return false; }
    // The deletes of one deleteURLs call are sent together, one request per item, and their
    // answers come in any order (the cloud services delete a folder in one request); otherwise
    // one after the other.
    virtual bool deletesAtOnce() const { return false; }
    // The server cannot copy; the text says so.
    virtual QString serverCopyRefusal() const = 0;
    // A store whose server copies (ends with moveEnded, which then copies the cache copy).
    virtual bool copiesOnServer() const { return false; }
    virtual void startCopyOnServer(const QUrl &, const QUrl &) {}

    // ---- what the store calls back ----
    // Which step of which run a download or upload serves: the store takes it when it starts
    // the request and hands it back with the request's end, which is heard only while the run
    // is still at that step. The end of a request of a run that has ended, or gone on, can
    // never complete another entry.
    using QueueTicket = quint64;
    QueueTicket queueTicket() const { return m_step; }
    void addExpansionEntries(const QUrl &folder, const QList<FileInfoPtr> &records);
    // The listing of `folder` for the queue left out members the server has (answers it could
    // not read, kinds or names it cannot take): a moved folder that holds them is not deleted on
    // the server, nor is any folder above it, and the end of the run names it.
    void expansionLeftMembersOut(const QUrl &folder);
    void expansionListingEnded(bool ok);
    void downloadEnded(QueueTicket ticket, bool ok);
    void uploadEnded(QueueTicket ticket, bool ok);
    // An upload that failed before a byte went out: nothing of it is on the server, and a file
    // someone else put at the name meanwhile is not ours to remove.
    void uploadFailedBeforeSending(QueueTicket ticket)
    {
        if (ticket == m_step)
            m_uploadIsNew = false;
        uploadEnded(ticket, false);
    }
    void folderCreationEnded(bool ok);
    // A failed delete ends the run with `failure`, or by default with "could not be deleted".
    void deleteEnded(const QUrl &url, bool ok, const QString &failure = {});
    void moveEnded(bool ok);
    // Progress of the running download or upload, 0..1 of the current file.
    void loadProgress(float fraction);

    void downloadedFileExistsForPaste(const QString &name);
    // The question (tag 5, the name-clash answers) when an edited cache copy is to be written
    // back over a file that changed on the server since the copy was downloaded.
    void writeBackChangedOnServer(const QString &name);
    void queueUploadFinished();
    // Ends a run after a failure: the store's running transfer stopped, members it left out and
    // moved sources the server kept named, queues emptied, load mode 0, overlay hidden.
    void endRun();
    void setMetadataLoadMode(int mode) { m_loadMode = mode; }
    // The running upload writes a name the server did not have (nothing may be replaced).
    bool uploadIsNew() const { return m_uploadIsNew; }
    // The user chose Overwrite for the running upload.
    bool uploadReplaces() const { return m_uploadReplaces; }
    // The running upload writes an edited cache copy back to where it came from.
    bool uploadIsWriteBack() const;
    // Makes the folders of a cache path that are missing, for the mobile user.
    static bool makeFoldersFor(const QString &path);
    // Ends a download for viewing (loadURLIntoPath): an alert with `failure`, or the file
    // opened by its MIME type or with the chosen viewer.
    void viewDownloadEnded(const QUrl &url, const QString &path, bool ok, const QString &failure);

private:
    enum class Placement { Ready, Asked, Failed };
    // The folder that is to hold target, opened from base (the paste's folder, as it stands)
    // one level beneath the other without following a link; missing folders are made for the
    // mobile user. A link or file in a folder's way is asked about (Asked), or settled by the
    // answer given (settleFolderClash, which may rename target). Ready: *folderFd (to close)
    // and the last component in *leaf.
    Placement openPlacementFolder(const QByteArray &base, QByteArray &target, int *folderFd,
                                  QByteArray *leaf);
    // Something at inTheWay (in folder) that is not a folder where target needs one: asks,
    // or removes it (Overwrite), or makes the folder under the next free name and moves the
    // targets of this paste below it there (Rename).
    Placement settleFolderClash(int folder, const QByteArray &inTheWay, QByteArray &target);
    // The name itself when the folder has nothing there, else the next free one by the
    // unique-name rule.
    static QByteArray freeNameAt(int folder, const QByteArray &name);
    // Copies or moves a cache copy along with its file on the server, beneath the cache root.
    void moveCacheCopy(const QString &from, const QString &to, bool copy);
    void processDownloadEntry(const queueEntry &entry);
    void processUploadEntry(queueEntry entry);
    void processServerEntry(const queueEntry &entry);
    void uploadFirstEntry(const queueEntry &entry);
    // After an edited cache copy went back: keeps the server's new version beside the copy,
    // gives the copy the server's date and the listing record the new size and date, then `next`.
    void keepWrittenBackVersion(const queueEntry &entry, std::function<void()> next);
    // The end of a run that wrote an edited cache copy back: the browser lists its folder again;
    // the screen the copy is open in stays.
    void writeBackFinished();
    // Rename: uploads under the entry's target, or the next name after it that is free on
    // the server (each candidate is asked for; a name is never taken on trust).
    void uploadUnderFreeName(queueEntry entry);
    // Rename of a clash on the server: copies or moves the entry's source to the next name
    // after its target that is free there (asked for each candidate, numbered from 1).
    void transferOnServerUnderFreeName(const queueEntry &entry, const QUrl &candidate, bool copy);
    void afterEntry();
    // Starts the next step: answers to the requests of the steps before are not heard any more.
    // A new file the running upload was writing is still removed when that upload ends failed.
    void nextStep();
    // Forgets what the run kept: folders to list or delete, moved sources, what it will report.
    void clearRunState();
    // Levels of url below the folder the run started from (for a paste its target folder, for
    // a delete the folder shown).
    static int levelsBelow(const QByteArray &path, const QByteArray &base);
    // Ends a walk that went deeper than MaxFolderDepth, naming the folder.
    void refuseTooDeep(const QUrl &folder, bool deleting);
    // A delete of a moved source ended. One that failed stops the run: nothing more is
    // transferred, and once every delete the run sent has answered the run ends, naming every
    // source the server kept in one alert ("could not be deleted"). One of a run that has
    // ended is only logged.
    void sourceDeleteEnded(const QUrl &url, bool ok);
    // The members of a listed folder left out of the run, said once the run has ended.
    void reportLeftOut();
    // The moved local files kept because the server's copy could not be confirmed.
    QString keptLocalFilesText() const;
    // The moved sources the server refused to delete, as their alert; empty when none was.
    QString keptSourcesText() const;
    void deleteNext();
    void startFolderDeletesWhenDone();
    QString actionText(const QString &name) const;
    QString failedText(const QString &name) const;

    int m_loadMode = ShowFolder;
    QList<QUrl> m_queryEntries;
    // Local sources of the current run's moves, removed once their copies are on the server.
    QStringList m_movedLocalFolders;
    // Server deletes of moved sources this run sent and still awaits (URLs without password,
    // encoded), and the source folders waiting for them.
    QStringList m_sourceDeletes;
    // Counts the steps of the queue (each entry dispatched, each run ended or stopped), so that a
    // caller sees that the run went on or ended beneath it: see queueTicket.
    QueueTicket m_step = 1;
    // The step of the running upload, and a new file an upload of an earlier step was writing
    // when its run ended (removed when that upload ends failed).
    QueueTicket m_uploadStep = 0;
    QueueTicket m_endedUploadStep = 0;
    QUrl m_endedUploadTarget;
    // Moved sources the server refused to delete in this run, by name.
    QStringList m_keptSources;
    QList<QUrl> m_sourceFolders;
    // Listed members of folders of this run whose names cannot be local file names: their names
    // as listed, and their sources (a moved folder holding one is not deleted).
    QStringList m_leftOutNames;
    QList<QUrl> m_leftOutSources;
    // Moved folders whose listings left out members the server has (as folder URLs): kept on
    // the server with everything above them, and named.
    QList<QUrl> m_partlyListedFolders;
    // Moved local files kept because the server's copy has another size, or no size it tells.
    QStringList m_keptOtherSize;
    QStringList m_keptSizeUnknown;
    bool m_deleting = false;
    // Deletes sent together (deletesAtOnce) whose answers are awaited, as encoded URLs.
    QStringList m_deletesSent;
    // The running upload writes a name the server did not have.
    bool m_uploadIsNew = false;
    bool m_uploadReplaces = false;
    QUrl m_uploadTarget;
    // The source of the running direct rename (renameURLToURL), named when it fails.
    QUrl m_renameSource;
};

} // namespace zembo
