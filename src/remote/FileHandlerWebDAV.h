#pragma once

#include "platform/net/WebDAVConnection.h"
#include "platform/net/WebDAVResponseEntry.h"
#include "remote/FileHandlerRemote.h"

#include <QSslError>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace zembo {

class WebDAVMultistatus;

// The store of "http" and "https" folder URLs. Every server operation is one request
// (`WebDAVConnection`) with a kind tag; the answers of all of them come to the same handlers,
// which tell them apart by the tag. Listings and property answers are read as they arrive.
// Passwords are answered inside the request's challenge (QtNetwork's, or an upload's own);
// where the user must be asked (tag 70, or tag 71 for an unknown certificate) the attempt
// ends quietly and the same request is sent again after the answer.
//
// One network manager per store, so its credential cache is this store's alone. A password
// given inside a URL from outside is used by this store only and never kept in
// `directoryURL`; a typed password is saved once a request it answered succeeded.
class FileHandlerWebDAV : public FileHandlerRemote
{
    Q_OBJECT

public:
    enum ServiceType : quint32 {
        LoginOptions = 20,
        ListingOptions = 21,
        ListingPropfind = 22,
        Download = 23,
        Upload = 24,
        MakeCollection = 25,
        Delete = 26,
        Move = 27,
        Copy = 28,
        DateUpdate = 29,
        Quota = 30,
        Stat = 31,    // Depth-0 PROPFIND: does the target exist, and how large is it
        Version = 32, // Depth-0 PROPFIND: the entity tag, size and date of a file
    };
    enum PromptTag { PasswordPromptTag = 70, CertificateTag = 71 };

    // Qt's failures as the login form's codes.
    enum ErrorCode {
        InvalidServer = -1,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        UserCancelledAuthentication = -1012,
        OtherFailure = -1100,
    };

    explicit FileHandlerWebDAV(const QUrl &url, QObject *parent = nullptr);
    ~FileHandlerWebDAV() override;

    // Registers the store for "http" and "https" with FileHandlerRegistry.
    static void registerForWebDAVURLs();

    int webdavMetadataLoadMode() const { return metadataLoadMode(); }
    const std::optional<QStringList> &webdavOptions() const { return m_webdavOptions; }
    bool supportsQuota() const { return m_supportsQuota; }
    WebDAVConnection *currentConnection() const { return m_currentConnection; }
    QNetworkAccessManager *networkManager() const { return m_manager; }

    std::optional<QList<FileInfoPtr>> contentOfURL(const QUrl &url) override;
    void loadDirectoryURL(const QUrl &url) override;
    QString cacheFilePath(const QUrl &url) const override;
    QString cacheRoot() const override;
    void loginToURLWithPassword(const QUrl &url, const QString &password) override;
    void handlerAlertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex) override;
    void updateTableFooter() override;
    void loadURLIntoPath(const QUrl &url, const QString &path) override;
    bool createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &attributes) override;
    void cancelFileLoad() override;
    void authenticateForUserAndPasswordForChallenge(const QString &user, const QString &password,
                                                    QAuthenticator *challenge) override;

    void getQuotas();
    void setDateForURL(const QDateTime &date, const QUrl &url);
    static QString getErrorMessageForResponseStatus(int status);
    // What a listing may keep of its records (about the memory they take, as
    // `listingRecordBytes` counts it): a million members with names of some forty characters,
    // while an answer made to take all memory is refused well within 1 GiB.
    static constexpr qint64 MaxListingRecordBytes = qint64(640) << 20;
    static qint64 listingRecordBytes(const fileInfo &record);

    // ---- listing records ----
    // The record of one response for the listed folder; null for the folder's own response
    // and for entries that are not directly below it on the same server, or whose name
    // cannot be a file name.
    static FileInfoPtr fileInfoForResponseEntryForDirectoryURL(const WebDAVResponseEntry &entry,
                                                               const QUrl &folder);
    static FileInfoPtr dirInfoForResponseEntryForDirectoryURL(const WebDAVResponseEntry &entry,
                                                              const QUrl &folder);
    static bool isDirectoryEntry(const WebDAVResponseEntry &entry);
    // The properties of every 2xx propstat taken together; none when there is no such propstat.
    static std::optional<WebDAVPropstat> propstatInEntry(const WebDAVResponseEntry &entry);
    // The bodies of the requests, byte for byte.
    static QByteArray listingBody();
    static QByteArray quotaBody();
    static QByteArray dateBody(const QDateTime &date);
    static QByteArray versionBody();
    // The version of a file a depth-0 answer describes: its entity tag, size and date.
    static ServerVersion versionOfPropstat(const WebDAVPropstat &propstat);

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
    bool copiesOnServer() const override { return true; }
    void startCopyOnServer(const QUrl &from, const QUrl &to) override;
    void removeFailedUpload(const QUrl &url) override;
    void removeFailedUploadTry(const QUrl &url, int tries);
    static constexpr int kCleanupTries = 25;
    static constexpr int kCleanupRetryMs = 200;
    QString serverCopyRefusal() const override;
    bool checksVersionBeforeWriteBack() const override { return true; }
    // The entity tag (else size and date) the server gives for the file now, as its answer to
    // the download gave them.
    void versionOnServer(const QUrl &url,
                         std::function<void(bool ok, std::optional<ServerVersion> version)> done) override;

