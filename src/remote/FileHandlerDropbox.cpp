/*
 * Lists, downloads, uploads and changes files in a Dropbox account by turning store URLs into
 * Dropbox paths and sending them through one DropboxClient. Each operation converts its URL first
 * and ends as failed when there is no path; otherwise the answer arrives in a callback that
 * reports to the base class or the delegate. Queue steps finish through calls such as uploadEnded,
 * deleteEnded or moveEnded, and the queue relies on them to go on. A revision kept beside each
 * downloaded copy links downloadInto with startUpload, which uses it to notice changes made on the
 * server meanwhile.
 */
#include "remote/FileHandlerDropbox.h"

#include "core/helpers/NumberTypes.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "remote/CacheFileWriter.h"
#include "remote/DropboxAccount.h"
#include "remote/JsonCount.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// In bytes, 20 * 1024 * 1024 = 20,971,520. The comparison is inclusive, so a file of exactly this
// size still gets a thumbnail.
constexpr qint64 kThumbnailSizeLimit = 20 * 1024 * 1024;

// A free function, because the static failureMessage needs this text and cannot call the virtual
// noConnectionText.
QString dropboxNoConnection()
{
    return localizedString("No connection to Dropbox.");
}

} // namespace

bool FileHandlerDropbox::writeCacheFile(const QString &path, const QByteArray &bytes)
{
    return CacheFileWriter::write(path, StandardFolders::dropboxCachePath(), bytes);
}

FileHandlerDropbox::FileHandlerDropbox(const QUrl &url, QObject *parent)
    : FileHandlerCloud(url, QStringLiteral("dropbox"), QStringLiteral("TableBackgroundDropbox.png"), parent),
      m_client(new DropboxClient(DropboxAccount::shared(), this))
{
    // The base class keeps a second pointer to the same client, which is how cancelFileLoad
    // reaches it. The client is created with this handler as its parent, so neither pointer must
    // be deleted by hand.
    setClient(m_client);
}

CloudServiceAccount &FileHandlerDropbox::account() const
{
    return DropboxAccount::shared();
}

QString FileHandlerDropbox::cacheRoot() const
{
    return StandardFolders::dropboxCachePath();
}

QString FileHandlerDropbox::noConnectionText() const
{
    return dropboxNoConnection();
}

FileHandlerDropbox::~FileHandlerDropbox() = default;

void FileHandlerDropbox::registerForDropboxURLs()
{
    registerStore<FileHandlerDropbox>(QStringLiteral("dropbox"));
}

std::optional<QString> FileHandlerDropbox::dropboxPath(const QUrl &url)
{
    return servicePath(QStringLiteral("dropbox"), url);
}

QUrl FileHandlerDropbox::urlForPath(const QString &path, bool isFolder)
{
    return urlForStorePath(QStringLiteral("dropbox"), path, isFolder);
}

// The record's path is built from folderPath and the item's name. The result is null for a name
// that cannot be a file name, so callers must check it before use.
FileInfoPtr FileHandlerDropbox::fileInfoForMetadata(const DropboxClient::Metadata &item,
                                                    const QString &folderPath)
{
    return listingRecord("Dropbox", QStringLiteral("dropbox"), item.name, folderPath, item.isFolder,
                         item.size, item.serverModified);
}

// Decides from the listing alone, without a request: a file, small enough, with a listed
// extension. Only the last suffix counts and case is ignored, so "scan.old.PNG" qualifies while
// "photo.png.zip" does not.
bool FileHandlerDropbox::thumbnailExists(const DropboxClient::Metadata &item)
{
    static const QStringList extensions{"jpg", "jpeg", "png", "tif", "tiff", "gif", "bmp", "webp", "ppm"};
    return !item.isFolder && item.size <= kThumbnailSizeLimit &&
           extensions.contains(QFileInfo(item.name).suffix().toLower());
}

