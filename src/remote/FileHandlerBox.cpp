/*
 * Makes a Box account usable as a file store addressed by paths. Box addresses objects by id, so a
 * map from path to record, filled from folder listings, stands between the two:
 * findObjectIdForEntry walks down from the nearest known folder, and onRecord drops a stale entry
 * and tries once more. The operations resolve their ids first, then send the request, and bring
 * the map up to date before they report the end to the base class, which runs the queue. Requests
 * are answered later, so callbacks hold the handler through a QPointer and check it before use.
 */
#include "remote/FileHandlerBox.h"

#include "core/store/FileHandlerDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "remote/BoxAccount.h"
#include "remote/CacheFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>

namespace zembo {

namespace {

QString noConnection()
{
    return localizedString("No connection to Box.");
}

// Strictly below: a folder is not below itself. The slash is added so that "/ab" does not count as
// below "/a"; the root has its slash already.
bool isBelow(const QString &path, const QString &folder)
{
    return path.startsWith(folder == QLatin1String("/") ? folder : folder + u'/') && path != folder;
}

// For failures found on this side, before or without an answer of the service.
BoxClient::Result failed(int code)
{
    BoxClient::Result result;
    result.code = code;
    return result;
}

// The record needs its id: a folder with id 12 gives "folders/12".
QString kindPath(const FileInfoPtr &record)
{
    return record->isFolder ? QStringLiteral("folders/") + record->extras().fileID
                            : QStringLiteral("files/") + record->extras().fileID;
}

} // namespace

FileHandlerBox::FileHandlerBox(const QUrl &url, QObject *parent)
    : FileHandlerCloud(url, QStringLiteral("box"), QStringLiteral("TableBackgroundBox.png"), parent),
      m_client(new BoxClient(BoxAccount::shared(), this))
{
    setClient(m_client);
}

CloudServiceAccount &FileHandlerBox::account() const
{
    return BoxAccount::shared();
}

QString FileHandlerBox::cacheRoot() const
{
    return StandardFolders::boxCachePath();
}

QString FileHandlerBox::noConnectionText() const
{
    return noConnection();
}

void FileHandlerBox::viewDownloadFailed(int code)
{
    ZLOG("loadFileFailedWithResponse: %s (%d)", qUtf8Printable(BoxClient::resultText(code)), code);
}

FileHandlerBox::~FileHandlerBox() = default;

void FileHandlerBox::registerForBoxURLs()
{
    registerStore<FileHandlerBox>(QStringLiteral("box"));
}

std::optional<QString> FileHandlerBox::boxPath(const QUrl &url)
{
    return servicePath(QStringLiteral("box"), url);
}

QUrl FileHandlerBox::urlForPath(const QString &path, bool isFolder)
{
    return urlForStorePath(QStringLiteral("box"), path, isFolder);
}

// Null when the item is neither file nor folder or when listingRecord refuses it. Callers must
// expect that; listFolder reports it as `leftOut`.
FileInfoPtr FileHandlerBox::fileInfoForItem(const BoxClient::Item &item, const QString &folderPath)
{
    if (item.otherKind)
        return nullptr;
    FileInfoPtr info = listingRecord("Box", QStringLiteral("box"), item.name, folderPath, item.isFolder,
                                     item.size, item.modifiedAt);
    if (!info)
        return nullptr;
    // What later requests need besides the path: the id addresses the object, and the etag names
    // the version a downloaded copy stems from.
    info->editExtras().fileID = item.id;
    info->editExtras().fileBoxType = item.isFolder ? QStringLiteral("folder") : QStringLiteral("file");
    info->editExtras().fileETag = item.etag;
    return info;
}

// Measures in logical pixels. An image of 64 x 48 with ratio 2 counts as 32 x 24 and is returned
// as it is; one of 128 x 64 with ratio 2 counts as 64 x 32, so the factor is 0.5 and the result
// has 64 x 32 real pixels, shown as 32 x 16. Small images are not enlarged.
QImage FileHandlerBox::scaleThumbnail(const QImage &image)
{
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    const double width = image.width() / ratio, height = image.height() / ratio;
    const double larger = std::max(width, height);
    if (larger <= 32)
        return image;
    const double factor = 32.0 / larger;
    QImage scaled = image.scaled(QSize(qRound(image.width() * factor), qRound(image.height() * factor)),
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Set explicitly, so that the result is drawn at 32 logical pixels and not at its pixel count.
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

QString FileHandlerBox::failureMessage(int code, const char *format, const QString &name)
{
    return failureText(code == BoxClient::NoConnection, noConnection(), format, name);
}

// ---------------------------------------------------------------- the map

FileInfoPtr FileHandlerBox::rootRecord()
{
    // Made on first use and again after it was forgotten, since the root is in no listing. Its id
    // in Box is "0". The reference points into the map, so nothing may be inserted before the
    // function is done with it.
    FileInfoPtr &root = m_fileMapTable[QStringLiteral("/")];
    if (!root) {
        root = std::make_shared<fileInfo>();
        root->fileName = QStringLiteral("/");
        root->filePath = QStringLiteral("/");
        root->fileURL = urlForPath(QStringLiteral("/"), true);
        root->editExtras().fileID = QStringLiteral("0");
        root->editExtras().fileBoxType = QStringLiteral("folder");
        root->isFolder = true;
    }
    return root;
}

// Replaces the record at that path; listings that still hold the former one keep it alive through
// the shared pointer.
void FileHandlerBox::record(const FileInfoPtr &record)
{
    m_fileMapTable.insert(record->filePath, record);
}

// Removes the path with everything below it, because the ids below a folder that is gone or
// replaced cannot be relied on.
void FileHandlerBox::forgetSubtree(const QString &path)
{
    for (auto it = m_fileMapTable.begin(); it != m_fileMapTable.end();) {
        if (it.key() == path || isBelow(it.key(), path))
            it = m_fileMapTable.erase(it);
        else
            ++it;
    }
}

// Gives the known records of a moved object their new paths while keeping their ids, so the moved
// folder need not be listed again. The order matters: the records are taken out first, then the
// target is cleared, then they are put back. Clearing last would remove the records just moved.
void FileHandlerBox::moveSubtree(const QString &from, const QString &to)
{
    QList<FileInfoPtr> moved;
    for (auto it = m_fileMapTable.begin(); it != m_fileMapTable.end();) {
        if (it.key() == from || isBelow(it.key(), from)) {
            moved.append(it.value());
            it = m_fileMapTable.erase(it);
        } else {
            ++it;
        }
    }
    forgetSubtree(to);
    for (const FileInfoPtr &old : std::as_const(moved)) {
        // Records are shared with listings: the moved ones are copies.
        auto copy = std::make_shared<fileInfo>(*old);
        // With a move from "/a" to "/b/c", "/a/x.txt" keeps "/x.txt" and becomes "/b/c/x.txt"; the
        // moved object itself keeps an empty rest and becomes "/b/c".
        copy->filePath = to + old->filePath.mid(from.size());
        copy->fileName = copy->displayName = nameOf(copy->filePath);
        copy->fileURL = urlForPath(copy->filePath, copy->isFolder);
        record(copy);
    }
}

// Lists a folder by its id and brings the map in line with the answer before calling `done`, so
// callers may look up children in the map right away. `done` is not called when the request was
// cancelled or the handler is gone.
void FileHandlerBox::listFolder(
    const QString &path, const QString &id,
    std::function<void(const BoxClient::Result &, const QList<FileInfoPtr> &, bool leftOut)> done)
{
    QPointer<FileHandlerBox> self(this);
    m_client->listFolder(
        id, [self, path, done](const BoxClient::Result &result, const QList<BoxClient::Item> &items) {
            if (!self || result.code == BoxClient::Cancelled)
                return;
            if (!result.ok()) {
                // The id no longer exists, so the folder and what is below it leave the map; the
                // next lookup starts further up.
                if (result.code == BoxClient::NotFound)
                    self->forgetSubtree(path);
                done(result, {}, false);
                return;
            }
            QList<FileInfoPtr> records;
            QHash<QString, QString> listed; // child path to id
            bool leftOut = false;
            for (const BoxClient::Item &item : items) {
                if (FileInfoPtr record = fileInfoForItem(item, path)) {
                    records.append(record);
                    listed.insert(record->filePath, record->extras().fileID);
                } else {
                    leftOut = true;
                }
            }
            // The folder holds what it listed now: children gone on the server, or now another
            // object under the same name, leave the map with everything below them.
            const qsizetype prefix = path == QLatin1String("/") ? 1 : path.size() + 1;
            // Each key below the folder is traced to the direct child it belongs to. For the
            // folder "/a" the prefix is 3; in "/a/b/c.txt" the next slash is at 4, so the child is
            // "/a/b".
            for (auto it = self->m_fileMapTable.begin(); it != self->m_fileMapTable.end();) {
                if (!isBelow(it.key(), path)) {
                    ++it;
                    continue;
                }
                const qsizetype slash = it.key().indexOf(u'/', prefix);
                const QString child = slash < 0 ? it.key() : it.key().left(slash);
                const FileInfoPtr known = self->m_fileMapTable.value(child);
                // Works in whatever order the keys come. If the child was erased before its
                // descendants, `known` is null and they go too; if a descendant comes first, the
                // child's old id already differs from the listed one.
                if (!listed.contains(child) || !known || known->extras().fileID != listed.value(child))
                    it = self->m_fileMapTable.erase(it);
                else
                    ++it;
            }
            for (const FileInfoPtr &record : std::as_const(records))
                self->record(record);
            // Called last, when the map holds the new records; what lies below unchanged
            // subfolders has stayed in it.
            done(result, records, leftOut);
        });
}

// Finds the record of a path, listing one level per round. With only the root known, "/a/b/c.txt"
// takes three listings: "/", "/a" and "/a/b". `done` runs at once when the path is known and later
// otherwise, so callers must be ready for both. On failure the record is null and the code says
// why.
void FileHandlerBox::findObjectIdForEntry(const QString &path, Resolved done)
{
    if (path == QLatin1String("/")) {
        done(BoxClient::Success, rootRecord());
        return;
    }
    // Answered from memory without asking the server, so the id can be out of date. Operations
    // that must cope with that go through onRecord.
    if (const FileInfoPtr known = m_fileMapTable.value(path); known && !known->extras().fileID.isEmpty()) {
        done(BoxClient::Success, known);
        return;
    }
    // The nearest folder above that the map holds.
    QString folder = parentPath(path);
    // Ends at the root at the latest, which needs no entry because rootRecord makes it.
    while (folder != QLatin1String("/")) {
        const FileInfoPtr known = m_fileMapTable.value(folder);
        if (known && !known->extras().fileID.isEmpty())
            break;
        folder = parentPath(folder);
    }
    const FileInfoPtr above = folder == QLatin1String("/") ? rootRecord() : m_fileMapTable.value(folder);
    // A file in the middle of the path cannot contain anything, so no request is needed.
    if (!above->isFolder) {
        done(BoxClient::NotFound, nullptr);
        return;
    }
    // The path of the next level down. From the folder "/a", the search in "/a/b/c" starts at 3
    // and finds the slash at 4, which gives "/a/b". If no slash follows, indexOf gives -1 and
    // left(-1) returns the whole path.
    const QString next =
        path.left(path.indexOf(u'/', folder.size() + (folder == QLatin1String("/") ? 0 : 1)));
    // Never the folder that is about to be listed, as looking for that among its own children
    // would lead nowhere.
    const QString child = next.isEmpty() || next == folder ? path : next;
    QPointer<FileHandlerBox> self(this);
    listFolder(folder, above->extras().fileID,
               [self, path, child, done](const BoxClient::Result &result, const QList<FileInfoPtr> &, bool) {
                   if (!self)
                       return;
                   if (!result.ok()) {
                       done(result.code, nullptr);
                       return;
                   }
                   // The descent ends where the next name is not there.
                   const FileInfoPtr found = self->m_fileMapTable.value(child);
                   // A name on the way must be a folder; just the last one may be a file.
                   if (!found || (child != path && !found->isFolder)) {
                       done(BoxClient::NotFound, nullptr);
                       return;
                   }
                   // The child is in the map now, so the next round starts one level lower or
                   // finds the path itself.
                   self->findObjectIdForEntry(path, done);
               });
}

// Runs `attempt` with the record of a path and repeats it once if the service does not know the
// id. The attempt can therefore run twice and must start from scratch each time. After a cancelled
// request `done` is not called.
void FileHandlerBox::onRecord(const QString &path, Attempt attempt, Answered done, bool retried)
{
    QPointer<FileHandlerBox> self(this);
    findObjectIdForEntry(path, [self, path, attempt, done, retried](int code, const FileInfoPtr &record) {
        if (!self)
            return;
        if (!record) {
            // The path could not be resolved, so `attempt` has not run at all.
            done(failed(code));
            return;
        }
        attempt(record, [self, path, attempt, done, retried](const BoxClient::Result &result) {
            if (!self || result.code == BoxClient::Cancelled)
                return;
            // The object may have been replaced by another with the same name, which a new lookup
            // finds. `retried` stops this after the second try, and the root is left out because
            // its id does not change.
            if (result.code == BoxClient::NotFound && !retried && path != QLatin1String("/")) {
                self->forgetSubtree(path);
                self->onRecord(path, attempt, done, true);
                return;
            }
            done(result);
        });
    });
}

// ---------------------------------------------------------------- listing

void FileHandlerBox::loadDirectoryURL(const QUrl &url)
{
    const std::optional<QString> path = beginListing(url);
    if (!path)
        return;
    // Noted before the first request, so that the answer can tell whether another listing has
    // begun since.
    const quint64 generation = listingGeneration();
    QPointer<FileHandlerBox> self(this);
    // Failures of the lookup and answers of the listing both come through here, so one check
    // covers them.
    const auto answered = [self, url, generation](const BoxClient::Result &result,
                                                  const QList<FileInfoPtr> &records, bool) {
        // An answer for a folder the tab has left is dropped.
        if (!self || self->isStaleListing(generation))
            return;
        self->loadedFolderWithAction(url, result, records);
    };
    findObjectIdForEntry(*path, [self, path, answered](int code, const FileInfoPtr &record) {
        if (!self)
            return;
        if (!record || !record->isFolder) {
            // When a file stands at the path the lookup has succeeded, so its code would read as
            // success; NotFound takes its place.
            answered(failed(record ? BoxClient::NotFound : code), {}, false);
            return;
        }
        self->listFolder(*path, record->extras().fileID, answered);
    });
}

void FileHandlerBox::loadedFolderWithAction(const QUrl &, const BoxClient::Result &result,
                                            const QList<FileInfoPtr> &records)
{
    if (result.code == BoxClient::Cancelled)
        return;
    // Also done for a failed listing, so the table does not go on showing the folder before. A
    // cancelled one has returned above and leaves the table as it was.
    clearFiles();
    if (!result.ok()) {
        ZLOG("loadFolderFailedWithResponse: response=%d", result.code);
        if (delegate()) {
            delegate()->updateStatus(noConnection());
            delegate()->sortFilesAndUpdateTable();
        }
        // The alert says what the service answered.
        presentErrorAlert(BoxClient::resultText(result.code));
        return;
    }
    const ListingPreferences prefs = preferences();
    for (const FileInfoPtr &record : records) {
        // Hidden files are left out of the view only. listFolder has put them in the map, so their
        // paths still resolve.
        if (!prefs.showHiddenFiles && record->fileName.startsWith(u'.'))
            continue;
        // Comes before the record is shown: an icon from the cache is set on the record now, while
        // a downloaded one arrives later through the delegate.
        if (prefs.showThumbnails && !record->isFolder)
            addThumbnail(record);
        files().append(record);
    }
    if (delegate()) {
        delegate()->sortFilesAndUpdateTable();
        delegate()->updateStatus(localizedString("Box"));
    }
}

// Takes the thumbnail from the cache if it is there and asks the service otherwise. Files without
// one of these extensions cost no request.
void FileHandlerBox::addThumbnail(const FileInfoPtr &record)
{
    static const QStringList extensions{"jpg", "jpeg", "png", "bmp", "tif", "tiff"};
    if (!extensions.contains(QFileInfo(record->fileName).suffix().toLower()))
        return;
    const QString thumbnail = thumbnailCachePath(record);
    if (thumbnail.isEmpty())
        return;
    const double scale = thumbnailScale();
    const QFileInfo existing(thumbnail);
    // A symbolic link at that place does not count as a cached thumbnail.
    if (existing.isFile() && !existing.isSymLink()) {
        QImage image(thumbnail);
        if (!image.isNull()) {
            image.setDevicePixelRatio(scale);
            record->editExtras().fileIcon = scaleThumbnail(image);
        }
        return;
    }
    // The name is copied because the delegate finds the row by it when the answer comes.
    const QString name = record->fileName;
    QPointer<FileHandlerBox> self(this);
    // With scale 2 the 64 pixels asked for are drawn as 32 logical ones.
    m_client->thumbnail(
        record->extras().fileID, scale == 1.0 ? 32 : 64,
        [self, thumbnail, name, scale](const BoxClient::Result &result) {
            // Only a real thumbnail is kept; an error answer leaves nothing behind.
            if (!self || !result.ok() || result.data.isEmpty())
                return;
            // Decoded before it is written, so bytes that are no image do not reach the cache.
            QImage image = QImage::fromData(result.data);
            if (image.isNull() ||
                !CacheFileWriter::write(thumbnail, StandardFolders::boxCachePath(), result.data)) {
                ZLOG("The thumbnail of %s could not be kept", qUtf8Printable(name));
                return;
            }
            image.setDevicePixelRatio(scale);
            // The cache keeps the bytes as they came; scaling is done for display each time.
            if (self->delegate())
                self->delegate()->updateThumbnailForFile(scaleThumbnail(image), name);
        });
}

// Fetches the contents of one folder for a queue run that works through a folder tree. The run
// waits for expansionListingEnded, so the failures of the address, the lookup and the listing all
// lead to `fail`, which calls it.
void FileHandlerBox::startExpansionListing(const QUrl &folder)
{
    if (endedExpansionForDelete(folder))
        return;
    const std::optional<QString> path = boxPath(folder);
    QPointer<FileHandlerBox> self(this);
    const auto fail = [self, folder](int code) {
        if (!self)
            return;
        // The run ends here instead of waiting on a listing that will not come.
        self->presentErrorAlert(
            failureMessage(code, "The contents of %@ could not get retrieved.", lastPathComponent(folder)));
        self->expansionListingEnded(false);
    };
    if (!path) {
        fail(BoxClient::Unknown);
        return;
    }
    findObjectIdForEntry(*path, [self, path, folder, fail](int code, const FileInfoPtr &record) {
        if (!self)
            return;
        if (!record || !record->isFolder) {
            fail(record ? BoxClient::NotFound : code);
            return;
        }
        self->listFolder(*path, record->extras().fileID,
                         [self, folder, fail](const BoxClient::Result &result,
                                              const QList<FileInfoPtr> &records, bool leftOut) {
                             if (!self)
                                 return;
                             if (!result.ok()) {
                                 fail(result.code);
                                 return;
                             }
                             // Told before the listing is ended, so the run knows that the folder
                             // holds more than the entries it gets.
                             if (leftOut)
                                 self->expansionLeftMembersOut(folder);
                             // The entries must be in place before the end is reported, since that
                             // lets the run go on.
                             self->addExpansionEntries(folder, records);
                             self->expansionListingEnded(true);
                         });
    });
}

void FileHandlerBox::updateTableFooter()
{
    // Changes the status line just when no account is linked; otherwise the text of the last
    // listing stays.
    if (!BoxAccount::shared().isLinked() && delegate())
        delegate()->updateStatus(noConnection());
}

// ---------------------------------------------------------------- cache and downloads

void FileHandlerBox::downloadInto(const QUrl &url, const QString &path, const FileInfoPtr &metadata,
                                  std::function<void(bool ok, int code)> done)
{
    // A URL without a Box path, or an empty cache path, ends here before any file is made.
    const std::optional<QString> remote = boxPath(url);
    if (!remote || path.isEmpty()) {
        done(false, BoxClient::Unknown);
        return;
    }
    QPointer<FileHandlerBox> self(this);
    // Shared, because the attempt, the download's answer and the final callback all use it, and
    // the attempt may open it a second time after a stale id.
    auto writer = std::make_shared<CacheFileWriter>();
    onRecord(
        *remote,
        [self, writer, path, metadata](const FileInfoPtr &record, Answered answered) {
            // Reported as Unknown and not as NotFound, which would make onRecord drop the record
            // and try again for nothing.
            if (record->isFolder || !writer->open(path, StandardFolders::boxCachePath())) {
                ZLOG("No cache file could be made for %s", qUtf8Printable(record->filePath));
                answered(failed(BoxClient::Unknown));
                return;
            }
            // Copied now: these values belong to the version being fetched.
            const qint64 expected = qint64(record->fileSize);
            const QDateTime modified = record->modificationDate;
            const QString etag = record->extras().fileETag;
            self->m_client->download(
                record->extras().fileID, writer->fd(), self->progressReport(),
                [writer, expected, modified, etag, path, answered](const BoxClient::Result &result) {
                    // A copy, so that a refused commit can turn a successful download into a
                    // failure.
                    BoxClient::Result outcome = result;
                    // Only a complete file of the listed size is put in place, with the
                    // server's date so that the cache test finds it current.
                    if (result.ok() && !writer->commit(expected, modified))
                        outcome.code = BoxClient::Unknown;
                    writer->discard();
                    // The version goes with the copy: an edited copy is written back as its
                    // next version; one whose version is unknown keeps none.
                    if (outcome.ok()) {
                        // The former version is removed before the new one is written. If that
                        // write fails there is no version at all, and not an old one beside new
                        // contents, which would make a later write-back compare against the wrong
                        // version.
                        const QString revision = revisionPath(path);
                        SafeFolder::adopt(openFolderFor(revision, StandardFolders::boxCachePath(), false))
                            .removeFile(QFile::encodeName(QFileInfo(revision).fileName()));
                        if (!etag.isEmpty() &&
                            !CacheFileWriter::write(revisionPath(path), StandardFolders::boxCachePath(),
                                                    etag.toUtf8()))
                            ZLOG("The version of %s could not be kept",
                                 qUtf8Printable(QFileInfo(path).fileName()));
                    }
                    answered(outcome);
                });
        },
        [writer, done](const BoxClient::Result &result) {
            // Also reached when the lookup failed and no file was ever opened.
            writer->discard();
            done(result.ok(), result.code);
        });
}

// ---------------------------------------------------------------- on the server

void FileHandlerBox::statOnServer(const QUrl &url,
                                  std::function<void(bool ok, std::optional<qint64> size)> done)
{
    // Two answers in one: `ok` says whether the question could be settled, `size` whether
    // something is there. The root is settled without a size, a URL without a Box path is not
    // settled.
    const std::optional<QString> path = boxPath(url);
    if (!path || *path == QLatin1String("/")) {
        done(path.has_value(), std::nullopt);
        return;
    }
    // The folder is listed afresh: the map may be older than the server.
    const QString folder = parentPath(*path);
    QPointer<FileHandlerBox> self(this);
    findObjectIdForEntry(folder, [self, folder, path, done](int code, const FileInfoPtr &record) {
        if (!self)
            return;
        if (!record || !record->isFolder) {
            // If the folder above does not exist, the target does not either, which is a clear
            // answer. Other failures leave the question open, and so does a file standing where
            // the folder should be.
            done(code == BoxClient::NotFound, std::nullopt);
            return;
        }
        self->listFolder(
            folder, record->extras().fileID,
            [self, path, done](const BoxClient::Result &result, const QList<FileInfoPtr> &, bool) {
                if (!self)
                    return;
                if (!result.ok()) {
                    done(false, std::nullopt);
                    return;
                }
                // listFolder has just renewed the map, so a missing entry means that the server
                // has no such name.
                const FileInfoPtr found = self->m_fileMapTable.value(*path);
                if (found)
                    done(true, qint64(found->fileSize));
                else
                    done(true, std::nullopt);
            });
    });
}

// Decides which file, if any, the upload replaces, and under what condition, then leaves the
// sending to sendUpload. An empty id means a new file, an empty version means no condition.
void FileHandlerBox::startUpload(const QByteArray &localPathBytes, const QUrl &target)
{
    const std::optional<QString> source = uploadSourcePath(localPathBytes);
    if (!source)
        return;
    const QString localPath = *source;
    const std::optional<QString> path = boxPath(target);
    // Identifies the queue run this upload belongs to, so that a late answer is not taken for one
    // of a later run.
    const QueueTicket ticket = queueTicket();
    if (!path || *path == QLatin1String("/")) {
        uploadEnded(ticket, false);
        return;
    }
    // An edited cache copy goes back as the next version of the version it was downloaded
    // at: the service refuses it (412) when the file changed meanwhile, and the user is
    // asked. Without a known version it is sent as a new file, which the name in use turns
    // into the same question; a file gone from the server meanwhile is made anew.
    if (!uploadIsNew() && !uploadReplaces() && uploadIsWriteBack()) {
        QPointer<FileHandlerBox> self(this);
        const QString etag = savedRevision(localPath);
        // The code is not looked at: without a record the upload goes out as a new file, and
        // sendUpload reports real trouble when it looks up the folder.
        findObjectIdForEntry(*path, [self, localPath, target, etag, ticket](int, const FileInfoPtr &record) {
            if (!self)
                return;
            // Id and version go together or not at all. An id without a version would replace the
            // file whatever has happened to it since.
            const bool known = record && !record->isFolder && !etag.isEmpty();
            self->sendUpload(localPath, target, known ? record->extras().fileID : QString(),
                             known ? etag : QString(), ticket);
        });
        return;
    }
    // A name the server did not have is a new file (never replacing); after the user chose
    // Overwrite the upload is a new version of the file in the way.
    const FileInfoPtr existing = uploadIsNew() ? nullptr : m_fileMapTable.value(*path);
    // No version is sent here, so an existing file is replaced at whatever version it stands.
    sendUpload(localPath, target, existing && !existing->isFolder ? existing->extras().fileID : QString(),
               QString(), ticket);
}

// Looks up the target's folder, uploads, and then sorts the answer into a question to the user,
// the end of the run or the end of this upload. The order of the checks counts, since the
// questions must come before the general failure.
void FileHandlerBox::sendUpload(const QString &localPath, const QUrl &target, const QString &existingId,
                                const QString &ifMatch, QueueTicket ticket)
{
    const std::optional<QString> path = boxPath(target);
    if (!path) {
        uploadEnded(ticket, false);
        return;
    }
    const QString folder = parentPath(*path);
    const QString name = nameOf(*path);
    QPointer<FileHandlerBox> self(this);
    // Needed for a replacement too: the client is given the folder's id in both cases, and the new
    // record is filed under the folder's path.
    findObjectIdForEntry(folder, [self, localPath, folder, name, existingId, ifMatch, target,
                                  ticket](int code, const FileInfoPtr &record) {
        if (!self)
            return;
        if (!record || !record->isFolder) {
            ZLOG("uploadURL:failedWithResponse: %d", record ? int(BoxClient::NotFound) : code);
            self->uploadEnded(ticket, false);
            return;
        }
        self->m_client->upload(
            localPath, record->extras().fileID, name, existingId, self->progressReport(),
            [self, folder, target, localPath, ticket,
             versioned = !ifMatch.isEmpty()](const BoxClient::Result &result) {
                if (!self || result.code == BoxClient::Cancelled)
                    return;
                // An upload of a run that has ended asks nothing.
                if (ticket != self->queueTicket()) {
                    // Reported with its own ticket, by which the base class can tell it from the
                    // run going on now.
                    self->uploadEnded(ticket, result.ok());
                    return;
                }
                // Changed on the server since the copy was downloaded, or a name in use.
                if (versioned && result.status == 412) {
                    // Returns without uploadEnded, as the upload is not over until the user has
                    // answered.
                    self->writeBackChangedOnServer(lastPathComponent(target));
                    return;
                }
                // A 412 on an upload that carried no version is handled as a name in use.
                if (result.code == BoxClient::NameInUse || result.status == 412) {
                    self->presentNameClashAlert(UploadExistsTag, lastPathComponent(target));
                    return;
                }
                // Without a connection the remaining items would fail as well, so the whole run
                // may end here and not just this upload.
                if (self->endedRunWithoutConnection(result.code))
                    return;
                if (result.ok())
                    if (const auto item = BoxAnswer::uploaded(result.data)) {
                        // Files the new id and etag in the map, so a later request addresses the
                        // version just made. The version kept beside a written-back copy is
                        // renewed for the same reason: with the old one the next save of that copy
                        // would be refused as changed on the server.
                        if (FileInfoPtr uploaded = fileInfoForItem(*item, folder))
                            self->record(uploaded);
                        // A copy written back now stands at the version the server made.
                        if (self->uploadIsWriteBack() && !item->etag.isEmpty())
                            CacheFileWriter::write(revisionPath(localPath), StandardFolders::boxCachePath(),
                                                   item->etag.toUtf8());
                    }
                self->uploadEnded(ticket, result.ok());
            },
            ifMatch);
    });
}

// Creates a folder as a step of a queue run. A folder that exists is a success here, unlike in
// createDirectoryAtURLAttributes, where the user asked for a new one.
void FileHandlerBox::startCreateFolder(const QUrl &url)
{
    const std::optional<QString> path = boxPath(url);
    if (!path || *path == QLatin1String("/")) {
        folderCreationEnded(false);
        return;
    }
    const QString folder = parentPath(*path);
    QPointer<FileHandlerBox> self(this);
    findObjectIdForEntry(folder, [self, path, folder](int, const FileInfoPtr &parent) {
        if (!self)
            return;
        if (!parent || !parent->isFolder) {
            self->folderCreationEnded(false);
            return;
        }
        const QJsonObject body{
            {QStringLiteral("name"), nameOf(*path)},
            {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parent->extras().fileID}}}};
        self->m_client->request("POST", QStringLiteral("folders"), {}, body,
                                [self, path, folder](const BoxClient::Result &result) {
                                    if (!self || result.code == BoxClient::Cancelled)
                                        return;
                                    // Filled by hand because a conflict yields just an id; the
                                    // name and kind are known from the request.
                                    BoxClient::Item item;
                                    item.isFolder = true;
                                    item.name = nameOf(*path);
                                    // A folder that is there already is the folder wanted.
                                    item.id = result.ok() ? result.json.value(QStringLiteral("id")).toString()
                                              : result.code == BoxClient::NameInUse ? result.error.conflictId
                                                                                    : QString();
                                    if (!item.id.isEmpty())
                                        if (FileInfoPtr made = fileInfoForItem(item, folder))
                                            self->record(made);
                                    // The id decides: without one the later steps could not put
                                    // anything into the folder.
                                    self->folderCreationEnded(!item.id.isEmpty());
                                });
    });
}

// During a queue run this is one of its steps, otherwise a command of the user. It returns false
// in each case because nothing has been created yet; the outcome comes later through the delegate
// or folderCreationRefused.
bool FileHandlerBox::createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &)
{
    if (!fileQueue().isEmpty()) {
        startCreateFolder(url);
        return false;
    }
    const QString name = lastPathComponent(url);
    const std::optional<QString> path = boxPath(url);
    QPointer<FileHandlerBox> self(this);
    const auto fail = [self, name](int code) {
        if (!self)
            return;
        // The queue is emptied before the refusal is reported.
        self->flushQueue();
        self->folderCreationRefused(failureMessage(code, "Unable to create %@.", name));
    };
    // The parent must be known already: it is the folder the tab shows.
    const FileInfoPtr parent = path ? m_fileMapTable.value(parentPath(*path)) : nullptr;
    // No lookup is made here: a parent that is neither the root nor in the map fails at once.
    const FileInfoPtr above = path && parentPath(*path) == QLatin1String("/") ? rootRecord() : parent;
    if (!path || *path == QLatin1String("/") || !above || above->extras().fileID.isEmpty()) {
        fail(BoxClient::Unknown);
        return false;
    }
    const QString folder = parentPath(*path);
    const QJsonObject body{
        {QStringLiteral("name"), nameOf(*path)},
        {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), above->extras().fileID}}}};
    m_client->request("POST", QStringLiteral("folders"), {}, body,
                      [self, fail, folder](const BoxClient::Result &result) {
                          if (!self || result.code == BoxClient::Cancelled)
                              return;
                          if (!result.ok()) {
                              fail(result.code);
                              return;
                          }
                          // If the answer holds no readable item the folder still counts as
                          // created; the map learns of it with the next listing.
                          if (const auto item = BoxAnswer::item(result.json))
                              if (FileInfoPtr made = fileInfoForItem(*item, folder))
                                  self->record(made);
                          if (self->delegate())
                              self->delegate()->fileCreated();
                      });
    return false;
}

