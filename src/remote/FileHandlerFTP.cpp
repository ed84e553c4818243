/*
 * Turns what the remote store needs (listings, downloads, uploads, deletes, renames, new folders)
 * into asynchronous FtpClient requests and feeds their results back to the delegate, the login
 * delegate or the queue of the base class. Every request is built by makeRequest and started by
 * send, and its outcome arrives later in a callback. Listings run for two purposes, the shown
 * folder and the queue's expansion of a folder, which share the code but keep separate handles.
 * The password lives in m_password and is stripped from the URLs; one typed into a prompt waits in
 * m_unsavedPassword until a listing succeeds. A refused login or an unknown certificate raises an
 * alert, and its answer starts the operation again.
 */
#include "remote/FileHandlerFTP.h"

#include "remote/CacheFileWriter.h"

#include "core/helpers/URLOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/store/FileHandlerLoginDelegate.h"
#include "core/store/FileHandlerRegistry.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/ServerTrust.h"
#include "platform/secrets/KeychainItemWrapper.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace zembo {

// The base class gets the URL without its password, so directoryURL() doesn't carry it into
// messages, logs or record URLs.
FileHandlerFTP::FileHandlerFTP(const QUrl &url, QObject *parent)
    : FileHandlerRemote(withoutPassword(url), parent)
{
    // The password would be lost with the stripped URL, so it moves to m_password, where
    // makeRequest picks it up.
    if (!url.password().isEmpty())
        m_password = url.password();
    const auto &services = StoreServices::shared();
    if (services.imageNamed)
        setLogo(services.imageNamed(QStringLiteral("TableBackgroundFTP.png")));
    // Cache copies named the older way could stand for another name of the server.
    forgetOlderCacheNames(cacheRoot());
}

// The callbacks of running requests hold a bare pointer to this object, so the requests still in
// the list are cancelled before it goes.
FileHandlerFTP::~FileHandlerFTP()
{
    for (const FtpClient::Handle &handle : std::as_const(m_requests))
        handle.cancel();
}

void FileHandlerFTP::registerForFTPURLs()
{
    // URLs with "sftp" come to this class too, and startListing answers them with a connection
    // error instead of a request.
    for (const char *scheme : {"ftp", "ftps", "sftp"}) {
        FileHandlerRegistry::registerScheme(QString::fromLatin1(scheme), [](const QUrl &url) {
            return std::unique_ptr<FileHandler>(new FileHandlerFTP(url));
        });
    }
}

bool FileHandlerFTP::isStoreURL(const QUrl &url) const
{
    return URLOperations::isFTPURL(url);
}

QString FileHandlerFTP::hostMessage() const
{
    return localizedStringWithArgument("Could not open connection to %@.", directoryURL().host());
}

QString FileHandlerFTP::serverCopyRefusal() const
{
    return localizedString("The FTP protocol does not support server side copy operations.");
}

// ---------------------------------------------------------------- requests

FtpRequest FileHandlerFTP::makeRequest(FtpRequest::Operation operation, const QUrl &url) const
{
    // The account comes from directoryURL() and m_password, not from the URL passed in: the login
    // prompt changes the user there, and the URLs of queued items need not name one.
    FtpRequest request;
    request.operation = operation;
    request.url = withoutPassword(url);
    request.user = directoryURL().userName();
    request.password = m_password;
    // Without a password in memory the request gets a way to look up the saved one. The lambda
    // holds a copy of the folder URL instead of this object, so it doesn't depend on the handler's
    // lifetime or on a later change of folder.
    if (m_password.isEmpty())
        request.passwordLookup = [url = directoryURL()] { return savedPasswordForURL(url); };
    // Once a listing has reported that it used LIST, later requests of this handler begin with
    // that knowledge; see loadedDirectoryFromStream.
    request.useLIST = m_useLIST;
    return request;
}

// Starts a request and remembers its handle for the destructor. Callers that must be able to stop
// their request alone also store the returned handle in m_listing, m_expansion or m_transfer.
FtpClient::Handle FileHandlerFTP::send(const FtpRequest &request, FtpClient::Callbacks callbacks)
{
    // Handles of finished requests are dropped as new ones start.
    m_requests.erase(std::remove_if(m_requests.begin(), m_requests.end(),
                                    [](const FtpClient::Handle &h) { return !h.isValid(); }),
                     m_requests.end());
    // Bounds the list when many requests are still running: with 65 handles held the oldest
    // leaves, and the append below brings the count back to 65.
    if (m_requests.size() > 64)
        m_requests.removeFirst();
    const FtpClient::Handle handle = FtpClient::shared().start(request, this, std::move(callbacks));
    m_requests.append(handle);
    return handle;
}

// ---------------------------------------------------------------- listing

