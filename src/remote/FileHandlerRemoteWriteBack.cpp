// FileHandlerRemote: the versions kept beside cache copies and the write-back of edited copies.

#include "remote/FileHandlerRemote.h"
#include "remote/FileHandlerRemoteParts.h"

#include "remote/CacheFileWriter.h"

#include "core/helpers/URLOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zembo {

using namespace RemoteStoreHelpers;

// Maps a cache copy to its version file in a ".REV" folder beside it, under the same file name:
// "/c/docs/a.txt" gives "/c/docs/.REV/a.txt". keptVersion and keepVersion both go through here, so
// what one writes the other finds.
QString FileHandlerRemote::revisionPath(const QString &cachePath)
{
    const QFileInfo info(cachePath);
    return info.path() + QStringLiteral("/.REV/") + info.fileName();
}

namespace {

// Drops the two characters that mark an entity tag as weak, so W/"5f" and "5f" compare equal. A
// tag without the mark comes back unchanged.
QByteArray withoutWeakMark(const QByteArray &tag)
{
    return tag.startsWith("W/") ? tag.mid(2) : tag;
}

} // namespace

// Two versions match only on positive evidence: if either is unknown the answer is false, even
// when both are.
bool FileHandlerRemote::ServerVersion::sameAs(const ServerVersion &other) const
{
    if (!isKnown() || !other.isKnown())
        return false;
    // When both sides have a tag, the tags alone decide, and size and date are not looked at. If
    // just one side has a tag, the comparison falls through to size and date.
    if (!entityTag.isEmpty() && !other.entityTag.isEmpty())
        return withoutWeakMark(entityTag) == withoutWeakMark(other.entityTag);
    // Without two tags, all four values must be present, so a missing size or date counts as a
    // difference. The presence tests come first because the optionals are dereferenced after them.
    return size && other.size && modificationTime && other.modificationTime && *size == *other.size &&
           *modificationTime == *other.modificationTime;
}

// Writes one "key value" line per known field and leaves out the others, for example "size 1200"
// followed by "date 1700000000". An absent field stays absent when fromText reads the text back,
// instead of turning into zero.
QByteArray FileHandlerRemote::ServerVersion::toText() const
{
    QByteArray text;
    if (!entityTag.isEmpty())
        text += "etag " + entityTag + "\n";
    if (size)
        text += "size " + QByteArray::number(*size) + "\n";
    if (modificationTime)
        text += "date " + QByteArray::number(*modificationTime) + "\n";
    return text;
}

// Reads the lines of toText in whatever order they come. Lines with an unknown key or an unusable
// value are skipped, so damaged text yields a version with fewer fields, not an error.
FileHandlerRemote::ServerVersion FileHandlerRemote::ServerVersion::fromText(const QByteArray &text)
{
    ServerVersion version;
    for (const QByteArray &line : text.split('\n')) {
        // The split happens at the first space only, so a value may contain further spaces. The
        // empty piece after the last newline has no space and is skipped here.
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        const QByteArray key = line.left(space), value = line.mid(space + 1).trimmed();
        bool ok = false;
        if (key == "etag" && !value.isEmpty()) {
            version.entityTag = value;
        } else if (key == "size") {
            const qint64 n = value.toLongLong(&ok);
            // A negative size is dropped, while a negative date below is kept, since seconds
            // before 1970 are valid.
            if (ok && n >= 0)
                version.size = n;
        } else if (key == "date") {
            const qint64 n = value.toLongLong(&ok);
            if (ok)
                version.modificationTime = n;
        }
    }
    return version;
}

// Builds a version from a listing record, which supplies no entity tag, so sameAs can match it by
// size and date alone. A null record, a folder, an unknown size or an invalid date gives an empty
// version, because half of the pair would prove nothing.
FileHandlerRemote::ServerVersion FileHandlerRemote::ServerVersion::ofRecord(const FileInfoPtr &record)
{
    ServerVersion version;
    if (!record || record->isFolder || record->sizeUnknown || !record->modificationDate.isValid())
        return version;
    version.size = qint64(record->fileSize);
    // Whole seconds are stored, the same unit that toText writes and utimensat is given further
    // down.
    version.modificationTime = record->modificationDate.toSecsSinceEpoch();
    return version;
}

FileHandlerRemote::ServerVersion FileHandlerRemote::keptVersion(const QString &cachePath)
{
    if (cachePath.isEmpty())
        return {};
    // Read through no link: the kept file is a regular file of the cache.
    const QByteArray path = QFile::encodeName(revisionPath(cachePath));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // An empty file and a failed read both end as an unknown version, which sameAs never treats as
    // equal.
    return n > 0 ? ServerVersion::fromText(QByteArray(buffer, qsizetype(n))) : ServerVersion{};
}