// Builds the footer from the file count and the space answer. With 3 files, 10,000 bytes allocated
// and 4,000 used, the free part is formatted from 6,000 bytes; without an allocation object only
// the count is shown.
QString FileHandlerDropbox::statusText(int count, const QJsonObject &spaceUsage)
{
    QString text = count == 1 ? localizedString("%d File") : localizedString("%d Files");
    // The placeholders are replaced as text rather than through a printf-style call, so a
    // translation that lacks one cannot read a missing argument.
    text.replace(QLatin1String("%d"), QString::number(count));
    const QJsonObject allocation = spaceUsage.value(QStringLiteral("allocation")).toObject();
    if (allocation.isEmpty())
        return text;
    const bool team = allocation.value(QStringLiteral(".tag")).toString() == QLatin1String("team");
    // In a team the space is shared, so the usage to subtract is the one inside the allocation
    // object; for an individual account it stands at the top level of the answer. A missing number
    // counts as 0.
    const qint64 used = jsonCount((team ? allocation : spaceUsage).value(QStringLiteral("used"))).value_or(0);
    const qint64 allocated = jsonCount(allocation.value(QStringLiteral("allocated"))).value_or(0);
    // An account over its quota has used more than is allocated; the lower bound shows 0 free
    // instead of a negative amount.
    const qint64 free = std::max<qint64>(allocated - used, 0);
    QString suffix = localizedString(", %@ free");
    suffix.replace(QLatin1String("%@"), NumberTypes::asFormattedBytes(free));
    return text + suffix;
}

QString FileHandlerDropbox::failureMessage(int code, const QString &format, const QString &name)
{
    // The temporary UTF-8 bytes live until the whole return expression has been evaluated, so the
    // pointer stays valid during failureText. It must not be stored in a variable first without
    // the byte array.
    return failureText(code == DropboxClient::NoConnection, dropboxNoConnection(),
                       format.toUtf8().constData(), name);
}

// ---------------------------------------------------------------- listing

void FileHandlerDropbox::loadDirectoryURL(const QUrl &url)
{
    // Without a path beginListing has already cleared the rows and told the user, so nothing is
    // left to do here. The generation is read after that call, because the call is what advances
    // it.
    const std::optional<QString> path = beginListing(url);
    if (!path)
        return;
    const quint64 generation = listingGeneration();
    QPointer<FileHandlerDropbox> self(this);
    m_client->listFolder(*path, [self, url, generation](const DropboxClient::Result &result,
                                                        const QList<DropboxClient::Metadata> &items) {
        // An answer for a folder the tab has left is dropped.
        if (!self || self->isStaleListing(generation))
            return;
        self->listed(url, result, items);
    });
}

// Fills the table from one answer. A cancelled request leaves the present rows alone; any other
// failure empties them, so the rows of the previous folder do not stay under the new URL.
void FileHandlerDropbox::listed(const QUrl &folder, const DropboxClient::Result &result,
                                const QList<DropboxClient::Metadata> &items)
{
    if (result.code == DropboxClient::Cancelled)
        return;
    clearFiles();
    if (!result.ok()) {
        if (delegate()) {
            delegate()->updateStatus(dropboxNoConnection());
            delegate()->sortFilesAndUpdateTable();
        }
        presentErrorAlert(failureMessage(result.code, "The contents of %@ could not get retrieved.",
                                         lastPathComponent(folder)));
        return;
    }
    const QString folderPath = dropboxPath(folder).value_or(QStringLiteral("/"));
    const ListingPreferences prefs = preferences();
    for (const DropboxClient::Metadata &item : items) {
        FileInfoPtr record = fileInfoForMetadata(item, folderPath);
        // Records come back null for unusable names, so that test must stand before the one that
        // reads fileName. Hidden here means a name beginning with a dot.
        if (!record || (!prefs.showHiddenFiles && record->fileName.startsWith(u'.')))
            continue;
        // Runs before the record is appended and the table sorted, so an icon from the cache is
        // there at the first display. One that has to be requested arrives later through the
        // delegate.
        if (prefs.showThumbnails && thumbnailExists(item))
            addThumbnail(record);
        files().append(record);
    }
    if (delegate())
        delegate()->sortFilesAndUpdateTable();
}

