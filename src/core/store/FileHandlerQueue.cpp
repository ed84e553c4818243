// The transfer queue of FileHandler: pastes from the pasteboard, folder expansion,
// downloads for viewing, the name-clash and failure prompts and their answers.
#include "store/FileHandler.h"

#include "helpers/URLOperations.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/StringTable.h"
#include "store/FileHandlerDelegate.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

namespace zembo {

namespace {

// Identifies a file by device and inode, not by path, so two paths that reach one file through
// links compare equal.
struct FileId
{
    dev_t device;
    ino_t inode;
    bool operator==(const FileId &) const = default;
};

// Lets QSet find a FileId by both of its parts; it must use the same fields as operator==, or
// equal ids could land in different buckets.
size_t qHash(const FileId &id, size_t seed = 0)
{
    return ::qHash(quint64(id.device), seed) ^ ::qHash(quint64(id.inode), seed);
}

// stat follows symbolic links, so a link gets the id of what it points to. An empty path, a
// missing file or a dangling link gives nullopt.
std::optional<FileId> fileIdOf(const QByteArray &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// A link to a folder counts as a folder, as stat follows it; a path that cannot be read counts as
// not a folder.
bool isDirectory(const QByteArray &path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder as the bytes on disk, "." and ".." left out.
QList<QByteArray> entryNames(const QByteArray &folder)
{
    // Stays empty when the folder cannot be opened, so callers see an unreadable folder as an
    // empty one.
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const char *n = entry->d_name;
        // Compares character by character so that just "." and ".." are dropped; ".a" and "..."
        // are kept as ordinary names.
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
            names.append(QByteArray(n));
    }
    ::closedir(dir);
    return names;
}

// Walks depth first and appends a folder before its contents, so whoever works through the list in
// order meets the parent first. The set `ancestors` holds the ids of the folders between the
// starting folder and the current one.
void expandFolder(const QByteArray &folder, QSet<FileId> &ancestors, QList<QByteArray> &out)
{
    for (const QByteArray &name : entryNames(folder)) {
        const QByteArray child = folder.endsWith('/') ? folder + name : folder + '/' + name;
        const auto id = fileIdOf(child);
        if (!id)
            continue; // a dangling link
        if (!isDirectory(child)) {
            out.append(child);
            continue;
        }
        // Without this check a link to a parent folder would recurse without end. A link to a
        // folder that is not an ancestor is followed.
        if (ancestors.contains(*id)) {
            ZLOG("Not following %s: it leads back into a folder being expanded", child.constData());
            continue;
        }
        out.append(child);
        ancestors.insert(*id);
        expandFolder(child, ancestors, out);
        // Taken out again once the folder is done, so a second link to the same folder elsewhere
        // in the tree is expanded too, not mistaken for a loop.
        ancestors.remove(*id);
    }
}

// The same place on the same server and account: the first path lies at or below the second.
bool isAtOrBelow(const QUrl &inner, const QUrl &outer)
{
    if (inner.scheme() != outer.scheme() || inner.host() != outer.host() || inner.port() != outer.port() ||
        inner.userName() != outer.userName())
        return false;
    QString a = inner.path(), b = outer.path();
    // Both paths end in "/" before they are compared, so that "/ab" is not taken to lie below
    // "/a": "/ab/" does not start with "/a/", while "/a/b/" does.
    if (!a.endsWith(u'/'))
        a.append(u'/');
    if (!b.endsWith(u'/'))
        b.append(u'/');
    return a.startsWith(b);
}

} // namespace

// True if the name can stand as a single path component: a "/" would add a level, ".." would climb
// out of the folder, and a null character would end the path early in C calls.
bool FileHandler::isSafeFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(QChar(0));
}

// The same rule for names kept as bytes, which need not be valid text in any encoding.
bool FileHandler::isSafeFileName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

QString FileHandler::lastPathComponent(const QUrl &url)
{
    // Split the encoded path, so that a name holding "/" (sent as "%2F") stays one name.
    const QString encoded = url.path(QUrl::FullyEncoded);
    // "/a/b%2Fc/" loses its last slash, is cut after the last remaining one to "b%2Fc", and
    // decodes to "b/c". The root path "/" gives an empty name. The view points into `encoded`,
    // which must outlive it.
    QStringView path(encoded);
    if (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(u'/') + 1).toUtf8());
}