std::optional<QList<FileInfoPtr>> FileHandlerFTP::contentOfURL(const QUrl &url)
{
    // No value means that the URL isn't one for this store. For an FTP URL the returned list is
    // empty whatever the folder holds, because the records arrive later through
    // addFTPDirectoryEntries.
    if (!URLOperations::isFTPURL(url))
        return std::nullopt;
    if (!url.password().isEmpty())
        m_password = url.password();
    setDirectoryURL(withoutPassword(url));
    if (delegate())
        delegate()->updateStatus(localizedString("Loading..."));
    loadDirectoryURL(directoryURL());
    return QList<FileInfoPtr>();
}

void FileHandlerFTP::loadDirectoryURL(const QUrl &url)
{
    // A password in the URL replaces the one in memory; a URL without one leaves it alone, so
    // moving between folders keeps the login.
    if (!url.password().isEmpty())
        m_password = url.password();
    setDirectoryURL(withoutPassword(url));
    setMetadataLoadMode(ShowFolder);
    // The records are cleared before the request starts because addFTPDirectoryEntries appends to
    // files(); otherwise a reload would show the old entries beside the new ones.
    clearFiles();
    startReceiveDirectory(directoryURL());
}

// Lists the folder for showing but doesn't clear files(); a caller that wants a fresh list clears
// it first, as loadDirectoryURL and the login prompt do.
void FileHandlerFTP::startReceiveDirectory(const QUrl &url)
{
    if (url.isEmpty())
        return;
    setDirectoryURL(withoutPassword(url));
    startListing(directoryURL(), ListingPurpose::Show);
}

void FileHandlerFTP::startExpansionListing(const QUrl &folder)
{
    startListing(folder, ListingPurpose::Expand);
}

// Starts a listing whose entries go to addFTPDirectoryEntries and whose end goes to
// loadedDirectoryFromStream. The callbacks keep the folder and purpose they were started with,
// since directoryURL() may have changed by the time the server answers.
void FileHandlerFTP::startListing(const QUrl &url, ListingPurpose purpose)
{
    // A new listing replaces the running one of the same purpose; the queue's listings and
    // the shown folder's do not stop each other.
    FtpClient::Handle &running = purpose == ListingPurpose::Show ? m_listing : m_expansion;
    // The reference picks the member to replace, so this cancels the earlier listing of the same
    // purpose and the assignment at the end stores the new handle in its place.
    running.cancel();
    if (url.scheme().toLower() == QLatin1String("sftp")) {
        // Only FTP is spoken here.
        loadDirectoryFromStreamFailedWithMessage(localizedString("Connection to FTP server failed."),
                                                 purpose);
        return;
    }
    // Both callbacks get the URL in its folder form and without the password, so entry URLs built
    // from it don't carry the password either.
    const QUrl folder = asFolder(withoutPassword(url));
    FtpClient::Callbacks callbacks;
    callbacks.listed = [this, folder, purpose](std::vector<FtpListingEntry> &&entries) {
        addFTPDirectoryEntries(folder, std::move(entries), purpose);
    };
    callbacks.finished = [this, folder, purpose](const FtpResult &result) {
        loadedDirectoryFromStream(result, folder, purpose);
    };
    running = send(makeRequest(FtpRequest::Operation::List, folder), std::move(callbacks));
}

// Maps the entry types of a listing to the store's own. In this class the result only decides
// between folder and file, so a symbolic link is listed with a file record even when it points to
// a folder.
FileType FileHandlerFTP::fileTypeForType(int type)
{
    switch (type) {
    case FtpListingEntry::TypeCharacterSpecial:
        return FileType::CharacterSpecial;
    case FtpListingEntry::TypeDirectory:
        return FileType::Directory;
    case FtpListingEntry::TypeBlockSpecial:
        return FileType::BlockSpecial;
    case FtpListingEntry::TypeRegular:
        return FileType::Regular;
    case FtpListingEntry::TypeSymbolicLink:
        return FileType::SymbolicLink;
    case FtpListingEntry::TypeSocket:
        return FileType::Socket;
    // A type that isn't known here still gives an entry: it is treated as a file, not dropped.
    default:
        return FileType::Unknown;
    }
}

