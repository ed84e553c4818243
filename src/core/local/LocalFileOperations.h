#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace zembo {

class SafeFolder;

// Whole-tree file operations of the local store, written so that nothing is lost on a
// clash, a failure or a cancel:
//   - copies are made under a temporary name beside the target and put in place only when
//     complete; replacing a target moves the old one aside first and removes it last;
//   - a move across file systems copies, checks the copy against the source and only then
//     removes the source;
//   - every entry is reached relative to an opened folder without following a symbolic
//     link that may have been swapped in (`*at` calls with O_NOFOLLOW / AT_SYMLINK_NOFOLLOW).
// Copies keep symbolic links as links, permissions and dates, and owners when run as root.
// Paths are the bytes the system names entries with (URLOperations::localPathBytes), so
// names that are not UTF-8 work like any other. A path whose last component is empty, "."
// or ".." names no entry of its folder and is refused.
// Any thread; nothing here touches Qt objects beyond strings.
class LocalFileOperations
{
public:
    // What a long operation reports and listens to. Both members may be empty.
    struct Control
    {
        const std::atomic<bool> *cancelled = nullptr;
        std::function<void(uint64_t bytes)> bytesDone; // called as data is written
        bool isCancelled() const { return cancelled && cancelled->load(); }
    };

    enum class Result { Done, Failed, Cancelled };

    struct FileId
    {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const FileId &) const = default;
    };

    // The device and inode of the entry itself (links not followed), or of what it leads to.
    static std::optional<FileId> identity(const QByteArray &path, bool followLinks = false);
    // The two paths name the same entry (lstat identity).
    static bool isSameEntry(const QByteArray &a, const QByteArray &b);
    // `inner` is `outer` or lies somewhere below it, judged by the identities of inner's
    // real ancestors (so links and ".." in either path do not fool it).
    static bool isAtOrBelow(const QByteArray &inner, const QByteArray &outer);
    // Bytes of all regular files at and below path (links not followed). A set `stop` ends
    // the walk early (the answer is then short).
    static uint64_t treeSize(const QByteArray &path, const std::atomic<bool> *stop = nullptr);

    // The operations on paths walk each path once (UserPathWalk) and work beneath the folders
    // the walks reached: as root for another account, with that account's ids and rights when
    // it could change either path, else as root.
    //
    // Copies source (a file, link, folder with everything in it, FIFO) to target, which
    // must not exist; the target appears only when the copy is complete.
    static Result copyItem(const QByteArray &source, const QByteArray &target, const Control &control,
                           QString *error = nullptr);
    // Copies source over target: the copy is made beside the target and replaces it only
    // when complete. With target absent it is copyItem.
    static Result copyItemReplacing(const QByteArray &source, const QByteArray &target,
                                    const Control &control, QString *error = nullptr);
    // Moves source to target. With replace an existing target is replaced (removed only
    // once the source is in place); without it an existing target is a failure. Across
    // file systems: copy, verify, then remove the source.
    static Result moveItem(const QByteArray &source, const QByteArray &target, bool replace,
                           const Control &control, QString *error = nullptr);
    // copyItemReplacing / copyItem and moveItem on entries named in open folders: srcName of
    // srcDir to dstName of dstDir (plain names). Nothing above the two folders is looked up
    // again, and a link at either name is the entry itself: a link at the target is replaced
    // by the copy (with replace), never written through.
    static Result copyItemAt(int srcDir, const QByteArray &srcName, int dstDir, const QByteArray &dstName,
                             bool replace, const Control &control, QString *error = nullptr);
    static Result moveItemAt(int srcDir, const QByteArray &srcName, int dstDir, const QByteArray &dstName,
                             bool replace, const Control &control, QString *error = nullptr);
    // A symbolic link at target holding destination; with replace it replaces what is there.
    static bool createLink(const QByteArray &destination, const QByteArray &target, bool replace,
                           QString *error = nullptr);
    // What the symbolic link at path holds, as bytes; empty when it is no link.
    static QByteArray linkDestination(const QByteArray &path);
    // Removes the entry, a folder with everything in it; links are removed, not followed.
    static bool removeItem(const QByteArray &path, QString *error = nullptr);
    // Removes the entry name of the open folder dirFd the same way, never leaving that folder.
    static bool removeItemAt(int dirFd, const QByteArray &name, QString *error = nullptr);

    // The name of path is a usable file name and its folder is folder (the same entry), so
    // an operation on path stays directly inside folder.
    static bool isDirectlyInside(const QByteArray &path, const QByteArray &folder);
    // The folder part and the last component of a path (trailing slashes ignored; "." for
    // a path without "/").
    static std::pair<QByteArray, QByteArray> splitPath(const QByteArray &path);

    // The two trees hold the same names, kinds, link destinations and file sizes.
    static bool treesMatch(const QByteArray &a, const QByteArray &b);

    // A free hidden name in the folder of path, for work in progress.
    static QByteArray temporarySibling(const QByteArray &path);
    // The end every name of work in progress has (".NAME.RANDOM" before it): it names the
    // machine and the process that made it, by the first digits of the machine id, the process
    // id and the time it started (".zwMACHINE-PID-START.part", base 36), so that what a process
    // killed mid-work left can be told from what another program, a process still at work or
    // one on another machine sharing the folder has there.
    static QByteArray workNameSuffix();
    // Removes from folder what processes that have ended left under the names of work in
    // progress this program makes (workNameSuffix) on this machine: copies cut short, and
    // entries moved aside for a replacement. Names of a process that is still running, and any
    // other names (a look-alike ".NAME.part" of another program too), stay. The number of
    // entries removed.
    static int removeLeftWork(const QByteArray &folder);

private:
    // Copies srcName of srcDir to the new name temporary of dstDir; nothing is left there on failure.
    static Result copyToTemporary(const SafeFolder &srcDir, const QByteArray &srcName,
                                  const SafeFolder &dstDir, const QByteArray &temporary,
                                  const Control &control, QString *error);
    static Result copyInto(const QByteArray &source, const QByteArray &target, bool replace,
                           const Control &control, QString *error);
    // The move and the link on the folders their paths' walks reached, with the ids the walks
    // decided.
    static Result moveWalked(const SafeFolder &from, const QByteArray &srcName, const SafeFolder &dir,
                             const QByteArray &name, const QByteArray &source, const QByteArray &target,
                             bool replace, const Control &control, QString *error);
    static bool linkWalked(const QByteArray &destination, const SafeFolder &dir, const QByteArray &name,
                           const QByteArray &target, bool replace, QString *error);
};

} // namespace zembo