// Takes the icon from the cache if a readable one is there and otherwise asks the service, stores
// the answer and passes it to the delegate by file name. A file without a cache path gets no
// thumbnail, as there would be nowhere to keep it.
void FileHandlerDropbox::addThumbnail(const FileInfoPtr &record)
{
    const QString thumbnail = thumbnailCachePath(record);
    if (thumbnail.isEmpty())
        return;
    const double scale = thumbnailScale();
    QFileInfo existing(thumbnail);
    // A symbolic link is not accepted as a cached thumbnail. A file that does not decode as an
    // image falls through to a new request, whose answer is then written to the same path.
    if (existing.isFile() && !existing.isSymLink()) {
        QImage image(thumbnail);
        if (!image.isNull()) {
            image.setDevicePixelRatio(scale);
            record->editExtras().fileIcon = image;
            return;
        }
    }
    // The icon is meant to cover 32 points: at scale 1 that takes 32 pixels, and at scale 2 the 64
    // pixels are divided by the device pixel ratio, giving 32 points again.
    const QString size = scale == 1.0 ? QStringLiteral("w32h32") : QStringLiteral("w64h64");
    const QString name = record->fileName;
    QPointer<FileHandlerDropbox> self(this);
    m_client->thumbnail(record->filePath, size,
                        [self, thumbnail, name, scale](const DropboxClient::Result &result) {
                            // Only a real thumbnail is kept; an error answer leaves nothing behind.
                            if (!self || !result.ok() || result.data.isEmpty())
                                return;
                            QImage image = QImage::fromData(result.data);
                            // The bytes are decoded before they are written, so data that is no
                            // image never reaches the cache. They are stored as received, not
                            // encoded again.
                            if (image.isNull() || !writeCacheFile(thumbnail, result.data)) {
                                ZLOG("The thumbnail of %s could not be kept", qUtf8Printable(name));
                                return;
                            }
                            image.setDevicePixelRatio(scale);
                            if (self->delegate())
                                self->delegate()->updateThumbnailForFile(image, name);
                        });
}

// Lists one folder for the queue, which waits for expansionListingEnded. A delete needs no members
// and ends right away. Hidden files are not filtered out as they are in listed, so a folder being
// copied keeps them.
void FileHandlerDropbox::startExpansionListing(const QUrl &folder)
{
    if (endedExpansionForDelete(folder))
        return;
    const std::optional<QString> path = dropboxPath(folder);
    if (!path) {
        presentErrorAlert(localizedStringWithArgument("The contents of %@ could not get retrieved.",
                                                      lastPathComponent(folder)));
        expansionListingEnded(false);
        return;
    }
    QPointer<FileHandlerDropbox> self(this);
    m_client->listFolder(*path, [self, folder, path](const DropboxClient::Result &result,
                                                     const QList<DropboxClient::Metadata> &items) {
        if (!self || result.code == DropboxClient::Cancelled)
            return;
        if (!result.ok()) {
            // The run ends here instead of waiting on a listing that will not come.
            self->presentErrorAlert(failureMessage(result.code, "The contents of %@ could not get retrieved.",
                                                   lastPathComponent(folder)));
            self->expansionListingEnded(false);
            return;
        }
        QList<FileInfoPtr> records;
        bool leftOut = false;
        for (const DropboxClient::Metadata &item : items) {
            // Uses the path captured when the request was made, so the members' paths belong to
            // this folder wherever the tab has gone since.
            if (FileInfoPtr record = fileInfoForMetadata(item, *path))
                records.append(record);
            else
                leftOut = true;
        }
        // Reported before the entries are added and the listing ends, so the base class knows the
        // folder is incomplete when it continues.
        if (leftOut)
            self->expansionLeftMembersOut(folder);
        self->addExpansionEntries(folder, records);
        self->expansionListingEnded(true);
    });
}

bool FileHandlerDropbox::canMakePublicLink(const QUrl &url) const
{
    const std::optional<QString> path = dropboxPath(url);
    return path && *path != QLatin1String("/");
}

// Answers through done with either a link or a message. Without a usable path or a linked account
// done runs before this method returns, so the caller must be ready for it by then.
void FileHandlerDropbox::requestPublicLink(const QUrl &url, LinkDone done)
{
    const QString name = lastPathComponent(url);
    const std::optional<QString> path = dropboxPath(url);
    if (!path || *path == QLatin1String("/") || !DropboxAccount::shared().isLinked()) {
        done({}, path ? dropboxNoConnection()
                      : localizedStringWithArgument("The public link of %@ could not be made.", name));
        return;
    }
    m_client->sharedLink(*path, [done, name](const DropboxClient::Result &result, const QUrl &link) {
        // Success is judged by the link itself, not by the result code; an answer without a link
        // counts as a failure.
        if (!link.isEmpty()) {
            done(link, {});
            return;
        }
        ZLOG("The public link of %s could not be made (%d)", qUtf8Printable(name), result.code);
        done({}, failureMessage(result.code, "The public link of %@ could not be made.", name));
    });
}