// Makes a readable name from the server's raw bytes. The result is for display and matching in the
// app; the URL is built from the bytes themselves, because a decoded name can't always be turned
// back into them.
QString FileHandlerFTP::directoryEntryByReencodingNameInEntryEncoding(const std::string &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    // The whole name must be valid UTF-8, otherwise it is read as Latin-1, which has a character
    // for each byte value. The bytes "caf" and E9 fail as UTF-8 and become "café".
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// Appends the name to the folder's path byte for byte, so that later requests name the same entry
// whatever encoding the server uses. The bytes "caf" and E9 give "caf%E9", though the shown name
// is "café"; a name "a#b" gives "a%23b" and doesn't start a fragment.
QUrl FileHandlerFTP::urlByAppendingNameBytes(const QUrl &folder, const std::string &bytes, bool isFolder)
{
    QUrl url = folder;
    QString path = folder.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    path += QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toPercentEncoding());
    // The trailing slash marks a folder: startDeleteOnServer chooses between deleting a folder and
    // a file by it.
    if (isFolder)
        path += u'/';
    // The path is encoded already. The default mode of setPath takes its input as decoded text and
    // would turn "%20" into "%2520".
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

FileInfoPtr FileHandlerFTP::ftpFileInfoForFTPEntry(const FtpListingEntry &entry, const QUrl &folder)
{
    // The name comes from the server and later becomes part of a local cache path, so a name that
    // fails the check gives no record. Callers must expect null.
    if (!isSafeFileName(QByteArray::fromStdString(entry.name)))
        return nullptr;
    auto info = std::make_shared<fileInfo>();
    info->fileName = directoryEntryByReencodingNameInEntryEncoding(entry.name);
    info->displayName = info->fileName;
    info->fileURL = urlByAppendingNameBytes(folder, entry.name, false);
    info->filePath = info->fileURL.path();
    // An entry without a size is stored as 0 together with sizeUnknown. The download code reads
    // the flag, so that it doesn't expect an empty file.
    info->fileSize = quint64(entry.size.value_or(0));
    info->sizeUnknown = !entry.size;
    // In UTC, as the local listing's: a date in local time is worked out again from the zone
    // rules every time it is read, which made sorting a large listing by date slow.
    if (entry.modificationTime)
        info->modificationDate = QDateTime::fromSecsSinceEpoch(*entry.modificationTime, Qt::UTC);
    return info;
}

// Makes a folder's record as ftpFileInfoForFTPEntry does a file's, except that the URL ends with a
// slash while filePath doesn't, and that the size isn't taken from the entry.
FileInfoPtr FileHandlerFTP::ftpDirInfoForFTPEntry(const FtpListingEntry &entry, const QUrl &folder)
{
    if (!isSafeFileName(QByteArray::fromStdString(entry.name)))
        return nullptr;
    auto info = std::make_shared<fileInfo>();
    info->fileName = directoryEntryByReencodingNameInEntryEncoding(entry.name);
    info->displayName = info->fileName;
    info->fileURL = urlByAppendingNameBytes(folder, entry.name, true);
    QString path = info->fileURL.path();
    // The length check keeps a lone "/" from becoming an empty path.
    if (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    info->filePath = path;
    info->fileType = QStringLiteral("folder/folder");
    info->isFolder = true;
    if (entry.modificationTime)
        info->modificationDate = QDateTime::fromSecsSinceEpoch(*entry.modificationTime, Qt::UTC);
    return info;
}

// Converts a batch of entries into records. Records for showing are appended to files(), those of
// an expansion go to the queue's code; neither is sorted here, as loadedDirectoryFromStream asks
// for that when the listing ends.
void FileHandlerFTP::addFTPDirectoryEntries(const QUrl &folder, std::vector<FtpListingEntry> &&entries,
                                            ListingPurpose purpose)
{
    const bool showHidden = preferences().showHiddenFiles;
    QList<FileInfoPtr> records;
    for (const FtpListingEntry &entry : entries) {
        const bool isFolder = fileTypeForType(entry.type) == FileType::Directory;
        FileInfoPtr record =
            isFolder ? ftpDirInfoForFTPEntry(entry, folder) : ftpFileInfoForFTPEntry(entry, folder);
        if (!record)
            continue;
        // Hidden names are left out only of the shown folder. An expansion keeps them, since
        // skipping them would leave a folder operation incomplete. Names beginning with ":2e"
        // count as hidden just like those beginning with a dot.
        if (purpose == ListingPurpose::Show && !showHidden &&
            (record->fileName.startsWith(u'.') || record->fileName.startsWith(QLatin1String(":2e"))))
            continue;
        records.append(record);
    }
    if (purpose == ListingPurpose::Show)
        files().append(records);
    else
        addExpansionEntries(folder, records);
}

// Ends a listing of either purpose. An expansion must always report its end to the queue unless it
// was cancelled, and it doesn't raise the login or certificate prompts; those belong to the shown
// folder.
void FileHandlerFTP::loadedDirectoryFromStream(const FtpResult &result, const QUrl &folder,
                                               ListingPurpose purpose)
{
    // Noted before the result is looked at, so the knowledge is kept even when this listing failed
    // or was cancelled.
    if (result.usedLIST)
        m_useLIST = true;
    if (result.failure == FtpFailureKind::Cancelled)
        return;
    if (result.ok()) {
        // A successful listing proves that the typed password works, so only now does it go to the
        // keychain. By then directoryURL() holds the user name entered in the prompt, and the item
        // is saved for that user.
        if (!m_unsavedPassword.isEmpty()) {
            savePassword(directoryURL(), m_unsavedPassword);
            m_unsavedPassword.clear();
        }
        if (purpose == ListingPurpose::Expand) {
            expansionListingEnded(true);
            return;
        }
        if (delegate()) {
            delegate()->updateStatus(directoryURL().host());
            delegate()->sortFilesAndUpdateTable();
        }
        return;
    }
    ZLOG("Listing %s failed (%s): %s", qPrintable(folder.toString(QUrl::RemovePassword)),
         ftpFailureKindName(result.failure), qPrintable(result.message));
    if (result.listingUnreadable) {
        ZLOG("Listing parse failed.");
        loadDirectoryFromStreamFailedWithMessage(localizedString("Directory listing parse failed."), purpose);
        return;
    }
    if (purpose == ListingPurpose::Show && delegate())
        delegate()->unlockGUI();
    if (result.failure == FtpFailureKind::LoginRefused && purpose == ListingPurpose::Show &&
        !shouldIgnorePassword()) {
        // The refused password is dropped before asking. If the user cancels, the next request has
        // no password in memory and falls back to the saved one.
        m_password.clear();
        if (!directoryURL().userName().isEmpty())
            enterPasswordForURL(directoryURL());
        else
            enterUserAndPasswordForURL(directoryURL());
        return;
    }
    // When the question can be asked, the listing is left open: accepting lists the folder again
    // and refusing shows the host message. When it can't, askAboutCertificate returns false and
    // the failure is reported below at once.
    if (result.failure == FtpFailureKind::CertificateNotTrusted && purpose == ListingPurpose::Show &&
        askAboutCertificate(
            folder, result, [this, folder] { startListing(folder, ListingPurpose::Show); },
            [this, purpose] { loadDirectoryFromStreamFailedWithMessage(hostMessage(), purpose); }))
        return;
    loadDirectoryFromStreamFailedWithMessage(hostMessage(), purpose);
}

// Reports a failed listing to whoever waits for it. The queue is told through
// expansionListingEnded(false), without which its run would go on waiting; for the shown folder
// the table is refreshed and the message stays in the status line.
void FileHandlerFTP::loadDirectoryFromStreamFailedWithMessage(const QString &message, ListingPurpose purpose)
{
    presentErrorAlert(message);
    if (purpose == ListingPurpose::Expand) {
        expansionListingEnded(false);
        return;
    }
    if (delegate()) {
        delegate()->sortFilesAndUpdateTable();
        delegate()->updateStatus(message);
    }
}

// ---------------------------------------------------------------- prompts

void FileHandlerFTP::enterPasswordForURL(const QUrl &url)
{
    AlertRequest alert;
    alert.tag = PasswordTag;
    alert.title = localizedString("Authentication Failed");
    alert.message = localizedStringWithArgument("Enter password for user '%@'", url.userName());
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Open");
    alert.textFields << AlertTextField{QString(), QString(), true};
    presentAlert(alert);
}

void FileHandlerFTP::enterUserAndPasswordForURL(const QUrl &url)
{
    AlertRequest alert;
    alert.tag = UserAndPasswordTag;
    alert.title = localizedString("Authentication Failed");
    alert.message = localizedString("Enter user and password:");
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Open");
    // The order of the fields matters: the answer is read as text 0 for the user and text 1 for
    // the password. A name that is already known is filled in.
    alert.textFields << AlertTextField{localizedString("Login"), url.userName(), false}
                     << AlertTextField{localizedString("Password"), QString(), true};
    presentAlert(alert);
}

// Shows the certificate question and returns true when one of the two functions will be run by the
// answer. On false nothing was stored or shown, and the caller must handle the failure itself.
bool FileHandlerFTP::askAboutCertificate(const QUrl &url, const FtpResult &result,
                                         std::function<void()> retry, std::function<void()> refused)
{
    // A restored tab never asks; a host and port that hold another certificate are refused.
    if (shouldIgnorePassword() || result.conflictsWithAccepted || result.certificate.isEmpty())
        return false;
    m_acceptHost = url.host();
    m_acceptPort = url.port(21);
    // The fingerprint shown to the user is kept in a member, so the answer accepts just that
    // certificate and not whichever one the server presents later.
    m_acceptFingerprint = ServerTrust::fingerprint(result.certificate);
    m_afterAccept = std::move(retry);
    m_afterRefuse = std::move(refused);
    AlertRequest alert;
    alert.tag = CertificateTag;
    alert.title = localizedString("Accept Server Certificate");
    const QString shown =
        QString("%1 (SHA-256 %2)")
            .arg(result.certificateSubject, ServerTrust::fingerprintText(m_acceptFingerprint));
    alert.message = localizedStringWithArgument(
        "The certificate '%@' for this server is unknown or invalid. Tap accept to connect anyway.", shown);
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Accept");
    presentAlert(alert);
    return true;
}

void FileHandlerFTP::savePassword(const QUrl &url, const QString &password)
{
    KeychainItemWrapper item(url, QString::fromLatin1(KeychainAccessGroup));
    item.setObjectForKey(password, KeychainItemWrapper::ValueData);
}

// Carries on after one of the alerts above. Index 1 is the Open or Accept button; any other index
// counts as cancelling.
void FileHandlerFTP::handlerAlertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex)
{
    if (alert.tag == CertificateTag) {
        // Both functions are moved out of the members before either runs. The retry can meet
        // another certificate and call askAboutCertificate again, which fills these members anew.
        auto accept = std::move(m_afterAccept);
        auto refuse = std::move(m_afterRefuse);
        if (buttonIndex == 1) {
            // The certificate has to be accepted before the retry starts, or the new connection
            // would end in the same question.
            ServerTrust::shared().acceptCertificate(m_acceptHost, m_acceptPort, m_acceptFingerprint);
            if (accept)
                accept();
        } else if (refuse) {
            refuse();
        }
        return;
    }
    if (buttonIndex != 1)
        return;
    if (alert.tag == PasswordTag) {
        const QString password = alert.texts.value(0);
        // An empty password is asked for again. Empty in m_password means "look up the saved one",
        // so it can't stand for a typed answer.
        if (password.isEmpty()) {
            enterPasswordForURL(directoryURL());
            return;
        }
        m_password = password;
        // Kept apart from m_password so that loadedDirectoryFromStream knows that there is
        // something to save once the login has worked.
        m_unsavedPassword = password;
        loadDirectoryURL(directoryURL());
    } else if (alert.tag == UserAndPasswordTag) {
        const QString user = alert.texts.value(0), password = alert.texts.value(1);
        if (user.isEmpty() || password.isEmpty()) {
            enterUserAndPasswordForURL(directoryURL());
            return;
        }
        // The new user must be in directoryURL() before the listing starts, because makeRequest
        // takes the account from there and the keychain item is saved under that URL.
        if (user != directoryURL().userName()) {
            QUrl url = directoryURL();
            url.setUserName(user);
            setDirectoryURL(url);
        }
        m_password = password;
        m_unsavedPassword = password;
        // startReceiveDirectory doesn't clear the records itself, so it is done here when a folder
        // is being shown.
        if (metadataLoadMode() == ShowFolder)
            clearFiles();
        startReceiveDirectory(directoryURL());
    }
}

// ---------------------------------------------------------------- login test

void FileHandlerFTP::loginToURLWithPassword(const QUrl &url, const QString &password)
{
    if (url.isEmpty())
        return;
    FtpRequest request = makeRequest(FtpRequest::Operation::LoginOnly, url);
    request.user = url.userName();
    request.password = password;
    request.passwordLookup = nullptr; // the form's password only
    FtpClient::Callbacks callbacks;
    callbacks.finished = [this, url, password](const FtpResult &result) { loggedIn(result, url, password); };
    send(request, std::move(callbacks));
}

void FileHandlerFTP::loggedIn(const FtpResult &result, const QUrl &url, const QString &password)
{
    if (result.ok()) {
        if (loginDelegate())
            loginDelegate()->fileHandlerLoggedInWithStatus(this, true);
        return;
    }
    // The result is captured by value because this may run long after loggedIn has returned, when
    // the user turns down the certificate.
    const auto fail = [this, result] {
        AlertRequest alert;
        switch (result.failure) {
        case FtpFailureKind::LoginRefused:
            alert.title = localizedString("Connection Refused");
            alert.message = localizedString("Please check if user name and password is correct.");
            break;
        case FtpFailureKind::HostNotFound:
        // These failures come before the account is checked, so the text points to the server name
        // and not to the password.
        case FtpFailureKind::ConnectionFailed:
        case FtpFailureKind::TlsRefused:
        case FtpFailureKind::CertificateNotTrusted:
            alert.title = localizedString("Connection Failed");
            alert.message = localizedString("Please check if server name is correct.");
            break;
        default:
            alert.title = localizedString("Login Failed");
            alert.message = localizedString("Please check if user name and password is correct.");
            break;
        }
        alert.cancelButtonTitle = localizedString("Close");
        presentAlert(alert);
        if (loginDelegate())
            loginDelegate()->fileHandlerLoggedInWithStatus(this, false);
    };
    // Accepting repeats the whole login test with the same account. Refusing runs the same failure
    // path as a certificate that can't be asked about, so the login delegate gets its answer in
    // both cases.
    if (result.failure == FtpFailureKind::CertificateNotTrusted &&
        askAboutCertificate(
            url, result, [this, url, password] { loginToURLWithPassword(url, password); }, fail))
        return;
    fail();
}

// ---------------------------------------------------------------- cache and downloads

QString FileHandlerFTP::cacheRoot() const
{
    return StandardFolders::ftpCachePath();
}

// Builds the path of the local copy as cache root, host and one part for each segment of the URL
// path. An empty result means that the URL has no cache file.
QString FileHandlerFTP::cacheFilePath(const QUrl &url) const
{
    if (!URLOperations::isFTPURL(url) || url.host().isEmpty())
        return QString();
    QStringList parts{cacheRoot(), url.host()};
    // The path is split while still encoded, so a "%2F" inside a name doesn't count as a
    // separator. Each segment is then decoded to the server's bytes, checked and turned into a
    // cache name.
    for (const QString &segment : url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts)) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(segment.toLatin1());
        if (!isSafeFileName(bytes))
            return QString();
        parts.append(cacheNameForNameBytes(bytes));
    }
    // The root and the host alone make two parts, so a URL of the server's root has no cache file.
    // "/pub/a.txt" gives four.
    if (parts.size() < 3)
        return QString();
    return parts.join(u'/');
}