QUrl FileHandler::urlByAppendingName(const QUrl &folder, const QString &name)
{
    // A name that is not one plain component gives an invalid URL, so callers have to test
    // isValid() before using the result.
    if (!isSafeFileName(name))
        return QUrl();
    QUrl url = folder;
    QString path = folder.path();
    if (!path.endsWith(u'/'))
        path.append(u'/');
    // Decoded: a "%" in the name is a "%", never the start of an encoded "/".
    url.setPath(path + name, QUrl::DecodedMode);
    return url;
}

// Builds the target for `source` inside `folder`. For a local folder the name is carried over as
// bytes, so one that does not decode to text keeps its exact spelling; for a remote folder it goes
// through the decoded name. Invalid when the name cannot be used.
QUrl FileHandler::urlByAppendingNameOf(const QUrl &folder, const QUrl &source)
{
    if (!folder.isLocalFile())
        return urlByAppendingName(folder, lastPathComponent(source));
    const QByteArray name = URLOperations::lastPathComponentBytes(source);
    const QByteArray path = URLOperations::localPathBytes(folder);
    if (!isSafeFileName(name) || path.isEmpty())
        return QUrl();
    // The root is replaced by an empty path so that the result is "/name" and not "//name".
    return URLOperations::fileURLWithPathBytes((path == "/" ? QByteArray() : path) + '/' + name);
}

QString FileHandler::actionTitle(bool forLocalPaste) const
{
    switch (m_fileAction) {
    case CopyAction:
        return localizedString("Copying Files...");
    case MoveAction:
        return localizedString("Moving Files...");
    // A link has a title just for a paste between local folders; otherwise the title is empty.
    case LinkAction:
        return forLocalPaste ? localizedString("Linking Files...") : QString();
    default:
        return QString();
    }
}

bool FileHandler::isSameFile(const QUrl &a, const QUrl &b) const
{
    // Device and inode decide when both files exist locally, so a different spelling or a link in
    // the path does not hide a match. If either cannot be read, the URLs themselves are compared.
    if (a.isLocalFile() && b.isLocalFile()) {
        const auto ia = fileIdOf(URLOperations::localPathBytes(a));
        const auto ib = fileIdOf(URLOperations::localPathBytes(b));
        if (ia && ib)
            return *ia == *ib;
    }
    return a.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments) ==
           b.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
}

// Returns true, after showing an alert, when the paste must not go on. One offending source
// refuses the whole list. Copy and move are checked because they would carry a folder into its own
// contents; a link does not.
bool FileHandler::refusePasteIntoItself(const QList<QUrl> &sources, const QUrl &targetFolder)
{
    if (m_fileAction != CopyAction && m_fileAction != MoveAction)
        return false;
    for (const QUrl &source : sources) {
        bool inside = false;
        if (source.isLocalFile() && targetFolder.isLocalFile()) {
            const QByteArray from = URLOperations::localPathBytes(URLOperations::canonicalFileURL(source));
            const QByteArray into =
                URLOperations::localPathBytes(URLOperations::canonicalFileURL(targetFolder));
            // The source must be a folder, and the target the folder itself or below it. The added
            // "/" keeps "/a" from matching "/ab"; the root already ends in one.
            inside = !from.isEmpty() && !into.isEmpty() && isDirectory(from) &&
                     (into == from || into.startsWith(from == "/" ? from : from + '/'));
        } else if (!source.isLocalFile()) {
            inside = isAtOrBelow(targetFolder, source);
        }
        if (inside) {
            presentErrorAlert(localizedStringWithArgument(
                "The folder %@ cannot be pasted into itself or into one of its subfolders.",
                lastPathComponent(source)));
            return true;
        }
    }
    return false;
}

// Starts a new paste. The URLs, the action and the pasteboard's write number are saved in members
// because a prompt may interrupt the paste, and the answer then resumes it from them through
// pasteFiles.
void FileHandler::processFilesWithTargetURL(const QUrl &targetURL)
{
    Pasteboard &pasteboard = Pasteboard::general();
    m_pasteURLs = pasteboard.urls();
    m_pasteboardWrite = pasteboard.holdsWrite(pasteboard.writeNumber()) ? pasteboard.writeNumber() : 0;
    m_pasteAction = m_fileAction;
    pasteFiles(targetURL);
}