// Makes the version file agree with what is known now: a known version is written, an unknown one
// removes the file. Leaving an old file in place would let a later comparison use a version that
// no longer belongs to the copy.
void FileHandlerRemote::keepVersion(const QString &cachePath, const QString &root,
                                    const ServerVersion &version)
{
    if (cachePath.isEmpty())
        return;
    const QString kept = revisionPath(cachePath);
    if (version.isKnown()) {
        if (!CacheFileWriter::write(kept, root, version.toText()))
            ZLOG("The version of %s could not be kept", qUtf8Printable(QFileInfo(cachePath).fileName()));
        return;
    }
    // The file is removed relative to the opened folder's descriptor, and the result is ignored
    // because a file that was not there needs no removal.
    const int folder = openFolderFor(kept, root, false);
    if (folder < 0)
        return;
    ::unlinkat(folder, QFile::encodeName(QFileInfo(kept).fileName()).constData(), 0);
    ::close(folder);
}

// An upload counts as a write-back when the first queue entry has its cache copy as its source and
// its target is the one being uploaded. The emptiness test must stay first, as first() needs an
// entry.
bool FileHandlerRemote::uploadIsWriteBack() const
{
    return !fileQueue().isEmpty() && fileQueue().first().source == fileQueue().first().cache &&
           fileQueue().first().target == m_uploadTarget;
}

// Asks the server which version it holds after the upload, then updates the kept version, the
// copy's date and the listing record before calling next. The answer arrives later, so the entry
// is captured by value and the store through a QPointer that is checked first.
void FileHandlerRemote::keepWrittenBackVersion(const queueEntry &entry, std::function<void()> next)
{
    QPointer<FileHandlerRemote> self(this);
    versionOnServer(entry.target, [self, entry, next = std::move(next)](bool,
                                                                        std::optional<ServerVersion> now) {
        if (!self)
            return;
        const QString cache = URLOperations::localPath(entry.cache);
        // No answer becomes an empty version, which makes keepVersion remove the old one.
        const ServerVersion version = now.value_or(ServerVersion{});
        self->keepVersion(cache, self->cacheRoot(), version);
        if (version.modificationTime) {
            // The copy now is the server's file: a later tap on its row opens it without a download.
            const int folder = openFolderFor(cache, self->cacheRoot(), false);
            if (folder >= 0) {
                // UTIME_OMIT leaves the access time alone; only the modification time is set, to
                // the server's whole second.
                struct timespec times[2] = {{0, UTIME_OMIT}, {*version.modificationTime, 0}};
                ::utimensat(folder, QFile::encodeName(QFileInfo(cache).fileName()).constData(), times,
                            AT_SYMLINK_NOFOLLOW);
                ::close(folder);
            }
        }
        if (const FileInfoPtr record = self->fileInfoForURL(entry.target); record && !record->isFolder) {
            struct stat status
            {
            };
            // The server's size has priority; the copy's own size on disk stands in when the
            // server gave none.
            if (version.size)
                record->fileSize = quint64(*version.size);
            else if (lstatPath(cache, status))
                record->fileSize = quint64(status.st_size);
            record->sizeUnknown = false;
            // Without a server date the record takes the current time, as the file has just been
            // written.
            record->modificationDate = version.modificationTime
                                           ? QDateTime::fromSecsSinceEpoch(*version.modificationTime, Qt::UTC)
                                           : QDateTime::currentDateTimeUtc();
        }
        // Cancel ended the run meanwhile: nothing more follows.
        if (self->fileQueue().isEmpty() || self->fileQueue().first().target != entry.target)
            return;
        next();
    });
}

// Chooses between two endings. Any leftover paste work, such as moved local folders or pending
// deletions, goes to queueUploadFinished; otherwise the mode returns to showing the folder and the
// browser is refreshed.
void FileHandlerRemote::writeBackFinished()
{
    // A paste that ran with the write-back ends as a paste does.
    if (!m_movedLocalFolders.isEmpty() || !deleteQueue().isEmpty() || !m_keptOtherSize.isEmpty() ||
        !m_keptSizeUnknown.isEmpty()) {
        queueUploadFinished();
        return;
    }
    m_loadMode = ShowFolder;
    // Overwriting everything was agreed for this run only, so the next one starts by asking again.
    setOverwriteAll(false);
    hideHUD();
    if (delegate())
        delegate()->deselectAllAndUpdateBrowser();
}

// Asks under UploadExistsTag, so the reply reaches the code that handles that tag. Replies are
// passed on as a button index, which makes the order of the titles below significant.
void FileHandlerRemote::writeBackChangedOnServer(const QString &name)
{
    hideHUD();
    AlertRequest alert;
    alert.tag = UploadExistsTag;
    alert.message = localizedStringWithArgument(
        "The file %@ was changed on the server since it was opened. Do you want to rename or overwrite it?",
        name);
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Rename") << localizedString("Overwrite")
                            << localizedString("Overwrite all");
    presentAlert(alert);
}

} // namespace zembo
