#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace zembo {

// Whole-tree file operations of the local store, written so that nothing is lost on a
// clash, a failure or a cancel:
//   - copies are made under a temporary name beside the target and put in place only when
//     complete; replacing a target moves the old one aside first and removes it last;
//   - a move across file systems copies, checks the copy against the source and only then
//     removes the source;
//   - every entry is reached relative to an opened folder without following a symbolic
//     link that may have been swapped in (`*at` calls with O_NOFOLLOW / AT_SYMLINK_NOFOLLOW).
// Copies keep symbolic links as links, permissions and dates, and owners when run as root.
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
    static std::optional<FileId> identity(const QString &path, bool followLinks = false);
    // The two paths name the same entry (lstat identity).
    static bool isSameEntry(const QString &a, const QString &b);
    // `inner` is `outer` or lies somewhere below it, judged by the identities of inner's
    // real ancestors (so links and ".." in either path do not fool it).
    static bool isAtOrBelow(const QString &inner, const QString &outer);
    // Bytes of all regular files at and below path (links not followed).
    static uint64_t treeSize(const QString &path);

    // Copies source (a file, link, folder with everything in it, FIFO) to target, which
    // must not exist; the target appears only when the copy is complete.
    static Result copyItem(const QString &source, const QString &target, const Control &control,
                           QString *error = nullptr);
    // Copies source over target: the copy is made beside the target and replaces it only
    // when complete. With target absent it is copyItem.
    static Result copyItemReplacing(const QString &source, const QString &target, const Control &control,
                                    QString *error = nullptr);
    // Moves source to target. With replace an existing target is replaced (removed only
    // once the source is in place); without it an existing target is a failure. Across
    // file systems: copy, verify, then remove the source.
    static Result moveItem(const QString &source, const QString &target, bool replace, const Control &control,
                           QString *error = nullptr);
    // A symbolic link at target holding destination; with replace it replaces what is there.
    static bool createLink(const QString &destination, const QString &target, bool replace,
                           QString *error = nullptr);
    // Removes the entry, a folder with everything in it; links are removed, not followed.
    static bool removeItem(const QString &path, QString *error = nullptr);

    // The two trees hold the same names, kinds, link destinations and file sizes.
    static bool treesMatch(const QString &a, const QString &b);

    // A free hidden name in the folder of path, for work in progress.
    static QString temporarySibling(const QString &path);

private:
    // Copies source to the new name temporary (beside target); nothing is left there on failure.
    static Result copyToTemporary(const QString &source, const QString &temporary, const QString &target,
                                  const Control &control, QString *error);
    static Result copyInto(const QString &source, const QString &target, bool replace, const Control &control,
                           QString *error);
};

} // namespace zembo