void FileHandler::putBackOnPasteboard(const QList<QUrl> &urls)
{
    Pasteboard &pasteboard = Pasteboard::general();
    // If something else was put on the pasteboard since this paste took or last wrote its URLs,
    // that newer content is left alone and the number is dropped.
    if (!pasteboard.holdsWrite(m_pasteboardWrite)) {
        m_pasteboardWrite = 0;
        return;
    }
    pasteboard.setURLs(urls, false);
    // Writing gives the pasteboard new content, so its number is read again; otherwise the next
    // put-back would not recognise this paste's own write.
    m_pasteboardWrite = pasteboard.writeNumber();
}

// Runs the paste over m_pasteURLs, both at the start and again after a prompt is answered. It sets
// m_fileAction back from m_pasteAction, so a resumed paste does what the first run was asked to
// do.
void FileHandler::pasteFiles(const QUrl &targetURL)
{
    m_totalFileCount = 0;
    m_targetDirectoryURL = targetURL;
    m_fileAction = m_pasteAction;
    const QList<QUrl> urls = m_pasteURLs;
    if (urls.isEmpty())
        return;
    if (refusePasteIntoItself(urls, targetURL))
        return;

    // The first URL decides for the whole list. This path does not fill m_fileQueue; the other one
    // below queues an entry for each file before processQueue.
    if (urls.first().isLocalFile() && targetURL.isLocalFile()) {
        showIndeterminateHUDWithTitle(actionTitle(true));
        processQueue();
        return;
    }

    // A name that cannot be a file name in the target folder is refused and reported; the
    // other files are pasted.
    QList<QUrl> sources, targets;
    for (const QUrl &url : urls) {
        const QString name = lastPathComponent(url);
        const QUrl target = urlByAppendingNameOf(targetURL, url);
        if (!target.isValid()) {
            ZLOG("Paste of %s refused: its name cannot be used for a file", url.toEncoded().constData());
            presentErrorAlert(localizedStringWithArgument("The name %@ cannot be used for a file.", name));
            continue;
        }
        // The two lists grow together, so the same index gives a source and its target.
        sources.append(url);
        targets.append(target);
    }
    if (sources.isEmpty())
        return;
    showDeterminateHUDWithTitleAllowsCancel(actionTitle(false), true);
    // Entries left from an earlier run are dropped before the new ones go in, or they would be
    // transferred again.
    flushQueue();
    for (qsizetype i = 0; i < sources.size(); ++i)
        queueSourceURLAndTargetURL(sources.at(i), targets.at(i));
    processQueue();
}

void FileHandler::queueSourceURLAndTargetURL(const QUrl &source, const QUrl &target)
{
    // Just a local folder is expanded here; a remote source, file or folder, becomes a single
    // entry.
    const bool localFolder = source.isLocalFile() && isDirectory(URLOperations::localPathBytes(source));
    if (!localFolder) {
        const QString scheme = source.scheme();
        // For these two schemes the cache file is named after the source, for others after the
        // target.
        const bool cacheBySource = scheme == QLatin1String("dropbox") || scheme == QLatin1String("box");
        queueEntry entry;
        entry.source = source;
        entry.cache = QUrl::fromLocalFile(cacheFilePath(cacheBySource ? source : target));
        entry.target = target;
        m_fileQueue.append(entry);
        ++m_totalFileCount;
        return;
    }

    // Names travel as bytes: into the target URL percent-encoded, so FTP gets them as they
    // are and WebDAV as the server stores them.
    const QByteArray folder = URLOperations::localPathBytes(source);
    // The path up to and including the parent's slash. With source "/a/b", base is "/a/", so
    // "/a/b/c" leaves "b/c", and under a target parent "/x/" it becomes "/x/b/c".
    const QByteArray base = folder.left(folder.lastIndexOf('/') + 1);
    // The trailing slash goes first: RemoveFilename on "/x/b/" would find no file name and keep
    // "b" in the parent.
    const QUrl targetParent = target.adjusted(QUrl::StripTrailingSlash).adjusted(QUrl::RemoveFilename);
    QByteArray parentPath = targetParent.path(QUrl::FullyEncoded).toLatin1();
    if (!parentPath.endsWith('/'))
        parentPath.append('/');
    for (const QByteArray &path : filesAtPathBytes(folder)) {
        if (!path.startsWith(base))
            continue;
        QUrl entryTarget = targetParent;
        // Slashes stay unencoded as separators, while a "%" in a name becomes "%25", so tolerant
        // parsing cannot read it as an escape.
        entryTarget.setPath(QString::fromLatin1(parentPath + path.mid(base.size()).toPercentEncoding("/")),
                            QUrl::TolerantMode);
        queueEntry entry;
        entry.source = URLOperations::fileURLWithPathBytes(path);
        entry.target = entryTarget;
        entry.cache = QUrl::fromLocalFile(cacheFilePath(entryTarget));
        m_fileQueue.append(entry);
        ++m_totalFileCount;
    }
}

