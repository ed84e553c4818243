// FileHandlerLocal: delete into the trash or for good, on a worker with the determinate
// overlay; each result is reported on the main thread in order. The worker outlives its
// store if need be and then stops after the entry it is on.
#include "local/FileHandlerLocal.h"

#include "core/helpers/URLOperations.h"
#include "core/helpers/UniqueFilePath.h"
#include "local/LocalFileOperations.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/OwnedFolder.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "store/FileHandlerDelegate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

struct FileHandlerLocal::DeleteJob
{
    QList<QUrl> urls;
    bool useTrash = true;
    QString trashPath;
    bool showProgress = false;
};

namespace {

// Path lies in the trash folder: the trash itself or below it, compared by whole components.
bool isInsideTrash(const QByteArray &path, const QByteArray &trash)
{
    return path == trash || path.startsWith(trash == "/" ? trash : trash + '/');
}

// Makes the folder and its missing parents (inside the trash bracket: as the mobile user);
// those made are made beneath the folder above them, never through a link put in their place.
bool makeFolders(const QByteArray &folder)
{
    SafeFolder::Walk how;
    how.mode = 0755;
    return SafeFolder::makeFolders(folder, how).isValid();
}

// Moves the item, as the process, into its own trash (root's, when it runs as root for
// another account), keeping its folders there. Every folder of that trash is reached from "/"
// without links and belongs to the process (OwnedFolder), so nobody else can steer the item
// into a place of theirs.
bool moveIntoOwnTrash(const QByteArray &path, const QByteArray &ownTrash)
{
    const QByteArray destination = ownTrash + path;
    const QByteArray folder = LocalFileOperations::splitPath(destination).first;
    QString error;
    const OwnedFolder place = OwnedFolder::open(folder, true, &error);
    if (!place.isValid()) {
        ZLOG("Could not move %s to the trash of root: %s", path.constData(), qUtf8Printable(error));
        return false;
    }
    const auto result = LocalFileOperations::moveItem(path, UniqueFilePath::uniqueFilePathBytes(destination),
                                                      false, {}, &error);
    if (result != LocalFileOperations::Result::Done)
        ZLOG("Could not move %s to the trash of root: %s", path.constData(), qUtf8Printable(error));
    return result == LocalFileOperations::Result::Done;
}

// The names in an open folder, "." and ".." left out; none when it cannot be read.
std::optional<QList<QByteArray>> namesIn(int dirFd)
{
    QList<QByteArray> names;
    const int listing = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return std::nullopt;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

// Removes every entry beneath the open folder; true when it is empty afterwards.
bool emptyFolder(int dirFd, const QByteArray &shown)
{
    const std::optional<QList<QByteArray>> names = namesIn(dirFd);
    if (!names) {
        ZLOG("The trash %s cannot be read: %s", shown.constData(), std::strerror(errno));
        return false;
    }
    for (const QByteArray &name : *names) {
        QString error;
        if (!LocalFileOperations::removeItemAt(dirFd, name, &error))
            ZLOG("Could not remove %s from the trash %s: %s", name.constData(), shown.constData(),
                 qUtf8Printable(error));
    }
    const std::optional<QList<QByteArray>> left = namesIn(dirFd);
    return left && left->isEmpty();
}

} // namespace

bool FileHandlerLocal::deleteItemAtPath(const QByteArray &path, bool useTrash, const QString &trashPath)
{
    const QByteArray trash = QFile::encodeName(QDir::cleanPath(trashPath));
    if (path.isEmpty())
        return false;
    ProcessIdentity &identity = ProcessIdentity::current();
    const QByteArray ownTrash = identity.actsForOtherUser()
                                    ? QFile::encodeName(QDir::cleanPath(StandardFolders::ownTrashPath()))
                                    : QByteArray();
    if (useTrash && !trash.isEmpty() && !isInsideTrash(path, trash) &&
        (ownTrash.isEmpty() || !isInsideTrash(path, ownTrash))) {
        const std::optional<LocalFileOperations::FileId> before = LocalFileOperations::identity(path);
        {
            // The trash is the mobile user's folder: the move runs as that user, so a link
            // planted in it never makes root move an item somewhere else.
            MobileUserScope asUser;
            if (!asUser.isActive())
                return false;
            // Inside the trash the item keeps the folders it was in.
            QByteArray destination = trash + path;
            if (makeFolders(LocalFileOperations::splitPath(destination).first)) {
                // An older trashed item of the same name stays; this one gets a free name beside it.
                destination = UniqueFilePath::uniqueFilePathBytes(destination);
                QString error;
                const auto result = LocalFileOperations::moveItem(path, destination, false, {}, &error);
                if (result == LocalFileOperations::Result::Done)
                    return true;
                ZLOG("Could not move %s to the trash: %s", path.constData(), qUtf8Printable(error));
            }
        }
        // An item the user may not move (a file of the system) goes into root's own trash,
        // moved as root; never into a folder of the user.
        if (ownTrash.isEmpty() || !before || LocalFileOperations::identity(path) != before)
            return false;
        return moveIntoOwnTrash(path, ownTrash);
    }
    QString error;
    if (!LocalFileOperations::removeItem(path, &error)) {
        ZLOG("Could not delete %s: %s", path.constData(), qUtf8Printable(error));
        return false;
    }
    return true;
}

bool FileHandlerLocal::emptyTrash(const QString &trashPath)
{
    const QByteArray trash = QFile::encodeName(QDir::cleanPath(trashPath));
    bool emptied = true;
    {
        // The user's trash is emptied as the user, beneath the folder itself, opened without
        // following a link put in its place and checked to be the user's.
        MobileUserScope asUser;
        if (!asUser.isActive())
            return false;
        const int dirFd = ::open(trash.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) {
            if (errno != ENOENT) {
                ZLOG("The trash %s cannot be opened as a folder (links are not followed): %s",
                     trash.constData(), std::strerror(errno));
                emptied = false;
            }
        } else {
            struct stat st
            {
            };
            if (::fstat(dirFd, &st) != 0 || st.st_uid != ProcessIdentity::current().mobileUser().uid) {
                ZLOG("The trash %s does not belong to its user; not emptied", trash.constData());
                emptied = false;
            } else {
                emptied = emptyFolder(dirFd, trash);
            }
            ::close(dirFd);
        }
    }
    // Root's own trash holds what the user could not move.
    if (ProcessIdentity::current().actsForOtherUser()) {
        const QByteArray ownTrash = QFile::encodeName(QDir::cleanPath(StandardFolders::ownTrashPath()));
        struct stat st
        {
        };
        if (::lstat(ownTrash.constData(), &st) == 0) {
            QString error;
            const OwnedFolder own = OwnedFolder::open(ownTrash, false, &error);
            if (!own.isValid())
                ZLOG("The trash of root cannot be emptied: %s", qUtf8Printable(error));
            emptied = own.isValid() && emptyFolder(own.fd(), ownTrash) && emptied;
        }
    }
    return emptied;
}

namespace {

// The trash paths to compare a folder with: the path itself and, when the trash is a real
// folder (no link in its place), its path with every link above it resolved.
QList<QByteArray> trashForms(const QByteArray &trash)
{
    QList<QByteArray> forms{trash};
    struct stat st
    {
    };
    if (::lstat(trash.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (char *resolved = ::realpath(trash.constData(), nullptr)) {
            if (QByteArray(resolved) != trash)
                forms.append(QByteArray(resolved));
            std::free(resolved);
        }
    }
    return forms;
}

bool hasEntries(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

QByteArray FileHandlerLocal::trashCompanionFolder(const QByteArray &folder)
{
    if (!ProcessIdentity::current().actsForOtherUser())
        return {};
    const QByteArray users = QFile::encodeName(QDir::cleanPath(StandardFolders::trashPath()));
    const QByteArray roots = QFile::encodeName(QDir::cleanPath(StandardFolders::ownTrashPath()));
    if (users == roots)
        return {};
    QByteArray path = folder;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    for (const auto &[from, to] : {std::pair{users, roots}, std::pair{roots, users}}) {
        for (const QByteArray &form : trashForms(from)) {
            if (isInsideTrash(path, form))
                return to + path.mid(form.size());
        }
    }
    return {};
}

bool FileHandlerLocal::trashHasItems()
{
    if (hasEntries(QFile::encodeName(StandardFolders::trashPath())))
        return true;
    return ProcessIdentity::current().actsForOtherUser() &&
           hasEntries(QFile::encodeName(StandardFolders::ownTrashPath()));
}

QString FileHandlerLocal::trashFolderToShow()
{
    const QString users = QDir::cleanPath(StandardFolders::trashPath());
    if (!ProcessIdentity::current().actsForOtherUser())
        return users;
    struct stat st
    {
    };
    const QString roots = QDir::cleanPath(StandardFolders::ownTrashPath());
    if (::lstat(QFile::encodeName(users).constData(), &st) != 0 &&
        ::lstat(QFile::encodeName(roots).constData(), &st) == 0)
        return roots;
    return users;
}

void FileHandlerLocal::deleteURLs(const QList<QUrl> &urls)
{
    startDelete(urls, true);
}

void FileHandlerLocal::deleteFileAtURL(const QUrl &url)
{
    startDelete({url}, false);
}

void FileHandlerLocal::startDelete(const QList<QUrl> &urls, bool showProgress)
{
    DeleteJob job;
    job.urls = urls;
    job.useTrash = preferences().useTrash;
    job.trashPath = StandardFolders::trashPath();
    job.showProgress = showProgress;
    if (showProgress) {
        showDeterminateHUDWithTitleAllowsCancel(localizedString("Deleting Files..."), false);
        setTotalFileCount(int(urls.size()));
    }
    QPointer<FileHandlerLocal> self(this);
    startWorker([job, self, stop = m_stopping.share()] { runDelete(job, self, *stop); });
}

void FileHandlerLocal::runDelete(const DeleteJob &job, QPointer<FileHandlerLocal> self,
                                 const std::atomic<bool> &stop)
{
    const qsizetype count = job.urls.size();
    // Stops between entries once the store is gone; the entry it is on is finished whole (a
    // move to the trash across file systems is never left half done).
    for (qsizetype i = 0; i < count && !stop; ++i) {
        const QUrl url = job.urls.at(i);
        const bool ok = url.isLocalFile() &&
                        deleteItemAtPath(URLOperations::localPathBytes(url), job.useTrash, job.trashPath);
        const float progress = float(i + 1) / float(count);
        const bool showProgress = job.showProgress;
        runOnMain([self, url, ok, progress, showProgress] {
            if (!self)
                return;
            if (ok) {
                if (self->delegate())
                    self->delegate()->removeFile(url);
            } else {
                QString message = localizedString("The file %@ could not be deleted.");
                message.replace(QLatin1String("%@"), lastPathComponent(url));
                self->presentErrorAlert(message);
                if (self->delegate())
                    self->delegate()->failedRemoveFile();
            }
            if (showProgress)
                self->setHUDProgress(progress);
        });
    }
    if (job.showProgress) {
        runOnMain([self] {
            if (self)
                self->hideHUD();
        });
    }
}

} // namespace zembo