void FileHandlerFTP::loadURLIntoPath(const QUrl &url, const QString &path)
{
    // Ticket 0 goes with a download outside the queue; startQueueDownload passes the ticket of the
    // current run instead.
    startLoadURLIntoPath(url, path, fileInfoForURL(url), 0);
}

void FileHandlerFTP::startQueueDownload(const QUrl &source, const QString &cachePath,
                                        const FileInfoPtr &metadata)
{
    startLoadURLIntoPath(source, cachePath, metadata, queueTicket());
}

// Downloads into a work file, continuing a partial one where possible, and leaves the finish to
// loadedFile. The metadata is the listed record and may be null; then there is no expected size
// and nothing to resume by.
void FileHandlerFTP::startLoadURLIntoPath(const QUrl &url, const QString &path, const FileInfoPtr &metadata,
                                          QueueTicket ticket)
{
    auto writer = std::make_shared<CacheFileWriter>();
    const QString workPath = CacheFileWriter::resumableWorkPath(path, metadata);
    // A download started again right after its cancel resumes once the cancelled one has
    // stopped writing: two writers of one file would mix their bytes.
    if (!path.isEmpty()) {
        if (const auto busy = m_workFilesInUse.find(workPath); busy != m_workFilesInUse.end()) {
            // The waiting call is stored as the value of the busy entry and run by the finished
            // callback below. There is room for one, so a later request for the same work file
            // replaces an earlier waiting one.
            busy.value() = [this, url, path, metadata, ticket] {
                startLoadURLIntoPath(url, path, metadata, ticket);
            };
            return;
        }
    }
    // Resuming needs both the listed date and size, as a partial file could otherwise belong to
    // another state of the server's file. Without them the size passed on is 0.
    const bool resumable = metadata && metadata->modificationDate.isValid() && !metadata->sizeUnknown;
    const qint64 offset = path.isEmpty() ? -1
                                         : writer->openToResume(path, cacheRoot(), workPath,
                                                                resumable ? qint64(metadata->fileSize) : 0);
    // An empty path or a work file that can't be opened takes the same route as a failed request,
    // so the queue or the viewer still hears of it.
    if (offset < 0) {
        FtpResult failed;
        failed.failure = FtpFailureKind::LocalFileError;
        failed.message = QStringLiteral("No cache file could be made for the download");
        loadedFile(failed, ticket, url, nullptr, path, QDateTime());
        return;
    }
    FtpRequest request = makeRequest(FtpRequest::Operation::Download, url);
    request.localPath = workPath;
    request.offset = offset;
    // The request writes to the descriptor owned by the writer. The finished callback holds the
    // writer by shared pointer, which keeps the file open while the request runs.
    request.localFile = writer->fd();
    if (metadata && !metadata->isFolder && !metadata->sizeUnknown)
        request.expectedSize = qint64(metadata->fileSize);
    const QDateTime listed = metadata ? metadata->modificationDate : QDateTime();
    const ServerVersion version = ServerVersion::ofRecord(metadata);
    FtpClient::Callbacks callbacks;
    callbacks.progress = [this](std::int64_t done, std::int64_t total) {
        // The total can be unknown, so the fraction is only worked out for a positive one: 512 of
        // 2048 bytes gives 0.25.
        if (total > 0)
            loadProgress(float(double(done) / double(total)));
    };
    callbacks.finished = [this, ticket, url, writer, path, listed, workPath,
                          version](const FtpResult &result) {
        // The entry is taken out before loadedFile runs, so a download started from there doesn't
        // find the work file busy. The waiting call runs only after loadedFile, when the writer
        // has committed, kept or discarded the file.
        const std::function<void()> next = m_workFilesInUse.take(workPath);
        // loadedFile calls the delegate and the queue, which may delete this handler; the waiting
        // call needs it alive.
        const QPointer<FileHandlerFTP> self(this);
        loadedFile(result, ticket, url, writer, path, listed, version);
        if (next && self)
            next();
    };
    // An empty function marks the work file as in use with no one waiting yet.
    m_workFilesInUse.insert(workPath, {});
    m_transfer = send(request, std::move(callbacks));
}