// Text version of filesAtPathBytes; the queue uses the byte version because a name may not survive
// decoding and encoding.
QStringList FileHandler::filesAtPath(const QString &path) const
{
    QStringList out;
    for (const QByteArray &bytes : filesAtPathBytes(QFile::encodeName(path)))
        out.append(QFile::decodeName(bytes));
    return out;
}

QList<QByteArray> FileHandler::filesAtPathBytes(const QByteArray &path) const
{
    // The path itself comes first, and is the whole result for a plain file or a path that does
    // not exist.
    QList<QByteArray> out{path};
    const auto id = fileIdOf(path);
    if (!id || !isDirectory(path))
        return out;
    // Starts with the id of the top folder, so a link back to it is caught as well.
    QSet<FileId> ancestors{*id};
    expandFolder(path, ancestors, out);
    return out;
}

void FileHandler::flushQueue()
{
    m_fileQueue.clear();
    m_deleteQueue.clear();
}

void FileHandler::viewURLIntoPath(const QUrl &url, const QString &path)
{
    m_totalFileCount = 0;
    showDeterminateHUDWithTitleAllowsCancel(localizedString("Downloading..."), true);
    // The mode and the count are in place before the load is started.
    m_downloadMode = ViewByMimeType;
    m_totalFileCount = 1;
    loadURLIntoPath(url, path);
}

void FileHandler::viewURLIntoPathWithViewer(const QUrl &url, const QString &path, const viewerInfo &viewer)
{
    m_totalFileCount = 0;
    showDeterminateHUDWithTitleAllowsCancel(localizedString("Downloading..."), true);
    m_downloadMode = ViewWithViewer;
    m_viewerToUse = viewer;
    m_totalFileCount = 1;
    loadURLIntoPath(url, path);
}

void FileHandler::loadURLIntoPath(const QUrl &url, const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    // The folders made here belong to the mobile user, like the cache they are in: made as
    // that user.
    if (!QFileInfo(parent).isDir() && !MobileUserScope::makeFolders(parent))
        ZLOG("Could not create cache folder %s", qUtf8Printable(parent));
    loadFileIntoPath(url.path(), path);
}

void FileHandler::fileExistsForPaste(const QList<QUrl> &urls)
{
    hideHUD();
    if (urls.isEmpty())
        return;
    // The clashing file stays first in the list, so the answer to the prompt applies to it when
    // pasteFiles runs again.
    m_pasteURLs = urls;
    putBackOnPasteboard(urls);
    const QUrl &clashing = urls.first();
    const QString name = lastPathComponent(clashing);
    const QUrl target = urlByAppendingName(m_targetDirectoryURL, name);
    // True when a file is pasted into the folder it is already in. Overwriting would then replace
    // the file with itself, so the prompt leaves those buttons out.
    const bool ontoItself = target.isValid() && isSameFile(clashing, target);

    presentNameClashAlert(PasteExistsTag, name, !ontoItself);
}

void FileHandler::presentNameClashAlert(int tag, const QString &fileName, bool offerOverwrite)
{
    hideHUD();
    AlertRequest alert;
    alert.tag = tag;
    alert.message = localizedStringWithArgument(
        "The file %@ exists already in current directory. Do you want to rename or overwrite it?", fileName);
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Rename");
    // The overwrite buttons come last so that Rename has index 1 with or without them;
    // setClashAnswer relies on this order, with Cancel as 0.
    if (offerOverwrite)
        alert.otherButtonTitles << localizedString("Overwrite") << localizedString("Overwrite all");
    presentAlert(alert);
}

void FileHandler::fileFailedForPaste(const QList<QUrl> &urls)
{
    hideHUD();
    if (urls.isEmpty())
        return;
    // Unlike a name clash, a failure drops the first file: if a fails out of a, b, c, Continue
    // goes on with b and c.
    m_pasteURLs = urls.mid(1);
    putBackOnPasteboard(m_pasteURLs);
    const QString name = lastPathComponent(urls.first());
    AlertRequest alert;
    alert.tag = PasteFailedTag;
    alert.title = localizedString("File Exists");
    switch (m_fileAction) {
    case CopyAction:
        alert.message = localizedStringWithArgument("The file %@ could not be copied.", name);
        break;
    case LinkAction:
        alert.message = localizedStringWithArgument("A symbolic link to file %@ could not be created.", name);
        break;
    case MoveAction:
        alert.message = localizedStringWithArgument("The file %@ could not be moved.", name);
        break;
    default:
        alert.message = QStringLiteral("");
        break;
    }
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Continue");
    presentAlert(alert);
}