void FileHandlerBox::startDeleteOnServer(const QUrl &url)
{
    const std::optional<QString> path = boxPath(url);
    if (!path || *path == QLatin1String("/")) {
        // The root cannot be deleted, and neither can a URL without a Box path.
        deleteEnded(url, false);
        return;
    }
    QPointer<FileHandlerBox> self(this);
    onRecord(
        *path,
        [self](const FileInfoPtr &record, Answered answered) {
            // Box refuses to delete a folder with contents unless this is asked for. Files take no
            // such parameter.
            QUrlQuery query;
            if (record->isFolder)
                query.addQueryItem(QStringLiteral("recursive"), QStringLiteral("true"));
            self->m_client->request("DELETE", kindPath(record), query, {}, answered);
        },
        [self, url, path](const BoxClient::Result &result) {
            if (!self)
                return;
            // What is gone already counts as deleted.
            const bool ok = result.ok() || result.code == BoxClient::NotFound;
            // By now onRecord has tried again with a fresh id, so NotFound means that the path is
            // really gone. Everything known below it goes as well.
            if (ok)
                self->forgetSubtree(*path);
            else
                ZLOG("deleteFile:failedWithResponse: %d", result.code);
            self->deleteEnded(url, ok, BoxClient::resultText(result.code));
        });
}

