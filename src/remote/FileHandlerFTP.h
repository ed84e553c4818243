#pragma once

#include "core/helpers/FileType.h"
#include "platform/net/FtpClient.h"
#include "remote/FileHandlerRemote.h"

#include <QHash>

#include <functional>

namespace zembo {

class CacheFileWriter;

// The store of "ftp", "ftps" and "sftp" folder URLs (only FTP is spoken: an "sftp" URL gets
// no request). Lists through `FtpClient` (MLSD first, LIST from then on where the server
// refuses MLSD), asks for passwords (tags 50, 51) and for unknown server certificates (52),
// downloads into the FTP cache, uploads, creates, deletes and renames on the server, and
// fills the hooks of the shared transfer family.
//
// Every request carries its own URL and credentials; a password given inside a URL from
// outside is used by this store only and never kept in `directoryURL`.
class FileHandlerFTP : public FileHandlerRemote
{
    Q_OBJECT

public:
    enum PromptTag { PasswordTag = 50, UserAndPasswordTag = 51, CertificateTag = 52 };

    explicit FileHandlerFTP(const QUrl &url, QObject *parent = nullptr);
    ~FileHandlerFTP() override;

    // Registers the store for "ftp", "ftps" and "sftp" with FileHandlerRegistry.
    static void registerForFTPURLs();

    int ftpMetadataLoadMode() const { return metadataLoadMode(); }
    bool listsWithLIST() const { return m_useLIST; }

    std::optional<QList<FileInfoPtr>> contentOfURL(const QUrl &url) override;
    void loadDirectoryURL(const QUrl &url) override;
    QString cacheFilePath(const QUrl &url) const override;
    QString cacheRoot() const override;
    void loginToURLWithPassword(const QUrl &url, const QString &password) override;
    void handlerAlertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex) override;
    void updateTableFooter() override {}
    void loadURLIntoPath(const QUrl &url, const QString &path) override;
    bool createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &attributes) override;
    void cancelFileLoad() override;

    void startReceiveDirectory(const QUrl &url);
    void enterPasswordForURL(const QUrl &url);
    void enterUserAndPasswordForURL(const QUrl &url);

    // Kind of a listed entry: directory-entry type code to file type.
    static FileType fileTypeForType(int type);
    // The listed bytes as a name: UTF-8, or else ISO 8859-1.
    static QString directoryEntryByReencodingNameInEntryEncoding(const std::string &bytes);
    // The record of a listed entry in the folder; null for names that cannot be a path
    // component ("/", NUL, "." or "..").
    static FileInfoPtr ftpFileInfoForFTPEntry(const FtpListingEntry &entry, const QUrl &folder);
    static FileInfoPtr ftpDirInfoForFTPEntry(const FtpListingEntry &entry, const QUrl &folder);
    // The folder URL with the server's bytes of a name appended (percent-encoded).
    static QUrl urlByAppendingNameBytes(const QUrl &folder, const std::string &bytes, bool isFolder);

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
    void removeFailedUpload(const QUrl &url) override;
    QString serverCopyRefusal() const override;
    bool checksVersionBeforeWriteBack() const override { return true; }
    // The size and date the listing of the file's folder gives now, as at its download.
    void versionOnServer(const QUrl &url,
                         std::function<void(bool ok, std::optional<ServerVersion> version)> done) override;

private:
    enum class ListingPurpose { Show, Expand };

    FtpRequest makeRequest(FtpRequest::Operation operation, const QUrl &url) const;
    FtpClient::Handle send(const FtpRequest &request, FtpClient::Callbacks callbacks);
    void startListing(const QUrl &url, ListingPurpose purpose);
    void addFTPDirectoryEntries(const QUrl &folder, std::vector<FtpListingEntry> &&entries,
                                ListingPurpose purpose);
    void loadedDirectoryFromStream(const FtpResult &result, const QUrl &folder, ListingPurpose purpose);
    void loadDirectoryFromStreamFailedWithMessage(const QString &message, ListingPurpose purpose);
    // `ticket`: the queue step a download of the queue serves (0 for one to view).
    void startLoadURLIntoPath(const QUrl &url, const QString &path, const FileInfoPtr &metadata,
                              QueueTicket ticket);
    void loadedFile(const FtpResult &result, QueueTicket ticket, const QUrl &url,
                    const std::shared_ptr<CacheFileWriter> &writer, const QString &path,
                    const QDateTime &listed, const ServerVersion &version = {});
    void loggedIn(const FtpResult &result, const QUrl &url, const QString &password);
    // The question about an unknown certificate; Accept remembers it and runs `retry`.
    bool askAboutCertificate(const QUrl &url, const FtpResult &result, std::function<void()> retry,
                             std::function<void()> refused);
    void savePassword(const QUrl &url, const QString &password);
    QString hostMessage() const;

    bool m_useLIST = false;
    QString m_password;        // given in a URL or typed; else the saved one
    QString m_unsavedPassword; // typed, saved once a listing with it succeeded
    FtpClient::Handle m_listing;
    FtpClient::Handle m_expansion;
    FtpClient::Handle m_transfer;
    // Work files a download still writes into (one cancelled keeps writing until the client
    // sees the cancel), and the download waiting for each to be let go of.
    QHash<QString, std::function<void()>> m_workFilesInUse;
    QList<FtpClient::Handle> m_requests;
    std::function<void()> m_afterAccept;
    std::function<void()> m_afterRefuse;
    QString m_acceptHost;
    int m_acceptPort = 0;
    QByteArray m_acceptFingerprint;
};

} // namespace zembo