// Signed out, the status says so without a request. Otherwise the footer waits for the space
// usage, and a failed request leaves the status text as it was.
void FileHandlerDropbox::updateTableFooter()
{
    if (!DropboxAccount::shared().isLinked()) {
        if (delegate())
            delegate()->updateStatus(dropboxNoConnection());
        return;
    }
    QPointer<FileHandlerDropbox> self(this);
    m_client->call(QStringLiteral("users/get_space_usage"), {}, [self](const DropboxClient::Result &result) {
        if (!self || !result.ok() || !self->delegate())
            return;
        // The files are counted when the answer arrives, so the number fits the rows held at that
        // moment rather than those at the time of the request.
        self->delegate()->updateStatus(statusText(int(self->files().size()), result.json));
    });
}

// ---------------------------------------------------------------- cache and downloads

void FileHandlerDropbox::downloadInto(const QUrl &url, const QString &path, const FileInfoPtr &metadata,
                                      std::function<void(bool ok, int code)> done)
{
    // The writer is shared with the completion callback, which keeps its descriptor open while the
    // client writes into it. If no work file can be opened, done is called at once with code -1
    // and no request is sent.
    const std::optional<QString> remote = dropboxPath(url);
    auto writer = std::make_shared<CacheFileWriter>();
    if (!remote || !writer->open(path, StandardFolders::dropboxCachePath())) {
        ZLOG("No cache file could be made for %s", qUtf8Printable(url.toString()));
        done(false, -1);
        return;
    }
    // The size from the listing is only a fallback; -1 stands for unknown, when there is no
    // metadata or it describes a folder.
    const qint64 expected = metadata && !metadata->isFolder ? qint64(metadata->fileSize) : -1;
    QPointer<FileHandlerDropbox> self(this);
    m_client->download(
        *remote, writer->fd(), progressReport(),
        [writer, expected, path, done](const DropboxClient::Result &result) {
            // The size in the answer wins over the listed one, as the file may have changed since.
            // If the listing said 1,000 bytes and the answer says 1,200, the file must have 1,200;
            // an answer without a size gives -1 and the listed 1,000 is used.
            const qint64 answered = qint64(result.json.value(QStringLiteral("size")).toDouble(-1));
            // Only a complete file of the size the service announced is put in place.
            const bool ok =
                result.ok() &&
                writer->commit(
                    answered >= 0 ? answered : expected,
                    QDateTime::fromString(result.json.value(QStringLiteral("server_modified")).toString(),
                                          Qt::ISODate));
            // Called on success and failure alike, after the commit, so a work file that was not
            // put in place is not kept.
            writer->discard();
            // The revision goes with the copy: an edited copy is written back as its update.
            const QString rev = result.json.value(QStringLiteral("rev")).toString();
            // Written only once the copy is in place, so a failed download does not put a new
            // revision beside an older copy. Failing to keep the revision is only logged; the
            // download itself still counts as done.
            if (ok && !rev.isEmpty() &&
                !CacheFileWriter::write(revisionPath(path), StandardFolders::dropboxCachePath(),
                                        rev.toUtf8()))
                ZLOG("The revision of %s could not be kept", qUtf8Printable(QFileInfo(path).fileName()));
            done(ok, result.code);
        });
}

// ---------------------------------------------------------------- on the server

void FileHandlerDropbox::statOnServer(const QUrl &url,
                                      std::function<void(bool ok, std::optional<qint64> size)> done)
{
    // Reports three outcomes: true with a size when the entry exists, true without a size when the
    // service answers 409, and false when the question could not be settled, for instance without
    // a connection.
    const std::optional<QString> path = dropboxPath(url);
    if (!path) {
        done(false, std::nullopt);
        return;
    }
    QPointer<FileHandlerDropbox> self(this);
    m_client->call(QStringLiteral("files/get_metadata"), {{QStringLiteral("path"), *path}},
                   [self, done](const DropboxClient::Result &result) {
                       if (!self || result.code == DropboxClient::Cancelled)
                           return;
                       if (result.ok()) {
                           // An entry whose answer carries no size, such as a folder, is reported
                           // as 0, because a missing size would mean that nothing is there.
                           done(true, jsonCount(result.json.value(QStringLiteral("size"))).value_or(0));
                           return;
                       }
                       done(result.status == 409, std::nullopt);
                   });
}