// Settles the work file first, then tells the queue or opens the viewer, so that the file at the
// path is complete by the time anyone reads it.
void FileHandlerFTP::loadedFile(const FtpResult &result, QueueTicket ticket, const QUrl &url,
                                const std::shared_ptr<CacheFileWriter> &writer, const QString &path,
                                const QDateTime &listed, const ServerVersion &version)
{
    // A download succeeds only when the transfer worked and the file could also be put in place.
    // The writer is null when no work file could be opened.
    const bool ok = result.ok() && writer && writer->commit(-1, listed);
    if (ok) {
        // The copy is of the listed file only when it has the listed size.
        struct stat status
        {
        };
        // If 1000 bytes were listed and 1200 arrived, the file changed after the listing. The copy
        // is then recorded with an empty version, so it doesn't pass for the listed one.
        const bool listedSize = version.size && ::lstat(QFile::encodeName(path).constData(), &status) == 0 &&
                                qint64(status.st_size) == *version.size;
        keepVersion(path, cacheRoot(), listedSize ? version : ServerVersion{});
    }
    // A partial file of a listed file waits for the next download to resume it.
    if (!ok && writer && (result.failure == FtpFailureKind::Cancelled || listed.isValid()))
        writer->keep();
    else if (!ok && writer)
        writer->discard();
    if (result.failure == FtpFailureKind::Cancelled)
        return;
    // The mode is read at the end of the download and decides who hears of it: the queue, which
    // also handles its own failures, or a viewer.
    const int mode = downloadMode();
    if (mode == ContinueQueue) {
        downloadEnded(ticket, ok);
        return;
    }
    if (!ok) {
        ZLOG("loadFileFailedWithError: error=%s", qPrintable(result.message));
        updateBrowsers();
        hideHUD();
        presentErrorAlert(downloadFailedText(lastPathComponent(url)));
        // Outside ContinueQueue a failure ends the whole operation: the progress display goes, one
        // alert is shown and the queue is emptied.
        flushQueue();
        return;
    }
    if (mode == ViewByMimeType || mode == ViewWithViewer) {
        hideHUD();
        if (!delegate())
            return;
        if (mode == ViewByMimeType) {
            const QString extension = QFileInfo(lastPathComponent(url)).suffix();
            MimeTypes *types = MimeTypes::sharedInstance();
            const QString mime = types ? types->mimeTypeForExtension(extension) : QString();
            // The viewer gets the local copy, with a type worked out from the extension of the
            // server's name, as the cache name may differ.
            delegate()->viewFileAtURLWithMimeType(QUrl::fromLocalFile(path), mime);
        } else if (!viewerToUse().ViewerID.isEmpty()) {
            delegate()->viewFileAtURLWithViewer(QUrl::fromLocalFile(path), viewerToUse());
        }
    }
}

