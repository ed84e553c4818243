// FileHandlerLocal: delete into the trash or for good, on a worker with the determinate
// overlay; each result is reported on the main thread in order. The worker outlives its
// store if need be and then stops after the entry it is on.
#include "local/FileHandlerLocal.h"

#include "core/helpers/URLOperations.h"
#include "core/helpers/UniqueFilePath.h"
#include "local/LocalFileOperations.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "store/FileHandlerDelegate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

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

// Makes the folder and its missing parents (inside the trash bracket: as the mobile user).
bool makeFolders(const QByteArray &folder)
{
    QList<QByteArray> missing;
    QByteArray dir = folder;
    for (;;) {
        struct stat st;
        if (::stat(dir.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            break;
        }
        missing.prepend(dir);
        const QByteArray parent = LocalFileOperations::splitPath(dir).first;
        if (parent == dir)
            break;
        dir = parent;
    }
    for (const QByteArray &path : std::as_const(missing)) {
        if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

bool FileHandlerLocal::deleteItemAtPath(const QByteArray &path, bool useTrash, const QString &trashPath)
{
    const QByteArray trash = QFile::encodeName(QDir::cleanPath(trashPath));
    if (path.isEmpty())
        return false;
    if (useTrash && !trash.isEmpty() && !isInsideTrash(path, trash)) {
        // The trash is the mobile user's folder: the move runs as that user, so a link
        // planted in it never makes root move an item somewhere else.
        MobileUserScope asUser;
        if (!asUser.isActive())
            return false;
        // Inside the trash the item keeps the folders it was in.
        QByteArray destination = trash + path;
        if (!makeFolders(LocalFileOperations::splitPath(destination).first))
            return false;
        // An older trashed item of the same name stays; this one gets a free name beside it.
        destination = UniqueFilePath::uniqueFilePathBytes(destination);
        QString error;
        const auto result = LocalFileOperations::moveItem(path, destination, false, {}, &error);
        if (result != LocalFileOperations::Result::Done)
            ZLOG("Could not move %s to the trash: %s", path.constData(), qUtf8Printable(error));
        return result == LocalFileOperations::Result::Done;
    }
    QString error;
    if (!LocalFileOperations::removeItem(path, &error)) {
        ZLOG("Could not delete %s: %s", path.constData(), qUtf8Printable(error));
        return false;
    }
    return true;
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