void FileHandlerDropbox::startUpload(const QByteArray &localPathBytes, const QUrl &target)
{
    const std::optional<QString> source = uploadSourcePath(localPathBytes);
    if (!source)
        return;
    const QString localPath = *source;
    const std::optional<QString> path = dropboxPath(target);
    // Taken before the request goes out, so the callback can tell whether the queue is still at
    // this step.
    const QueueTicket ticket = queueTicket();
    if (!path) {
        uploadEnded(ticket, false);
        return;
    }
    // A name the server did not have is added (never replacing); after the user chose
    // Overwrite the upload replaces. An edited cache copy updates the revision it was
    // downloaded at (added when that is not known), so a change on the server meanwhile
    // comes back as a clash for the user to answer.
    QJsonValue mode = uploadIsNew() ? QStringLiteral("add") : QStringLiteral("overwrite");
    // Holds only for an edited cache copy whose replacement the user has not confirmed. Once
    // Overwrite has been chosen, uploadReplaces is true, the mode stays "overwrite" and the saved
    // revision is not consulted.
    const bool writeBack = !uploadIsNew() && !uploadReplaces() && uploadIsWriteBack();
    bool versioned = false;
    if (writeBack) {
        const QString rev = savedRevision(localPath);
        // Remembers that the request named a revision. The same NameTaken answer then means a
        // changed file instead of a name that is already in use.
        versioned = !rev.isEmpty();
        mode = rev.isEmpty() ? QJsonValue(QStringLiteral("add"))
                             : QJsonValue(QJsonObject{{QStringLiteral(".tag"), QStringLiteral("update")},
                                                      {QStringLiteral("update"), rev}});
    }
    QPointer<FileHandlerDropbox> self(this);
    m_client->upload(localPath, *path, mode, progressReport(),
                     [self, target, localPath, versioned, ticket](const DropboxClient::Result &result) {
                         if (!self || result.code == DropboxClient::Cancelled)
                             return;
                         // An upload of a run that has ended asks nothing.
                         if (ticket != self->queueTicket()) {
                             self->uploadEnded(ticket, result.ok());
                             return;
                         }
                         // A copy written back now stands at the revision the server answered.
                         const QString rev = result.json.value(QStringLiteral("rev")).toString();
                         // Runs before uploadEnded, while uploadIsWriteBack still speaks of this
                         // step. Without the new revision the next edit would be sent as an update
                         // of the old one and come back as a clash with the user's own upload.
                         if (result.ok() && !rev.isEmpty() && self->uploadIsWriteBack())
                             CacheFileWriter::write(revisionPath(localPath),
                                                    StandardFolders::dropboxCachePath(), rev.toUtf8());
                         // An update of a revision that is no longer the server's: changed there.
                         if (result.code == DropboxClient::NameTaken && versioned) {
                             self->writeBackChangedOnServer(lastPathComponent(target));
                             return;
                         }
                         if (result.code == DropboxClient::NameTaken) {
                             // The step is not ended here: the alert puts the question to the
                             // user, and uploadEnded is left out until it is settled.
                             self->presentNameClashAlert(UploadExistsTag, lastPathComponent(target));
                             return;
                         }
                         if (self->endedRunWithoutConnection(result.code))
                             return;
                         self->uploadEnded(ticket, result.ok());
                     });
}

// Makes a folder the queue needs on the way to its files, and ends with folderCreationEnded. With
// autorename off, Dropbox reports a taken name instead of making a second folder under another
// name.
void FileHandlerDropbox::startCreateFolder(const QUrl &url)
{
    const std::optional<QString> path = dropboxPath(url);
    if (!path) {
        folderCreationEnded(false);
        return;
    }
    QPointer<FileHandlerDropbox> self(this);
    m_client->call(QStringLiteral("files/create_folder_v2"),
                   {{QStringLiteral("path"), *path}, {QStringLiteral("autorename"), false}},
                   [self](const DropboxClient::Result &result) {
                       if (!self || result.code == DropboxClient::Cancelled)
                           return;
                       // A folder that is there already is the folder wanted.
                       self->folderCreationEnded(result.ok() || result.code == DropboxClient::NameTaken);
                   });
}