void FileHandler::alertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex)
{
    const int tag = alert.tag;
    // The range test needs the transfer tags to lie between these two; answers with other tags go
    // to the general handler.
    if (tag < PasteExistsTag || tag > UploadExistsTag) {
        handlerAlertViewClickedButtonAtIndex(alert, buttonIndex);
        return;
    }
    // Index 0 is Cancel in each of these prompts.
    if (buttonIndex == 0) {
        cancelTransferFromPrompt();
        return;
    }
    switch (tag) {
    case PasteExistsTag:
        answerPasteExists(buttonIndex);
        break;
    case PasteFailedTag:
        answerPasteFailed(buttonIndex);
        break;
    case DownloadExistsTag:
        answerDownloadExists(buttonIndex);
        break;
    case UploadExistsTag:
        answerUploadExists(buttonIndex);
        break;
    }
}

void FileHandler::cancelTransferFromPrompt()
{
    // The write-back of an edited cache copy (its own cache file as source) came from no
    // paste: the pasteboard stays as it is.
    const bool writeBack = !m_fileQueue.isEmpty() &&
                           m_fileQueue.first().source == m_fileQueue.first().cache &&
                           m_fileQueue.first().source.isLocalFile();
    flushQueue();
    if (writeBack) {
        if (m_delegate)
            m_delegate->deselectAllAndUpdateBrowser();
        return;
    }
    m_pasteURLs.clear();
    // The cancelled files leave the pasteboard too, unless it holds something newer by now.
    putBackOnPasteboard({});
    if (m_delegate)
        m_delegate->deselectAllAndUpdateBrowser();
}

namespace {

// Sets the answer of a name-clash button; false for an index no button has.
bool setClashAnswer(int buttonIndex, bool &rename, bool &overwrite, bool &overwriteAll)
{
    // Sets one flag and leaves the other two as they are; the indexes follow the button order of
    // presentNameClashAlert.
    switch (buttonIndex) {
    case 1:
        rename = true;
        return true;
    case 2:
        overwrite = true;
        return true;
    case 3:
        overwriteAll = true;
        return true;
    default:
        return false;
    }
}

} // namespace

void FileHandler::answerPasteExists(int buttonIndex)
{
    if (!setClashAnswer(buttonIndex, m_rename, m_overwrite, m_overwriteAll))
        return;
    showHUD();
    // The paste is queued afresh from m_pasteURLs, so what the interrupted run left behind must go
    // first.
    flushQueue();
    pasteFiles(m_targetDirectoryURL);
}

void FileHandler::answerPasteFailed(int buttonIndex)
{
    if (buttonIndex != 1)
        return;
    // The list no longer holds the failed file; when that was the last one, nothing is left to
    // paste.
    if (!m_pasteURLs.isEmpty()) {
        showHUD();
        flushQueue();
        pasteFiles(m_targetDirectoryURL);
    } else {
        flushQueue();
    }
}

void FileHandler::answerDownloadExists(int buttonIndex)
{
    if (!setClashAnswer(buttonIndex, m_rename, m_overwrite, m_overwriteAll))
        return;
    showHUD();
    // Goes on with the file already downloaded; the queue is not flushed or rebuilt.
    processDownloadedFile();
}

void FileHandler::answerUploadExists(int buttonIndex)
{
    if (!setClashAnswer(buttonIndex, m_rename, m_overwrite, m_overwriteAll))
        return;
    if (buttonIndex == 1 && !m_fileQueue.isEmpty()) {
        // Rename gives the waiting entry a new target before the queue resumes; the other answers
        // keep the target and rely on the flags.
        m_fileQueue.first().target = URLOperations::nextUniqueURL(m_fileQueue.first().target);
    }
    showHUD();
    processQueue();
}

void FileHandler::hudGotCancelled(QPProgressHUD *)
{
    // The queue is emptied before the load is cancelled, so no further entry is there to be
    // started. The pasteboard is left alone, unlike with Cancel in a prompt.
    flushQueue();
    cancelFileLoad();
    hideHUD();
    if (m_delegate)
        m_delegate->deselectAll();
}

} // namespace zembo
