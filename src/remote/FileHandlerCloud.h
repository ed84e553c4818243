#pragma once

#include "core/store/FileHandlerRegistry.h"
#include "remote/FileHandlerRemote.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace zembo {

class CloudClient;
class CloudServiceAccount;

// What the Dropbox and Box stores share above the transfer family: registration for their
// scheme, the logo, the listing's start (signed out or a path naming nothing ends it at once;
// a later listing makes an earlier answer stale), the cache path under the service's cache
// root, downloads for viewing and for the queue through the store's own `downloadInto`,
// progress and a lost connection of the queue's requests, cancelling the client's requests,
// and the records and messages made alike. Each store keeps its own protocol.
class FileHandlerCloud : public FileHandlerRemote
{
    Q_OBJECT

public:
    ~FileHandlerCloud() override;

    std::optional<QList<FileInfoPtr>> contentOfURL(const QUrl &url) override;
    QString cacheFilePath(const QUrl &url) const override;
    void loadURLIntoPath(const QUrl &url, const QString &path) override;
    void cancelFileLoad() override;

protected:
    // The client codes a store's downloads end with.
    struct Codes
    {
        int cancelled;
        int noConnection;
    };

    FileHandlerCloud(const QUrl &url, const QString &scheme, const QString &logo, QObject *parent);
    // Registers `Store` for `scheme` with FileHandlerRegistry.
    template <class Store> static void registerStore(const QString &scheme)
    {
        FileHandlerRegistry::registerScheme(
            scheme, [](const QUrl &url) { return std::unique_ptr<FileHandler>(new Store(url)); });
    }
    // The store's client, made by the store with itself as parent.
    void setClient(CloudClient *client) { m_cloudClient = client; }

    virtual CloudServiceAccount &account() const = 0;
    // "No connection to …" of the service.
    virtual QString noConnectionText() const = 0;
    virtual Codes codes() const = 0;
    // Downloads into `path` through a work file renamed into place only when complete;
    // `done` gets whether the file is in place and the client's code.
    virtual void downloadInto(const QUrl &url, const QString &path, const FileInfoPtr &metadata,
                              std::function<void(bool ok, int code)> done) = 0;
    // A view download that failed with the client's code (for the log).
    virtual void viewDownloadFailed(int) {}

    // A copy (or a move) the service makes itself; ends with `moveEnded`.
    virtual void serverTransfer(bool copy, const QUrl &from, const QUrl &to) = 0;

    bool isStoreURL(const QUrl &url) const override;
    void startQueueDownload(const QUrl &source, const QString &cachePath,
                            const FileInfoPtr &metadata) override;
    void startMoveOnServer(const QUrl &from, const QUrl &to) override;
    void startCopyOnServer(const QUrl &from, const QUrl &to) override;
    QString serverCopyRefusal() const override;
    // ".DS_Store" stays on this machine.
    bool skipsUploadOf(const QString &name) const override;

    // The service path of a store URL ("/" for the root, no trailing "/"); none for another
    // scheme or a path naming nothing.
    std::optional<QString> servicePath(const QUrl &url) const;
    static std::optional<QString> servicePath(const QString &scheme, const QUrl &url);
    // Starts a listing of url: the path to list, or none when the listing ended already
    // (signed out, or a path naming nothing). `listingGeneration()` is then the listing's.
    std::optional<QString> beginListing(const QUrl &url);
    quint64 listingGeneration() const { return m_listingGeneration; }
    // A listing answer to drop: another listing started since.
    bool isStaleListing(quint64 generation) const { return generation != m_listingGeneration; }
    // A folder to delete: the service deletes it with its contents in one request, so its
    // listing ends at once, empty. False for any other listing.
    bool endedExpansionForDelete(const QUrl &folder);
    // Reports a request's bytes sent or received to the progress overlay while the store lives.
    std::function<void(qint64 done, qint64 total)> progressReport();
    // A request of the queue that found no connection ends the run with the service's
    // "No connection to …"; false (nothing done) for any other code.
    bool endedRunWithoutConnection(int code);
    // A folder the user asked for could not be made: the creating screen, which waits for the
    // store, gets its input back with the alert.
    void folderCreationRefused(const QString &message);
    // The local path of an upload as text. The services name files in UTF-8 only: a local
    // name that is no text has no name there, and the upload ends failed (none).
    std::optional<QString> uploadSourcePath(const QByteArray &localPath);
    // Where the thumbnail of a listed file is kept: ".THMB/<name>" beside its cache copy;
    // empty when the file has no cache path.
    QString thumbnailCachePath(const FileInfoPtr &record) const;
    // The screen's scale for thumbnails (1 when unknown).
    static double thumbnailScale();
    // The revision or version an edited cache copy was downloaded at; empty when none is kept.
    static QString savedRevision(const QString &cachePath);
    // The message of a failed request about the name.
    static QString failureText(bool noConnection, const QString &noConnectionText, const char *format,
                               const QString &name);

    // The listing record of a service's item; null (logged) for a name that can't be a file name.
    static FileInfoPtr listingRecord(const char *service, const QString &scheme, const QString &name,
                                     const QString &folderPath, bool isFolder, qint64 size,
                                     const QDateTime &modified);
    static QString joinPath(const QString &folder, const QString &name);
    static QString parentPath(const QString &path);
    static QString nameOf(const QString &path);

private:
    const QString m_scheme;
    CloudClient *m_cloudClient = nullptr;
    quint64 m_listingGeneration = 0;
};

} // namespace zembo
