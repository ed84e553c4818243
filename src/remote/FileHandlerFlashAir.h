#pragma once

#include "core/helpers/FileType.h"
#include "remote/FileHandlerRemote.h"
#include "remote/FlashAirPageParser.h"

#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace zembo {

// The read-only store of a FlashAir card ("flashair://host[:port]/path/"): folders are listed
// from the page the card serves for each folder (parsed by FlashAirPageParser, never run),
// files and thumbnails are fetched with plain HTTP GETs, and every change to the card is
// refused with one message. Each download keeps its own purpose and byte counts; a download
// is written under a temporary name and renamed into the cache only when complete.
class FileHandlerFlashAir : public FileHandlerRemote
{
    Q_OBJECT

public:
    // The most a folder page may hold, and the longest it may go without data.
    static constexpr qint64 kMaxPageBytes = 16 * 1024 * 1024;
    static constexpr int kPageIdleMs = 30000;

    explicit FileHandlerFlashAir(const QUrl &url, QObject *parent = nullptr);
    ~FileHandlerFlashAir() override;

    // Registers the store for "flashair" with FileHandlerRegistry.
    static void registerForFlashAirURLs();
    // "The Toshiba FlashAir® protocol supports only ..." (the one refusal of every write).
    static QString protocolRefusal();

    int flashAirMetadataLoadMode() const { return metadataLoadMode(); }

    std::optional<QList<FileInfoPtr>> contentOfURL(const QUrl &url) override;
    void loadDirectoryURL(const QUrl &url) override;
    QString cacheFilePath(const QUrl &url) const override;
    QString cacheRoot() const override;
    void loadURLIntoPath(const QUrl &url, const QString &path) override;
    void cancelFileLoad() override;
    void updateTableFooter() override {}
    void deleteURLs(const QList<QUrl> &urls) override;
    bool createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &attributes) override;
    void processQueue() override;
    void hudGotCancelled(QPProgressHUD *hud) override;

    void startReceiveDirectory(const QUrl &url);

    // The HTTP URL of a card URL (page of a folder, or a file); empty for a host that is not
    // a valid host name or address.
    static QUrl requestURL(const QUrl &cardURL);
    // "http://host/thumbnail.cgi?/DCIM/100__TSB/IMG_0001.JPG" for a card file.
    static QUrl thumbnailURL(const QUrl &cardURL);
    // Where the thumbnail of a card file is cached: ".THMB" beside the file's cache path.
    QString thumbnailPath(const QUrl &cardURL) const;

    static FileType fileTypeForType(int attribute);
    // The records of a page entry in the folder; null for a name that cannot be a file name.
    static FileInfoPtr flashAirFileInfoForFlashAirEntry(const FlashAirPageParser::Entry &entry,
                                                        const QUrl &folder);
    static FileInfoPtr flashAirDirInfoForFlashAirEntry(const FlashAirPageParser::Entry &entry,
                                                       const QUrl &folder);
    // Thumbnails larger than 32 points on a side are scaled down to 32 on the larger side.
    static QImage scaleThumbnail(const QImage &image);

protected:
    bool isStoreURL(const QUrl &url) const override;
    void startExpansionListing(const QUrl &folder) override;
    void startQueueDownload(const QUrl &source, const QString &cachePath,
                            const FileInfoPtr &metadata) override;
    void statOnServer(const QUrl &url,
                      std::function<void(bool ok, std::optional<qint64> size)> done) override;
    void startUpload(const QByteArray &localPath, const QUrl &target) override;
    void startCreateFolder(const QUrl &url) override;
    void startDeleteOnServer(const QUrl &url) override;
    void startMoveOnServer(const QUrl &from, const QUrl &to) override;
    void removeFailedUpload(const QUrl &) override {}
    QString serverCopyRefusal() const override { return protocolRefusal(); }

private:
    struct Download;

    void refuseWrite();
    void addFlashAirDirectoryEntries(const QList<FlashAirPageParser::Entry> &entries, const QUrl &folder,
                                     bool expansion);
    void pageFinished();
    void loadedDirectory(bool expansion);
    void loadDirectoryFailedWithMessage(const QString &message, bool expansion);
    void abortPage();
    void startLoadURLIntoPath(const QUrl &url, const QString &path, int purpose, const FileInfoPtr &metadata);
    void downloadReadyRead(QNetworkReply *reply);
    void loadedFileFromConnection(QNetworkReply *reply);
    void loadFileFromConnectionFailedWithError(QNetworkReply *reply, const QString &message);
    void loadedThumbnailAtURL(const QUrl &fileURL, const QString &fileName);
    QImage thumbnailFromFile(const QString &path) const;
    void abortThumbnails();

    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_page;
    QUrl m_pageFolder;
    bool m_pageForExpansion = false;
    QByteArray m_pageBody;
    QTimer m_pageIdle;
    std::map<QNetworkReply *, std::unique_ptr<Download>> m_downloads;
    QByteArray m_downloadBuffer;
};

} // namespace zembo
