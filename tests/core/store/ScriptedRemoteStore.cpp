/*
 * Works through the transfer queue one entry at a time. processQueue takes the first entry and
 * uploads it, copies it inside the server or starts a download; finishEntry drops it and calls
 * processQueue again until the queue is empty. A failure or an unanswered clash returns with the
 * entry still first, so it can be tried again once the prompt is answered. A download passes
 * through a cache file: finishDownload writes it and, for a queue, processDownloadedFile copies it
 * to the local target.
 */
#include "ScriptedRemoteStore.h"

#include "helpers/URLOperations.h"
#include "store/FileHandlerDelegate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zembo::test {

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Server paths are keys of `files` and `folders`, so "/up/pics/" has to become "/up/pics" to be
// found again. A lone "/" is kept.
QString withoutSlash(QString path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

ScriptedRemoteStore::ScriptedRemoteStore(const QUrl &url, const QString &cacheRoot)
    : FileHandler(url), m_cacheRoot(cacheRoot)
{}

QString ScriptedRemoteStore::cacheFilePath(const QUrl &url) const
{
    return m_cacheRoot + "/" + url.host() + url.path();
}

QList<QUrl> ScriptedRemoteStore::queuedSources() const
{
    QList<QUrl> sources;
    for (const queueEntry &entry : fileQueue())
        sources << entry.source;
    return sources;
}

// True when the transfer may go on; a clash without an answer asks and answers false.
bool ScriptedRemoteStore::settleClash(bool exists)
{
    if (!exists || shouldOverwriteAll())
        return true;
    // A single overwrite is used up by this entry, so the next clash asks again; "overwrite all"
    // stays set for the rest.
    if (shouldOverwrite()) {
        setOverwrite(false);
        return true;
    }
    if (shouldRename())
        return true; // the caller picks the free name and resets the flag
    return false;
}

// Steps at least once, because the given path is already taken: /up/a.txt gives /up/a (1).txt if
// neither a file nor a folder has that name.
QString ScriptedRemoteStore::freeServerPath(const QUrl &url) const
{
    QUrl candidate = url;
    do
        candidate = URLOperations::nextUniqueURL(candidate);
    while (files.contains(candidate.path()) || folders.contains(candidate.path()));
    return candidate.path();
}

// The entry must go before the queue is processed again, or the same transfer would be repeated
// without end.
void ScriptedRemoteStore::finishEntry()
{
    fileQueue().removeFirst();
    processQueue();
}

void ScriptedRemoteStore::processQueue()
{
    if (fileQueue().isEmpty()) {
        updateBrowsers();
        return;
    }
    const queueEntry entry = fileQueue().first();
    const QString targetPath = withoutSlash(entry.target.path());

    // Tested before any clash check or write, so a failing entry leaves the server and the log as
    // they were.
    if (failingPaths.contains(withoutSlash(entry.source.path()))) {
        fileFailedForPaste(queuedSources());
        return;
    }
    if (entry.source.isLocalFile()) { // upload
        const QString localPath = entry.source.toLocalFile();
        if (QFileInfo(localPath).isDir()) {
            folders.insert(targetPath);
            log << "mkdir " + targetPath;
            finishEntry();
            return;
        }
        QString writePath = targetPath;
        if (uploadClashTag == UploadExistsTag && shouldRename()) {
            // The answer has already moved the target to its next free name.
            setRename(false);
            if (files.contains(targetPath)) {
                presentNameClashAlert(UploadExistsTag, lastPathComponent(entry.target));
                return;
            }
        } else if (!settleClash(files.contains(targetPath))) {
            if (uploadClashTag == UploadExistsTag)
                presentNameClashAlert(UploadExistsTag, lastPathComponent(entry.target));
            else
                fileExistsForPaste(queuedSources());
            return;
        }
        // Under tag 5 the rename flag is already cleared at this point, so a free name is picked
        // here just for the other clash tag.
        if (files.contains(targetPath) && shouldRename() && !shouldOverwriteAll()) {
            setRename(false);
            writePath = freeServerPath(entry.target);
        }
        files[writePath] = readFile(localPath);
        log << "upload " + writePath;
        finishEntry();
        return;
    }
    if (entry.target.scheme() == directoryURL().scheme()) { // inside the server
        const QString sourcePath = withoutSlash(entry.source.path());
        QString writePath = targetPath;
        // Looked up before the write below, which would make the target exist in any case.
        const bool exists = files.contains(targetPath);
        if (!settleClash(exists)) {
            fileExistsForPaste(queuedSources());
            return;
        }
        if (exists && shouldRename() && !shouldOverwriteAll()) {
            setRename(false);
            writePath = freeServerPath(entry.target);
        }
        files[writePath] = files.value(sourcePath);
        // A move onto its own path must keep the file, since source and target are then the same
        // key.
        if (fileAction() == MoveAction && writePath != sourcePath)
            files.remove(sourcePath);
        log << "copy " + sourcePath + " " + writePath;
        finishEntry();
        return;
    }
    // Set before loading, because without holdDownloads the download finishes inside
    // loadFileIntoPath, and finishDownload reads this mode.
    setDownloadMode(ContinueQueue); // a download into a local folder
    loadURLIntoPath(entry.source, entry.cache.toLocalFile());
}

void ScriptedRemoteStore::loadFileIntoPath(const QString &remotePath, const QString &localPath)
{
    log << "download " + remotePath;
    m_pendingRemote = remotePath;
    m_pendingLocal = localPath;
    if (!holdDownloads)
        finishDownload();
}

void ScriptedRemoteStore::finishDownload()
{
    if (m_pendingRemote.isEmpty())
        return;
    // The pending paths are copied and cleared first: continuing the queue may start the next
    // download, which sets them anew, and clearing them afterwards would lose it.
    const QString remote = m_pendingRemote, local = m_pendingLocal;
    m_pendingRemote.clear();
    m_pendingLocal.clear();
    writeFile(local, files.value(remote));
    FileHandlerDelegate *d = delegate();
    switch (downloadMode()) {
    // Both viewing modes end the overlay here, while a continued queue leaves it up for its next
    // entry.
    case ViewByMimeType:
        hideHUD();
        if (d)
            d->viewFileAtURLWithMimeType(QUrl::fromLocalFile(local), QStringLiteral("text/plain"));
        break;
    case ViewWithViewer:
        hideHUD();
        if (d)
            d->viewFileAtURLWithViewer(QUrl::fromLocalFile(local), viewerToUse());
        break;
    case ContinueQueue:
        processDownloadedFile();
        break;
    default:
        break;
    }
}

// Places the cached copy of the first entry. On an unanswered clash, the entry and its cache file
// stay, so a later call can place it without another download.
void ScriptedRemoteStore::processDownloadedFile()
{
    if (fileQueue().isEmpty())
        return;
    const queueEntry entry = fileQueue().first();
    QString target = entry.target.toLocalFile();
    const bool exists = QFileInfo::exists(target);
    if (!settleClash(exists)) {
        presentNameClashAlert(DownloadExistsTag, lastPathComponent(entry.target));
        return;
    }
    if (exists && shouldRename() && !shouldOverwriteAll()) {
        setRename(false);
        QUrl candidate = entry.target;
        do
            candidate = URLOperations::nextUniqueURL(candidate);
        while (QFileInfo::exists(candidate.toLocalFile()));
        target = candidate.toLocalFile();
    } else if (exists) {
        // QFile::copy does not replace an existing file, so an overwritten target has to be
        // removed first.
        QFile::remove(target);
    }
    QFile::copy(entry.cache.toLocalFile(), target);
    if (fileAction() == MoveAction)
        files.remove(withoutSlash(entry.source.path()));
    log << "place " + target;
    finishEntry();
}

// With the pending path cleared, a later finishDownload returns at once and writes nothing.
void ScriptedRemoteStore::cancelFileLoad()
{
    log << "cancel";
    m_pendingRemote.clear();
    m_pendingLocal.clear();
}

} // namespace zembo::test