// The listing of the shown folder has its own handle and goes on.
void FileHandlerFTP::cancelFileLoad()
{
    // The queue's running request and its folder listing.
    m_transfer.cancel();
    m_expansion.cancel();
}

// ---------------------------------------------------------------- uploads and server operations

void FileHandlerFTP::statOnServer(const QUrl &url,
                                  std::function<void(bool ok, std::optional<qint64> size)> done)
{
    FtpClient::Callbacks callbacks;
    callbacks.finished = [done = std::move(done)](const FtpResult &result) {
        if (result.ok())
            done(true, result.size.value_or(0));
        else
            done(result.failure == FtpFailureKind::Unavailable, std::nullopt);
    };
    QUrl file = url;
    QString path = url.path(QUrl::FullyEncoded);
    // The item is asked about without a trailing slash: "/pub/dir/" becomes "/pub/dir", while "/"
    // stays as it is.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    file.setPath(path, QUrl::TolerantMode);
    send(makeRequest(FtpRequest::Operation::Stat, file), std::move(callbacks));
}

// Finds the current version of a file by listing its parent folder, so date and size come from the
// same kind of source as those of the shown records and can be compared with them. A file that
// isn't in the listing gives true with no version; a failed listing gives false.
void FileHandlerFTP::versionOnServer(const QUrl &url,
                                     std::function<void(bool ok, std::optional<ServerVersion> version)> done)
{
    QString path = url.path(QUrl::FullyEncoded);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    // For "/pub/a%20b.txt" the last slash is at 4, so the folder is "/pub/" and the name "a
    // b.txt". The root or an empty path has no name to look for, and done is called before this
    // method returns.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0 || slash + 1 >= path.size()) {
        done(false, std::nullopt);
        return;
    }
    const QByteArray name = QByteArray::fromPercentEncoding(path.mid(slash + 1).toLatin1());
    QUrl folder = withoutPassword(url);
    folder.setPath(path.left(slash + 1), QUrl::TolerantMode);
    // Shared by the two callbacks: the listing fills it in and the end of the request passes it
    // on.
    auto found = std::make_shared<std::optional<ServerVersion>>();
    FtpClient::Callbacks callbacks;
    callbacks.listed = [found, name, folder](std::vector<FtpListingEntry> &&entries) {
        for (const FtpListingEntry &entry : entries) {
            // Names are compared as raw bytes, so the encoding guess made for display plays no
            // part. A folder of the same name doesn't count as the file.
            if (QByteArray::fromStdString(entry.name) != name ||
                fileTypeForType(entry.type) == FileType::Directory)
                continue;
            *found = ServerVersion::ofRecord(ftpFileInfoForFTPEntry(entry, folder));
        }
    };
    callbacks.finished = [found, done = std::move(done)](const FtpResult &result) {
        if (result.ok())
            done(true, *found);
        else
            done(false, std::nullopt);
    };
    send(makeRequest(FtpRequest::Operation::List, folder), std::move(callbacks));
}

