#pragma once

#include "core/store/PublicLinkSource.h"
#include "remote/DropboxClient.h"
#include "remote/FileHandlerCloud.h"

#include <optional>

namespace zembo {

// The store of "dropbox" folder URLs over the Dropbox API v2 (`DropboxClient`, the account
// of `DropboxAccount`). A URL's path is the Dropbox path; the root is "dropbox:///". Lists
// folders to the end of their cursor, shows thumbnails from the ".THMB" folders of the
// Dropbox cache, downloads for viewing and fills the hooks of the shared transfer family
// (the service copies and moves itself; a folder is deleted with one request).
//
// A URL path with "." or ".." segments or an encoded "/" names nothing here: it has no
// cache path and every operation on it is refused.
//
// Every entry but the root can have a public link: a shared link of the service, made when
// asked, or the one the entry has already.
class FileHandlerDropbox : public FileHandlerCloud, public PublicLinkSource
{
    Q_OBJECT

public:
    explicit FileHandlerDropbox(const QUrl &url, QObject *parent = nullptr);
    ~FileHandlerDropbox() override;

    // Registers the store for "dropbox" with FileHandlerRegistry.
    static void registerForDropboxURLs();

    int dropboxMetadataLoadMode() const { return metadataLoadMode(); }
    DropboxClient &restClient() { return *m_client; }

    void loadDirectoryURL(const QUrl &url) override;
    void updateTableFooter() override;
    bool createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &attributes) override;

    bool canMakePublicLink(const QUrl &url) const override;
    void requestPublicLink(const QUrl &url, LinkDone done) override;

    // The Dropbox path of a store URL ("/" for the root, no trailing "/"); none for a URL
    // of another scheme or a path with empty, "." or ".." segments or an encoded "/".
    static std::optional<QString> dropboxPath(const QUrl &url);
    // The store URL of a Dropbox path.
    static QUrl urlForPath(const QString &path, bool isFolder);
    // The listing record of an item in the folder; null for a name that can't be a file name.
    static FileInfoPtr fileInfoForMetadata(const DropboxClient::Metadata &item, const QString &folderPath);
    // Whether the service makes a thumbnail of the item (image extensions, at most 20 MB).
    static bool thumbnailExists(const DropboxClient::Metadata &item);
    // The status line: "%d File(s)" and the free space of a space-usage answer.
    static QString statusText(int count, const QJsonObject &spaceUsage);
    // The message of a failed request about the name.
    static QString failureMessage(int code, const QString &format, const QString &name);

protected:
    CloudServiceAccount &account() const override;
    QString cacheRoot() const override;
    QString noConnectionText() const override;
    Codes codes() const override { return {DropboxClient::Cancelled, DropboxClient::NoConnection}; }
    void downloadInto(const QUrl &url, const QString &path, const FileInfoPtr &metadata,
                      std::function<void(bool ok, int code)> done) override;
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
    void listed(const QUrl &folder, const DropboxClient::Result &result,
                const QList<DropboxClient::Metadata> &items);
    void addThumbnail(const FileInfoPtr &record);
    // Writes bytes beside `path` and renames them into place; the folder is opened from the
    // cache root down without following a link.
    static bool writeCacheFile(const QString &path, const QByteArray &bytes);

    DropboxClient *m_client = nullptr;
};

} // namespace zembo