private:
    struct Pending; // per-request state beside the connection

    WebDAVConnection *send(WebDAVRequest request, bool cancellable);
    WebDAVRequest makeRequest(quint32 type, const QByteArray &method, const QUrl &url) const;
    void _loadDirectoryURL(const QUrl &url);
    // Turns the responses of a listing read so far into its records, kept with the request,
    // and drops the responses; false once the records pass what a listing may keep.
    bool takeListingEntries(Pending &pending, const QUrl &folder);
    // Ends a listing whose records passed that limit, with the listing error.
    void listingPastLimit(WebDAVConnection *connection);
    // Adds a listing's records: to the shown folder, or to the queue's expansion.
    void addWebDAVDirectoryEntriesForDirectoryURL(const QList<FileInfoPtr> &records, const QUrl &folder);
    void loadedDirectoryForConnection(WebDAVConnection *connection);
    // A listing that failed: an expansion for the queue ends, a shown folder's table takes the
    // message as its status; `alert` shows the message first.
    void loadDirectoryForConnectionFailedWithMessage(WebDAVConnection *connection, const QString &message,
                                                     bool alert = true);
    void loggedIn();
    void loginFailedWithError(int code, const QString &description);
    void startServerTransfer(quint32 type, const QUrl &from, const QUrl &to, bool retried);
    // A download that did not complete: the work file of a listed file stays for the next
    // download of it to go on with; any other goes.
    void endPartialDownload(Pending &pending);

    // The shared answer handlers.
    void connectionDidReceiveResponse(WebDAVConnection *connection);
    void connectionDidReceiveData(WebDAVConnection *connection, const QByteArray &bytes);
    void connectionDidFinishLoading(WebDAVConnection *connection);
    void connectionDidFailWithError(WebDAVConnection *connection, QNetworkReply::NetworkError error,
                                    const QString &description);
    void connectionDidSendBodyData(WebDAVConnection *connection, qint64 sent, qint64 total);
    void failConnection(WebDAVConnection *connection, int code, const QString &message);
    void finishConnection(WebDAVConnection *connection);
    // QtNetwork's challenges.
    void connectionDidReceiveAuthenticationChallenge(QNetworkReply *reply, QAuthenticator *challenge);
    // A login question of the server at `asked` for a request, from QtNetwork or an upload.
    void answerChallengeForConnection(WebDAVConnection *connection, const QUrl &asked, const QString &realm,
                                      QAuthenticator *challenge);
    void evaluateAskPerUntrustedSiteTrustForChallenge(WebDAVConnection *connection, const QUrl &url,
                                                      const QList<QSslError> &errors,
                                                      const QList<QSslCertificate> &chain);
    void serverTrustResolvedWithSuccessRememberSuccessForChallenge(bool accept, bool remember);
    void enterUserAndPasswordForChallenge(WebDAVConnection *connection, const QString &realm);
    void refuseConnection(WebDAVConnection *connection);
    // Refuses the held connection once its attempt has ended.
    void refuseAfterHeldAttempt(WebDAVConnection *connection);
    WebDAVConnection *connectionForReply(QNetworkReply *reply) const;
    void savePassword(const QUrl &url, const QString &password);
    // Holds the request, looks the saved password up on a worker and sends the request again.
    void lookUpSavedPasswordForConnection(WebDAVConnection *connection);

    QNetworkAccessManager *m_manager = nullptr;
    QPointer<WebDAVConnection> m_currentConnection;
    std::optional<QStringList> m_webdavOptions;
    QStringList m_requiredWebDAVOptions;
    bool m_supportsQuota = true;
    QString m_password;        // given in a URL or typed
    QString m_unsavedPassword; // typed, saved once a request with it succeeded
    // The request that answered the server with the typed password.
    QPointer<WebDAVConnection> m_typedPasswordConnection;
    QString m_loginPassword; // the login test's, never saved here
    QPointer<WebDAVConnection> m_currentChallenge;
    QString m_currentRealm;
    QString m_trustHost;
    int m_trustPort = 0;
    QByteArray m_trustFingerprint;
    std::vector<std::unique_ptr<Pending>> m_pending;
    Pending *pendingFor(WebDAVConnection *connection) const;
};

} // namespace zembo