void FileHandlerFTP::startUpload(const QByteArray &localPath, const QUrl &target)
{
    FtpRequest request = makeRequest(FtpRequest::Operation::Upload, target);
    request.localPath = QFile::decodeName(localPath);
    // The raw bytes go along with the decoded path, because decoding a local name that isn't in
    // the expected encoding can lose bytes and then point to no file.
    request.localPathBytes = localPath;
    FtpClient::Callbacks callbacks;
    callbacks.progress = [this](std::int64_t done, std::int64_t total) {
        if (total > 0)
            loadProgress(float(double(done) / double(total)));
    };
    // The ticket is taken when the upload starts, so uploadEnded can tell a result of this run
    // from one that arrives after a later run has begun. Unlike the folder and move operations, a
    // cancelled upload is reported too.
    callbacks.finished = [this, ticket = queueTicket()](const FtpResult &result) {
        if (!result.ok())
            ZLOG("uploadFileFailedWithError: %s", qPrintable(result.message));
        // After Cancel, or the end of its run, only the partial file is cleaned up.
        uploadEnded(ticket, result.ok());
    };
    m_transfer = send(request, std::move(callbacks));
}

// Deletes what a broken upload left on the server. Nothing waits for the outcome, so a failure is
// only logged.
void FileHandlerFTP::removeFailedUpload(const QUrl &url)
{
    FtpClient::Callbacks callbacks;
    callbacks.finished = [url](const FtpResult &result) {
        if (!result.ok())
            ZLOG("The partial upload %s stays: %s", qPrintable(url.toString(QUrl::RemovePassword)),
                 qPrintable(result.message));
    };
    send(makeRequest(FtpRequest::Operation::DeleteFile, url), std::move(callbacks));
}