// Serves two callers. While the queue holds items, the folder is one of its steps and goes to
// startCreateFolder; otherwise the user asked for it, and a name already taken is shown as a
// failure. The result is false on every path, because the folder does not exist yet on return;
// fileCreated announces it.
bool FileHandlerDropbox::createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &)
{
    if (!fileQueue().isEmpty()) {
        startCreateFolder(url);
        return false;
    }
    const QString name = lastPathComponent(url);
    const std::optional<QString> path = dropboxPath(url);
    QPointer<FileHandlerDropbox> self(this);
    // Shared by the early exit and the callback. It checks the handler itself, since it holds only
    // a QPointer, and -1 yields the general message rather than the no-connection one.
    const auto failed = [self, name](int code) {
        if (self)
            self->folderCreationRefused(failureMessage(code, "Unable to create %@.", name));
    };
    if (!path) {
        failed(-1);
        return false;
    }
    m_client->call(QStringLiteral("files/create_folder_v2"),
                   {{QStringLiteral("path"), *path}, {QStringLiteral("autorename"), false}},
                   [self, failed](const DropboxClient::Result &result) {
                       if (!self || result.code == DropboxClient::Cancelled)
                           return;
                       if (!result.ok()) {
                           failed(result.code);
                           return;
                       }
                       if (self->delegate())
                           self->delegate()->fileCreated();
                   });
    return false;
}

void FileHandlerDropbox::startDeleteOnServer(const QUrl &url)
{
    const std::optional<QString> path = dropboxPath(url);
    // The root is refused here, before any request is made; deleting it would mean the whole
    // account.
    if (!path || *path == QLatin1String("/")) {
        deleteEnded(url, false);
        return;
    }
    QPointer<FileHandlerDropbox> self(this);
    m_client->call(
        QStringLiteral("files/delete_v2"), {{QStringLiteral("path"), *path}},
        [self, url](const DropboxClient::Result &result) {
            if (!self || result.code == DropboxClient::Cancelled)
                return;
            // What is gone already counts as deleted.
            const bool gone = result.status == 409 &&
                              result.errorSummary.startsWith(QLatin1String("path_lookup/not_found"));
            // The service answers 409 for other refusals too, so the summary must also begin with
            // the not-found reason. Only the beginning is compared because Dropbox can append more
            // text to it.
            self->deleteEnded(url, result.ok() || gone,
                              result.code == DropboxClient::NoConnection ? dropboxNoConnection() : QString());
        });
}

// Copies or moves within the account, with up to three requests in a row: the transfer, then, if
// the name is taken and overwriting was chosen, a delete of the target and the same transfer
// again. Without that choice a taken name ends the step as failed.
void FileHandlerDropbox::serverTransfer(bool copy, const QUrl &from, const QUrl &to)
{
    const std::optional<QString> source = dropboxPath(from), target = dropboxPath(to);
    if (!source || !target) {
        moveEnded(false);
        return;
    }
    const QString endpoint = copy ? QStringLiteral("files/copy_v2") : QStringLiteral("files/move_v2");
    const QJsonObject arg{{QStringLiteral("from_path"), *source},
                          {QStringLiteral("to_path"), *target},
                          {QStringLiteral("autorename"), false}};
    // Read now and captured, so the answer is judged by the choice that held when the transfer was
    // started, even if the flags change while it runs.
    const bool replace = shouldOverwrite() || shouldOverwriteAll();
    QPointer<FileHandlerDropbox> self(this);
    m_client->call(
        endpoint, arg, [self, endpoint, arg, target, replace](const DropboxClient::Result &result) {
            if (!self || result.code == DropboxClient::Cancelled)
                return;
            if (result.code == DropboxClient::NameTaken && replace) {
                // Overwrite: the target goes first, then the same request once more.
                self->m_client->call(QStringLiteral("files/delete_v2"), {{QStringLiteral("path"), *target}},
                                     [self, endpoint, arg](const DropboxClient::Result &deleted) {
                                         if (!self || deleted.code == DropboxClient::Cancelled)
                                             return;
                                         if (!deleted.ok()) {
                                             // If the target could not be removed, a repeated
                                             // transfer would meet the same name again, so the
                                             // step ends here.
                                             self->moveEnded(false);
                                             return;
                                         }
                                         self->m_client->call(
                                             endpoint, arg, [self](const DropboxClient::Result &again) {
                                                 // The repeat has no overwrite branch of its own, so
                                                 // a name taken once more ends the step as failed
                                                 // instead of looping.
                                                 if (self && again.code != DropboxClient::Cancelled)
                                                     self->moveEnded(again.ok());
                                             });
                                     });
                return;
            }
            if (self->endedRunWithoutConnection(result.code))
                return;
            self->moveEnded(result.ok());
        });
}

} // namespace zembo
