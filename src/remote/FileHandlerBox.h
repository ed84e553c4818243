#pragma once

#include "remote/BoxClient.h"
#include "remote/FileHandlerCloud.h"

#include <QHash>

#include <optional>

namespace zembo {

// The store of "box" folder URLs over the Box API 2.0 (`BoxClient`, the account of
// `BoxAccount`). The service names objects by id while URLs carry paths: `fileMapTable` maps
// paths to records with `fileID` and `fileBoxType`, filled from every listing, and a path it
// does not hold is resolved by listing the nearest folder it holds and descending (the root
// is "0" without a request). A descent whose next name is not listed ends with result 8; a
// request answered 404 drops the record and resolves once more. Rename, move and delete keep
// the map true. Shows thumbnails from the ".THMB" folders of the Box cache, downloads for
// viewing and fills the hooks of the shared transfer family (the service copies and moves
// itself; a folder is deleted with one request).
//
// A URL path with "." or ".." segments or an encoded "/" names nothing here: it has no cache
// path and every operation on it is refused.
class FileHandlerBox : public FileHandlerCloud
{
    Q_OBJECT

public:
    explicit FileHandlerBox(const QUrl &url, QObject *parent = nullptr);
    ~FileHandlerBox() override;

    // Registers the store for "box" with FileHandlerRegistry.
    static void registerForBoxURLs();

    int boxMetadataLoadMode() const { return metadataLoadMode(); }
    BoxClient &client() { return *m_client; }
    // Path (decoded, no trailing "/", root "/") to record.
    const QHash<QString, FileInfoPtr> &fileMapTable() const { return m_fileMapTable; }

    void loadDirectoryURL(const QUrl &url) override;
    void updateTableFooter() override;
    bool createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &attributes) override;

    // The Box path of a store URL; none for another scheme or a path that names nothing.
    static std::optional<QString> boxPath(const QUrl &url);
    static QUrl urlForPath(const QString &path, bool isFolder);
    // The listing record of an item in the folder; null for a name that can't be a file name.
    static FileInfoPtr fileInfoForItem(const BoxClient::Item &item, const QString &folderPath);
    // A thumbnail larger than 32 points on a side, scaled down to 32 on its larger side.
    static QImage scaleThumbnail(const QImage &image);
    // The message of a failed request about the name.
    static QString failureMessage(int code, const char *format, const QString &name);

protected:
    CloudServiceAccount &account() const override;
    QString cacheRoot() const override;
    QString noConnectionText() const override;
    Codes codes() const override { return {BoxClient::Cancelled, BoxClient::NoConnection}; }
    void downloadInto(const QUrl &url, const QString &path, const FileInfoPtr &metadata,
                      std::function<void(bool ok, int code)> done) override;
    void viewDownloadFailed(int code) override;
    void startExpansionListing(const QUrl &folder) override;
    void statOnServer(const QUrl &url,
                      std::function<void(bool ok, std::optional<qint64> size)> done) override;
    void startUpload(const QByteArray &localPath, const QUrl &target) override;
    void startCreateFolder(const QUrl &url) override;
    void startDeleteOnServer(const QUrl &url) override;
    bool deletesAtOnce() const override { return true; }
    bool copiesOnServer() const override { return true; }
    bool updatesByRevision() const override { return true; }
    void serverTransfer(bool copy, const QUrl &from, const QUrl &to) override;
    void removeFailedUpload(const QUrl &) override {}

private:
    using Resolved = std::function<void(int code, const FileInfoPtr &record)>;
    using Answered = std::function<void(const BoxClient::Result &)>;
    using Attempt = std::function<void(const FileInfoPtr &record, Answered answered)>;

    // The record of a path: from the map, or by listing down from the nearest known folder.
    void findObjectIdForEntry(const QString &path, Resolved done);
    // Resolves the path and runs the attempt on its record; an attempt answered 404 drops
    // the record and runs once more on a fresh resolve. `done` gets the last answer, or the
    // resolve's failure.
    void onRecord(const QString &path, Attempt attempt, Answered done, bool retried = false);
    // Lists a folder and makes the map hold exactly its listed children; `leftOut` tells that
    // the folder holds entries that are not listed (other kinds, names that cannot be files).
    void
    listFolder(const QString &path, const QString &id,
               std::function<void(const BoxClient::Result &, const QList<FileInfoPtr> &, bool leftOut)> done);
    void loadedFolderWithAction(const QUrl &folder, const BoxClient::Result &result,
                                const QList<FileInfoPtr> &records);
    void addThumbnail(const FileInfoPtr &record);
    // Uploads into the target's folder: a new file, or a new version of `existingId` (taken
    // only at the entity tag `ifMatch` when one is given), for the queue step `ticket`.
    void sendUpload(const QString &localPath, const QUrl &target, const QString &existingId,
                    const QString &ifMatch, QueueTicket ticket);
    void record(const FileInfoPtr &record);
    void forgetSubtree(const QString &path);
    void moveSubtree(const QString &from, const QString &to);
    FileInfoPtr rootRecord();

    BoxClient *m_client = nullptr;
    QHash<QString, FileInfoPtr> m_fileMapTable;
};

} // namespace zembo