// Copies or moves within Box without passing the data through this computer. The first request
// never replaces anything; if the name is in use and the user has allowed overwriting, the object
// in the way is deleted and the request sent again.
void FileHandlerBox::serverTransfer(bool copy, const QUrl &from, const QUrl &to)
{
    const std::optional<QString> source = boxPath(from), target = boxPath(to);
    if (!source || !target || *source == QLatin1String("/") || *target == QLatin1String("/")) {
        moveEnded(false);
        return;
    }
    const QString folder = parentPath(*target);
    // Read once at the start, so the choice in force now holds for this transfer until its last
    // answer.
    const bool replace = shouldOverwrite() || shouldOverwriteAll();
    QPointer<FileHandlerBox> self(this);
    // The target's folder first, then the source: both ids are needed.
    findObjectIdForEntry(folder, [self, copy, source, target, folder, replace](int,
                                                                               const FileInfoPtr &parent) {
        if (!self)
            return;
        if (!parent || !parent->isFolder) {
            self->moveEnded(false);
            return;
        }
        const QString parentId = parent->extras().fileID;
        // Folder and name are both sent, so renaming in place and moving elsewhere are the same
        // request.
        const QJsonObject body{{QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parentId}}},
                               {QStringLiteral("name"), nameOf(*target)}};
        // Shared, as it is needed a second time after the object in the way has been deleted.
        auto attempt = std::make_shared<Attempt>();
        *attempt = [self, copy, body](const FileInfoPtr &record, Answered answered) {
            if (copy)
                self->m_client->request("POST", kindPath(record) + QStringLiteral("/copy"), {}, body,
                                        answered);
            else
                self->m_client->request("PUT", kindPath(record), {}, body, answered);
        };
        self->onRecord(
            *source, *attempt,
            [self, copy, source, target, folder, replace, attempt](const BoxClient::Result &result) {
                if (!self)
                    return;
                // The common end of the first and the second try. Cancelled requests do not get
                // here: onRecord drops them, and so does the check after the delete.
                const auto finish = [self, copy, source, target, folder](const BoxClient::Result &answer) {
                    if (!answer.ok()) {
                        if (self->endedRunWithoutConnection(answer.code))
                            return;
                        ZLOG("moveURL:failedWithResponse: response=%d", answer.code);
                        self->moveEnded(false);
                        return;
                    }
                    // A copy is a new object, so its id must come from the answer. A moved object
                    // keeps its id, and the records already known just get new paths.
                    if (copy) {
                        if (const auto item = BoxAnswer::item(answer.json))
                            if (FileInfoPtr made = fileInfoForItem(*item, folder))
                                self->record(made);
                    } else {
                        self->moveSubtree(*source, *target);
                    }
                    self->moveEnded(true);
                };
                // Without permission to overwrite, or without the id of what is in the way, the
                // answer stands as it is, conflict included.
                if (result.code != BoxClient::NameInUse || !replace || result.error.conflictId.isEmpty()) {
                    finish(result);
                    return;
                }
                // Overwrite: what is in the way goes first, then the same request once more.
                const FileInfoPtr inWay = self->m_fileMapTable.value(*target);
                // The map tells which kind is in the way; a target it does not know is taken for a
                // file.
                const bool folderInWay = inWay && inWay->isFolder;
                QUrlQuery query;
                if (folderInWay)
                    query.addQueryItem(QStringLiteral("recursive"), QStringLiteral("true"));
                const QString kind = folderInWay ? QStringLiteral("folders/") : QStringLiteral("files/");
                self->m_client->request(
                    "DELETE", kind + result.error.conflictId, query, {},
                    [self, source, target, attempt, finish](const BoxClient::Result &deleted) {
                        if (!self || deleted.code == BoxClient::Cancelled)
                            return;
                        if (!deleted.ok()) {
                            // If the delete fails the second request is not sent, and the transfer
                            // ends with the delete's answer.
                            finish(deleted);
                            return;
                        }
                        // Done before the second try, so the map does not keep the deleted object
                        // if that try fails.
                        self->forgetSubtree(*target);
                        // Leads straight to `finish`, so a second conflict ends as a failure and
                        // does not delete once more.
                        self->onRecord(*source, *attempt, finish);
                    });
            });
    });
}

} // namespace zembo