void FileHandlerFTP::startCreateFolder(const QUrl &url)
{
    FtpClient::Callbacks callbacks;
    callbacks.finished = [this](const FtpResult &result) {
        // Stopped with its run.
        if (result.failure == FtpFailureKind::Cancelled)
            return;
        if (!result.ok())
            ZLOG("createFolderFailedWithError: %s", qPrintable(result.message));
        folderCreationEnded(result.ok());
    };
    // Stored in m_transfer so that cancelFileLoad stops it together with the queue.
    m_transfer = send(makeRequest(FtpRequest::Operation::MakeFolder, asFolder(url)), std::move(callbacks));
}

// Creates a folder either as a step of the running queue or for the screen that asked. The result
// is false in both cases, as the folder doesn't exist yet; success is reported later by
// folderCreationEnded or fileCreated.
bool FileHandlerFTP::createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &)
{
    if (!fileQueue().isEmpty()) {
        startCreateFolder(url);
        return false;
    }
    const QString name = lastPathComponent(url);
    FtpClient::Callbacks callbacks;
    callbacks.finished = [this, name](const FtpResult &result) {
        if (result.ok()) {
            if (delegate())
                delegate()->fileCreated();
            return;
        }
        ZLOG("createFolderFailedWithError: %s", qPrintable(result.message));
        hideHUD();
        if (delegate())
            delegate()->unlockGUI();
        // The creating screen waits for the store: this alert gives it back its input.
        presentErrorAlert(localizedStringWithArgument("Unable to create %@.", name));
    };
    send(makeRequest(FtpRequest::Operation::MakeFolder, asFolder(url)), std::move(callbacks));
    return false;
}

void FileHandlerFTP::startDeleteOnServer(const QUrl &url)
{
    // The URL itself tells what to delete, so a folder must come with its trailing slash, as
    // ftpDirInfoForFTPEntry makes it.
    const bool folder = url.path().endsWith(u'/');
    FtpClient::Callbacks callbacks;
    callbacks.finished = [this, url](const FtpResult &result) {
        if (!result.ok())
            ZLOG("deletePathFailedWithError: %s", qPrintable(result.message));
        deleteEnded(url, result.ok());
    };
    send(makeRequest(folder ? FtpRequest::Operation::DeleteFolder : FtpRequest::Operation::DeleteFile, url),
         std::move(callbacks));
}

// Moves by renaming on the server, so no data passes through the device. Both names are on the
// connection of the source, and a cancelled rename doesn't report to the queue.
void FileHandlerFTP::startMoveOnServer(const QUrl &from, const QUrl &to)
{
    FtpRequest request = makeRequest(FtpRequest::Operation::Rename, from);
    request.newURL = withoutPassword(to);
    FtpClient::Callbacks callbacks;
    callbacks.finished = [this](const FtpResult &result) {
        // Stopped with its run.
        if (result.failure == FtpFailureKind::Cancelled)
            return;
        if (!result.ok())
            ZLOG("movePathFailedWithError: %s", qPrintable(result.message));
        moveEnded(result.ok());
    };
    m_transfer = send(request, std::move(callbacks));
}

} // namespace zembo
