// FileHandlerLocal: paste (copy, move, link) on a worker. The worker works from a snapshot
// of the pasteboard and the clash answers taken on the main thread, and posts its texts,
// progress, prompts and reports back without waiting.
#include "local/FileHandlerLocal.h"

#include "core/helpers/URLOperations.h"
#include "core/helpers/UniqueFilePath.h"
#include "local/LocalFileOperations.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "store/FileHandlerDelegate.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace zembo {

// One entry of a paste. Whether it brings its own target matters beyond the path: on a clash such
// an item fails at once, while one with an empty target goes by the overwrite and rename answers.
struct FileHandlerLocal::PasteItem
{
    QUrl source;
    QByteArray target; // empty: the source's name in the target folder
};

// Filled in processQueue and captured by value for the worker, so an answer changed in the store
// later does not reach a paste that is already running.
struct FileHandlerLocal::PasteJob
{
    QList<PasteItem> items;
    QByteArray folder;
    quint32 action = NoAction;
    bool overwriteAll = false;
    bool overwrite = false;
    bool rename = false;
};

namespace {

// A failed stat for whatever reason counts as absent, an unreadable parent folder included.
bool existsFollowingLinks(const QByteArray &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(path.constData(), &st) == 0;
}

// Looks at the entry itself, so a dangling link at the target still counts as a clash; following
// it would report the name as free.
bool existsAsEntry(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// A link to a folder gives false, which keeps links out of the check against putting a folder into
// itself.
bool isRealFolder(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void FileHandlerLocal::cancelFileLoad()
{
    // Only raises the flag. The worker reads it before each item, and the copy and move calls get
    // the same flag through their Control; what is already pasted is not undone here.
    m_pasteCancelled = true;
}

void FileHandlerLocal::processQueue()
{
    // A local target folder wins over the listed one. With neither local the call ends before the
    // queue is touched.
    const QUrl folderURL = targetDirectoryURL().isLocalFile() ? targetDirectoryURL() : directoryURL();
    if (!folderURL.isLocalFile())
        return;
    PasteJob job;
    job.folder = URLOperations::localPathBytes(folderURL);
    job.action = fileAction();
    job.overwriteAll = shouldOverwriteAll();
    job.overwrite = shouldOverwrite();
    job.rename = shouldRename();
    // The queue goes first: the pasteboard is read only when the queue is empty, not when its
    // entries turn out to be unusable.
    if (!fileQueue().isEmpty()) {
        // Entries with their own targets (a rename).
        for (const queueEntry &entry : std::as_const(fileQueue())) {
            if (entry.source.isLocalFile() && entry.target.isLocalFile())
                job.items.append(PasteItem{entry.source, URLOperations::localPathBytes(entry.target)});
        }
        flushQueue();
    } else {
        for (const QUrl &url : pasteURLs()) {
            if (url.isLocalFile())
                job.items.append(PasteItem{url, QByteArray()});
        }
    }
    // Nothing local to paste: the browsers are still refreshed, but no progress display and no
    // worker is started.
    if (job.items.isEmpty()) {
        updateBrowsers();
        return;
    }
    QString title;
    switch (job.action) {
    case CopyAction:
        title = localizedString("Copying Files...");
        break;
    case MoveAction:
        title = localizedString("Moving Files...");
        break;
    case LinkAction:
        title = localizedString("Linking Files...");
        break;
    default:
        break;
    }
    showDeterminateHUDWithTitleAllowsCancel(title, true);
    // Cleared before the worker gets the flag, or a cancel left from an earlier paste would end
    // this one at its first item.
    m_pasteCancelled = false;
    QPointer<FileHandlerLocal> self(this);
    // The lambda holds its own share of the flag for the whole run, so the reference given to
    // runPaste stays valid while it works.
    startWorker([job, self, cancelled = m_pasteCancelled.share()] { runPaste(job, self, *cancelled); });
}

// Handles the items in order and stops at the first failure or unanswered clash, handing the
// sources from that item on back to the store. It runs off the main thread, so it reaches the
// store only through post.
void FileHandlerLocal::runPaste(const PasteJob &job, QPointer<FileHandlerLocal> self,
                                const std::atomic<bool> &cancelled)
{
    // The store is tested when the call runs on the main thread, not when it is posted, because it
    // may be gone by then. Posted functions must capture copies: the run's locals may have ended
    // too.
    auto post = [self](std::function<void(FileHandlerLocal &)> fn) {
        runOnMain([self, fn = std::move(fn)] {
            if (self)
                fn(*self);
        });
    };

    // What a paste into these folders left when its process was killed mid-work goes first.
    QList<QByteArray> folders{job.folder};
    for (const PasteItem &item : job.items) {
        // An item with its own target may lead to a folder other than the job's, so its parent is
        // collected as well, each folder once.
        const QByteArray folder =
            item.target.isEmpty() ? job.folder : LocalFileOperations::splitPath(item.target).first;
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QByteArray &folder : std::as_const(folders))
        if (const int removed = LocalFileOperations::removeLeftWork(folder))
            ZLOG("Removed %d entries left by an ended paste in %s", removed, folder.constData());

    // Sources that exist (a dangling link is left out) and whose name may be written into
    // the target folder. A name that would lead elsewhere ("..", ".", one holding "/" or
    // NUL, an empty one) is refused and reported; the rest of the paste goes on.
    QList<PasteItem> kept;
    for (const PasteItem &item : job.items) {
        const QByteArray name = item.target.isEmpty() ? URLOperations::lastPathComponentBytes(item.source)
                                                      : LocalFileOperations::splitPath(item.target).second;
        if (!isSafeFileName(name)) {
            ZLOG("Paste of %s refused: its name cannot be used for a file",
                 item.source.toEncoded().constData());
            const QString text = QFile::decodeName(name);
            post([text](FileHandlerLocal &store) {
                store.presentErrorAlert(
                    localizedStringWithArgument("The name %@ cannot be used for a file.", text));
            });
            continue;
        }
        // A source that is gone is dropped without a report. It never enters `kept`, so it does
        // not count in the progress total either.
        if (existsFollowingLinks(URLOperations::localPathBytes(item.source)))
            kept.append(item);
    }
    // Includes item i itself: with five kept items and a stop at i = 2, the sources 2, 3 and 4 are
    // returned.
    auto urlsFrom = [&kept](qsizetype i) {
        QList<QUrl> urls;
        for (qsizetype k = i; k < kept.size(); ++k)
            urls.append(kept.at(k).source);
        return urls;
    };

    // Progress: bytes for copies, one unit per item otherwise. The bytes of a copy are
    // summed on a thread of their own while the copy already runs; the fraction is shown
    // once the sum is known.
    const bool byBytes = job.action == CopyAction;
    // One unit per item, to which the sizer adds the bytes. Three files of 1000 bytes together
    // make 1003, so empty files move the progress too.
    std::atomic<uint64_t> total{uint64_t(kept.size())};
    std::atomic<bool> sized{!byBytes};
    std::atomic<bool> stopSizing{false};
    std::thread sizer;
    if (byBytes) {
        QList<QByteArray> roots;
        for (const PasteItem &item : std::as_const(kept))
            roots.append(URLOperations::localPathBytes(item.source));
        // The atomics are captured by reference, which holds only because the guard below joins
        // this thread before they go out of scope.
        sizer = std::thread([roots, &total, &sized, &stopSizing] {
            uint64_t sum = 0;
            for (const QByteArray &root : roots)
                sum += LocalFileOperations::treeSize(root, &stopSizing);
            // The sum is added before `sized` is set, so whoever sees `sized` as true also reads
            // the full total.
            total += sum;
            sized = true;
        });
    }
    // Whichever way the run ends, the sum ends with it.
    const auto joinSizer = qScopeGuard([&] {
        // Raised before the join, so that leaving early does not wait for a large tree to be
        // summed. A thread still joinable at its destruction would end the process.
        stopSizing = true;
        if (sizer.joinable())
            sizer.join();
    });
    uint64_t done = 0;
    QElapsedTimer sincePosted;
    sincePosted.start();
    // `finished`: every item is done, whatever the sum came to.
    auto report = [&](bool finished) {
        // At most one post per 100 ms, and none before the sum is known: until then a copy's total
        // is just the item count, and the first bytes would show as complete.
        if (!finished && (sincePosted.elapsed() < 100 || !sized))
            return;
        sincePosted.restart();
        // Read once, so the test for zero and the division use the same value. The fraction is
        // capped at 1 because a source may grow after it was summed.
        const uint64_t all = total;
        const float progress = finished || !all ? 1.0f : float(std::min(1.0, double(done) / double(all)));
        post([progress](FileHandlerLocal &store) { store.setHUDProgress(progress); });
    };
    LocalFileOperations::Control control;
    control.cancelled = &cancelled;
    control.bytesDone = [&](uint64_t bytes) {
        done += bytes;
        report(false);
    };

    // Working copies of the one-time answers, used up by the first clash. With "overwrite" given
    // and two clashing items, the first is replaced and the second prompts again.
    bool overwrite = job.overwrite;
    bool rename = job.rename;
    auto resetAnswers = [&] {
        // The one-time answers apply to one clash; "Overwrite all" stays.
        post([](FileHandlerLocal &store) {
            store.setOverwrite(false);
            store.setRename(false);
        });
    };
    // The run is over (done or cancelled): "Overwrite all" ends with it.
    auto endAnswers = [&] {
        // Used when the run is done or cancelled, but not on a failure or a clash: there the rest
        // is handed back, and "Overwrite all" must still hold for it.
        resetAnswers();
        post([](FileHandlerLocal &store) { store.setOverwriteAll(false); });
    };
    // Reports only; the caller must return after it. The reason goes to the log, while the store
    // receives the sources not yet pasted.
    auto fail = [&](qsizetype i, const QString &why) {
        if (!why.isEmpty())
            ZLOG("Paste of %s failed: %s", URLOperations::localPathBytes(kept.at(i).source).constData(),
                 qUtf8Printable(why));
        resetAnswers();
        const QList<QUrl> rest = urlsFrom(i);
        post([rest](FileHandlerLocal &store) { store.fileFailedForPaste(rest); });
    };

    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (cancelled) {
            endAnswers();
            post([](FileHandlerLocal &store) { store.updateBrowsers(); });
            return;
        }
        const PasteItem &item = kept.at(i);
        const QByteArray source = URLOperations::localPathBytes(item.source);
        const QByteArray nameBytes = URLOperations::lastPathComponentBytes(item.source);
        const QString name = QFile::decodeName(nameBytes);
        QByteArray target = item.target;
        // For the root folder the prefix is empty, giving "/name" instead of "//name".
        if (target.isEmpty())
            target = (job.folder == "/" ? QByteArray() : job.folder) + '/' + nameBytes;

        bool replace = false;
        if (existsAsEntry(target)) {
            // Comes before the answers are looked at, so a rename never replaces an entry, even
            // with "Overwrite all" set.
            if (!item.target.isEmpty()) {
                fail(i, QStringLiteral("the new name is taken"));
                return;
            }
            if (!job.overwriteAll && !overwrite && !rename) {
                // The reset is posted ahead of the prompt, so that it is queued before any new
                // answer.
                resetAnswers();
                const QList<QUrl> rest = urlsFrom(i);
                post([rest](FileHandlerLocal &store) { store.fileExistsForPaste(rest); });
                return;
            }
            if (job.overwriteAll || overwrite) {
                if (!job.overwriteAll)
                    overwrite = false;
                if (LocalFileOperations::isSameEntry(source, target)) {
                    // Overwriting an entry with itself: nothing to do for a copy or a move;
                    // a link there would replace the only copy.
                    if (job.action == LinkAction) {
                        fail(i, QStringLiteral("a link would replace its own destination"));
                        return;
                    }
                    // Counts what copying the item would have added, its bytes plus its own unit,
                    // so the fraction still adds up.
                    done += byBytes ? LocalFileOperations::treeSize(source) + 1 : 1;
                    report(false);
                    continue;
                }
                // Replacing would remove the folder the source lies in. Example: pasting /a/b/b
                // into /a gives the target /a/b, which holds the source.
                if (LocalFileOperations::isAtOrBelow(source, target)) {
                    fail(i, QStringLiteral("the target holds the source"));
                    return;
                }
                replace = true;
            } else {
                // Used up by this clash. `replace` stays false, since the new name is meant to be
                // free.
                rename = false;
                target = UniqueFilePath::uniqueFilePathBytes(target);
            }
        }
        // Whatever the name became, the entry written stays directly inside its folder.
        const QByteArray targetFolder =
            item.target.isEmpty() ? job.folder : LocalFileOperations::splitPath(item.target).first;
        if (!LocalFileOperations::isDirectlyInside(target, targetFolder)) {
            fail(i, QStringLiteral("the target would leave its folder"));
            return;
        }
        // Copying /a/b into /a/b/c would give /a/b/c/b, whose parent lies below the source, so the
        // copy would feed on itself. A link is exempt, as it takes no content along.
        if ((job.action == CopyAction || job.action == MoveAction) && isRealFolder(source) &&
            LocalFileOperations::isAtOrBelow(LocalFileOperations::splitPath(target).first, source)) {
            fail(i, QStringLiteral("a folder cannot go into itself"));
            return;
        }

        QString error;
        LocalFileOperations::Result result = LocalFileOperations::Result::Done;
        switch (job.action) {
        case CopyAction: {
            const QString text = localizedStringWithArgument("Copying %@...", name);
            post([text](FileHandlerLocal &store) { store.setHUDText(text); });
            result = replace ? LocalFileOperations::copyItemReplacing(source, target, control, &error)
                             : LocalFileOperations::copyItem(source, target, control, &error);
            break;
        }
        case LinkAction: {
            const QString text = localizedStringWithArgument("Linking %@...", name);
            post([text](FileHandlerLocal &store) { store.setHUDText(text); });
            // Links report plain success or failure and get no Control, so a cancel takes effect
            // only before the next item.
            if (!LocalFileOperations::createLink(source, target, replace, &error))
                result = LocalFileOperations::Result::Failed;
            break;
        }
        case MoveAction: {
            const QString text = localizedStringWithArgument("Moving %@...", name);
            post([text](FileHandlerLocal &store) { store.setHUDText(text); });
            result = LocalFileOperations::moveItem(source, target, replace, control, &error);
            break;
        }
        default:
            break;
        }
        if (result == LocalFileOperations::Result::Cancelled) {
            endAnswers();
            post([](FileHandlerLocal &store) { store.updateBrowsers(); });
            return;
        }
        if (result == LocalFileOperations::Result::Failed) {
            fail(i, error);
            return;
        }
        done += 1;
        report(false);
    }
    // Forced, because the last regular report may have been held back by the 100 ms limit or by an
    // unfinished sum.
    report(true);
    endAnswers();

    const quint32 action = job.action;
    QList<QUrl> parents;
    if (action == MoveAction) {
        for (const PasteItem &item : kept) {
            // Several sources from one folder give that folder once.
            const QUrl parent = item.source.adjusted(QUrl::StripTrailingSlash | QUrl::RemoveFilename);
            if (!parents.contains(parent))
                parents.append(parent);
        }
    }
    post([action, parents](FileHandlerLocal &store) {
        if (action == MoveAction && store.delegate())
            store.delegate()->cutPerformedInURLs(parents);
        // After a copy the action and the pasteboard stay, so the same files can be pasted again;
        // otherwise both are cleared.
        if (action != CopyAction) {
            if (store.delegate())
                store.delegate()->updateFileAction(0);
            store.putBackOnPasteboard({});
        }
        store.updateBrowsers();
    });
}

} // namespace zembo
