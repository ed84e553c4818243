#include "local/LocalFileOperations.h"

#include "local/FolderSizeWalk.h"

#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/UserPathWalk.h"
#include "store/FileHandler.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zembo {

namespace {

// An owned file descriptor.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// An owned directory stream.
class DirStream
{
public:
    // Takes a duplicate of fd, so the caller keeps its own descriptor.
    explicit DirStream(int fd)
    {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) {
            m_dir = ::fdopendir(copy);
            if (!m_dir)
                ::close(copy);
        }
    }
    DirStream(const DirStream &) = delete;
    DirStream &operator=(const DirStream &) = delete;
    ~DirStream()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    bool valid() const { return m_dir != nullptr; }
    // The next name other than "." and ".."; nullptr at the end. `type` gets the kind the
    // folder tells (DT_REG, DT_DIR, ...; DT_UNKNOWN where the file system does not say).
    const char *next(unsigned char *type = nullptr)
    {
        while (dirent *entry = ::readdir(m_dir)) {
            const char *n = entry->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            if (type)
                *type = entry->d_type;
            return n;
        }
        return nullptr;
    }

private:
    DIR *m_dir = nullptr;
};

void setError(QString *error, const QString &what, int code)
{
    if (error && error->isEmpty())
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

void setError(QString *error, const QByteArray &what, int code)
{
    if (error && error->isEmpty())
        setError(error, QFile::decodeName(what), code);
}

// A name straight from the folder: turned into text only when there is an error to tell.
void setError(QString *error, const char *what, int code)
{
    if (error && error->isEmpty())
        setError(error, QFile::decodeName(QByteArray::fromRawData(what, qsizetype(std::strlen(what)))), code);
}

// Walks path once (UserPathWalk: as root for another account from "/" without following that
// account's links) to the folder that holds it; the last component is reached beneath that
// folder only. A last component that names no entry of the folder ("", ".", "..") is refused.
// A walk that fails sets *error.
UserPathWalk walkTo(const QByteArray &path, QString *error)
{
    UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(path));
    if (!walk.isValid())
        setError(error, path, walk.error());
    return walk;
}

// Runs work with the mobile user's ids when that user could change any of the walked paths
// (the whole operation then is the user's own, with the user's rights), else with the
// process's. A failed switch fails the operation (EPERM).
template <typename Work>
auto runForWalks(std::initializer_list<const UserPathWalk *> walks, Work work, decltype(work()) failed)
{
    bool user = false;
    for (const UserPathWalk *walk : walks)
        user = user || walk->userControls();
    std::optional<MobileUserScope> asUser;
    if (user) {
        asUser.emplace();
        if (!asUser->isActive()) {
            errno = EPERM;
            return failed;
        }
    }
    return work();
}

Fd openDirectoryAt(int dirFd, const char *name)
{
    return Fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

// Permissions, owner (root only) and dates of a copied entry, set through its descriptor.
// An owner or mode the new entry already has is not set again: each change is a journal
// transaction of its own, and most copies made by their owner need only the dates.
void copyMetadata(int fd, const struct stat &st)
{
    struct stat made;
    const bool known = ::fstat(fd, &made) == 0;
    if (runsAsRoot() && !(known && made.st_uid == st.st_uid && made.st_gid == st.st_gid))
        (void)::fchown(fd, st.st_uid, st.st_gid);
    // A change of owner may have cleared set-user-ID and set-group-ID bits, so the mode is
    // skipped only when it already holds no such bit.
    if (!(known && (made.st_mode & 07777) == (st.st_mode & 07777) && !(st.st_mode & 06000)))
        (void)::fchmod(fd, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(fd, times);
}

using Result = LocalFileOperations::Result;
using Control = LocalFileOperations::Control;

// Regular file contents: in-kernel copy where the file systems allow it, else read/write.
// `size` is the size the source had when opened: once that much is copied the copy ends
// without asking for more (a file with no size, as many in /proc, is read to its end).
Result copyContents(int in, int out, uint64_t size, const Control &control, QString *error, const char *name)
{
    constexpr size_t chunk = size_t(32) << 20;
    bool kernelCopy = true;
    uint64_t done = 0;
    std::vector<char> buffer;
    while (size == 0 || done < size) {
        if (control.isCancelled())
            return Result::Cancelled;
        ssize_t n;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                 errno == EPERM) &&
                done == 0) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(size_t(1) << 20);
            n = ::read(in, buffer.data(), buffer.size());
            if (n > 0) {
                ssize_t written = 0;
                while (written < n) {
                    const ssize_t w = ::write(out, buffer.data() + written, size_t(n - written));
                    if (w < 0) {
                        if (errno == EINTR)
                            continue;
                        setError(error, name, errno);
                        return Result::Failed;
                    }
                    written += w;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setError(error, name, errno);
            return Result::Failed;
        }
        if (n == 0)
            break;
        done += uint64_t(n);
        if (control.bytesDone)
            control.bytesDone(uint64_t(n));
    }
    // A cancel that came with the last piece still counts.
    return control.isCancelled() ? Result::Cancelled : Result::Done;
}

// A file with holes (fewer blocks than its length fills): only its data extents are
// copied, each where it lies, and the holes between them stay holes in the copy, whose
// length is set at the end. kNotSparse when the file system cannot tell where the data is
// (the caller then copies the whole length). Holes count as done in the progress.
constexpr Result kNotSparse = Result(-1);

Result copySparseContents(int in, int out, uint64_t size, const Control &control, QString *error,
                          const char *name)
{
    constexpr uint64_t chunk = uint64_t(32) << 20;
    bool kernelCopy = true;
    std::vector<char> buffer;
    uint64_t at = 0; // everything before is copied or a hole
    while (at < size) {
        if (control.isCancelled())
            return Result::Cancelled;
        off_t data = ::lseek(in, off_t(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) // only a hole up to the end (or the file got shorter)
                data = off_t(size);
            else if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP))
                return kNotSparse;
            else {
                setError(error, name, errno);
                return Result::Failed;
            }
        }
        if (uint64_t(data) > size)
            data = off_t(size);
        off_t hole = uint64_t(data) < size ? ::lseek(in, data, SEEK_HOLE) : data;
        if (hole < 0) {
            setError(error, name, errno);
            return Result::Failed;
        }
        if (uint64_t(hole) > size)
            hole = off_t(size);
        if (control.bytesDone && uint64_t(data) > at)
            control.bytesDone(uint64_t(data) - at);
        off_t inAt = data;
        off_t outAt = data;
        while (inAt < hole) {
            if (control.isCancelled())
                return Result::Cancelled;
            const size_t want = size_t(std::min<uint64_t>(chunk, uint64_t(hole - inAt)));
            ssize_t n;
            if (kernelCopy) {
                n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                              errno == EPERM)) {
                    kernelCopy = false;
                    continue;
                }
            } else {
                if (buffer.empty())
                    buffer.resize(size_t(1) << 20);
                n = ::pread(in, buffer.data(), std::min(want, buffer.size()), inAt);
                for (ssize_t written = 0; n > 0 && written < n;) {
                    const ssize_t w =
                        ::pwrite(out, buffer.data() + written, size_t(n - written), outAt + written);
                    if (w < 0) {
                        if (errno == EINTR)
                            continue;
                        setError(error, name, errno);
                        return Result::Failed;
                    }
                    written += w;
                }
                if (n > 0) {
                    inAt += n;
                    outAt += n;
                }
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                setError(error, name, errno);
                return Result::Failed;
            }
            if (n == 0) // the file got shorter
                break;
            if (control.bytesDone)
                control.bytesDone(uint64_t(n));
        }
        at = uint64_t(std::max(hole, inAt));
    }
    if (::ftruncate(out, off_t(size)) != 0) {
        setError(error, name, errno);
        return Result::Failed;
    }
    return control.isCancelled() ? Result::Cancelled : Result::Done;
}

class TreeCopy;
struct CopiedFolder;

// `sheltered`: the entry is made inside a folder this copy created and has not finished,
// which only its maker can enter (0700), so a file there may be created with its final
// permission bits at once. `type` is what the source folder said the entry is. `tree` is
// the copy of the folder tree the entry belongs to, `parent` the folder it goes into there;
// none for the first entry of a copy.
Result copyEntry(int srcDir, const char *srcName, unsigned char type, int dstDir, const char *dstName,
                 bool sheltered, const Control &control, QString *error, TreeCopy *tree = nullptr,
                 const std::shared_ptr<CopiedFolder> &parent = {});

// A folder of a tree copy: the source and the copy stay open while entries are made in it,
// and the copy gets the source's permissions, owner and dates once everything below it is
// done (each entry made changes its dates, and its mode may forbid writing).
struct CopiedFolder
{
    std::shared_ptr<CopiedFolder> parent;
    std::string path; // of the copy, below the copied tree's top ("" for the top, else ending in "/")
    Fd src;
    Fd dst;
    struct stat st;
    // Its own listing, and each folder below it not done yet.
    std::atomic<int> unfinished{1};
};

// A folder tree copied by up to four threads. A thread takes a folder, makes its files,
// links and special entries itself and leaves the folders in it to whichever thread is free,
// the last one left first: the folders held open are then about those on the paths being
// copied, however wide the tree. The file system makes the entries of one folder one at a
// time but fills different folders at once. The first failure or a cancel stops the rest.
class TreeCopy
{
public:
    explicit TreeCopy(const Control &control);
    ~TreeCopy() { joinHelpers(); }
    TreeCopy(const TreeCopy &) = delete;
    TreeCopy &operator=(const TreeCopy &) = delete;

    // The whole copy of the open folder `src`, on this thread and the helpers it needs.
    Result copy(Fd src, const struct stat &st, const char *srcName, int dstDir, const char *dstName,
                QString *error);
    // The folder made and its entries copied on this thread, its folders left to any thread.
    Result copyFolder(const std::shared_ptr<CopiedFolder> &parent, Fd src, const struct stat &st,
                      const char *srcName, int dstDir, const char *dstName, QString *error);

    // Entries with more than one name: the first name of an entry met in the tree is copied,
    // every further name becomes a hard link to that copy, as in the source.
    // claimName() answers true for the first name (the caller copies it and then calls
    // nameMade()); for a further name it waits until the first is made and answers false with
    // the copy's path below the top in *first (empty when that copy failed).
    bool claimName(const struct stat &st, const std::shared_ptr<CopiedFolder> &parent, const char *dstName,
                   std::string *first);
    void nameMade(const struct stat &st, bool made);
    int topFolder() const { return m_top.get(); }

private:
    struct Waiting
    {
        std::shared_ptr<CopiedFolder> parent;
        std::string name;
    };
    static constexpr int kThreads = 4;

    void defer(const std::shared_ptr<CopiedFolder> &parent, const char *name);
    // One part of the folder is done; a folder all done gets its status.
    void finish(std::shared_ptr<CopiedFolder> folder);
    // Takes folders until none is left and no thread is copying one.
    void work();
    bool stopped() const { return m_result.load() != Result::Done || m_control.isCancelled(); }
    void stop(Result why, const QString &error);
    void joinHelpers();

    const Control &m_outer;
    Control m_control;
    std::mutex m_progress;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Waiting> m_waiting;
    std::vector<std::thread> m_helpers;
    int m_busy = 0;
    int m_idle = 0;
    std::atomic<Result> m_result{Result::Done};
    QString m_error;

    struct Named
    {
        std::string path;
        int state = 0; // 0 being made, 1 made, -1 failed
    };
    Fd m_top; // the copied tree's top folder
    std::mutex m_namesMutex;
    std::condition_variable m_nameMade;
    std::map<std::pair<dev_t, ino_t>, Named> m_names;
};

TreeCopy::TreeCopy(const Control &control) : m_outer(control)
{
    m_control.cancelled = control.cancelled;
    if (control.bytesDone)
        m_control.bytesDone = [this](uint64_t bytes) {
            const std::lock_guard lock(m_progress);
            m_outer.bytesDone(bytes);
        };
}

Result TreeCopy::copy(Fd src, const struct stat &st, const char *srcName, int dstDir, const char *dstName,
                      QString *error)
{
    {
        const std::lock_guard lock(m_mutex);
        ++m_busy;
    }
    QString failure;
    const Result r = copyFolder(nullptr, std::move(src), st, srcName, dstDir, dstName, &failure);
    if (r != Result::Done)
        stop(r, failure);
    {
        const std::lock_guard lock(m_mutex);
        --m_busy;
    }
    work();
    joinHelpers();
    if (m_result != Result::Done && error && error->isEmpty())
        *error = m_error;
    return m_result;
}

Result TreeCopy::copyFolder(const std::shared_ptr<CopiedFolder> &parent, Fd src, const struct stat &st,
                            const char *srcName, int dstDir, const char *dstName, QString *error)
{
    if (::mkdirat(dstDir, dstName, 0700) != 0) {
        setError(error, srcName, errno);
        return Result::Failed;
    }
    auto folder = std::make_shared<CopiedFolder>();
    folder->dst = openDirectoryAt(dstDir, dstName);
    if (!folder->dst.valid()) {
        setError(error, srcName, errno);
        return Result::Failed;
    }
    if (parent) {
        folder->path = parent->path + dstName + '/';
    } else {
        m_top = Fd(::fcntl(folder->dst.get(), F_DUPFD_CLOEXEC, 0));
    }
    DirStream entries(src.get());
    if (!entries.valid()) {
        setError(error, srcName, errno);
        return Result::Failed;
    }
    folder->src = std::move(src);
    folder->st = st;
    folder->parent = parent;
    if (parent)
        ++parent->unfinished;
    Result r = Result::Done;
    unsigned char type = DT_UNKNOWN;
    while (const char *child = entries.next(&type)) {
        if (stopped()) {
            r = Result::Cancelled;
            break;
        }
        if (type == DT_DIR) {
            defer(folder, child);
            continue;
        }
        r = copyEntry(folder->src.get(), child, type, folder->dst.get(), child, true, m_control, error, this,
                      folder);
        if (r != Result::Done)
            break;
    }
    finish(std::move(folder));
    return r;
}

bool TreeCopy::claimName(const struct stat &st, const std::shared_ptr<CopiedFolder> &parent,
                         const char *dstName, std::string *first)
{
    std::unique_lock lock(m_namesMutex);
    const auto emplaced = m_names.try_emplace({st.st_dev, st.st_ino});
    const auto it = emplaced.first;
    if (emplaced.second) {
        it->second.path = parent->path + dstName;
        return true;
    }
    m_nameMade.wait(lock, [&] { return it->second.state != 0; });
    *first = it->second.state > 0 ? it->second.path : std::string();
    return false;
}

void TreeCopy::nameMade(const struct stat &st, bool made)
{
    {
        const std::lock_guard lock(m_namesMutex);
        m_names[{st.st_dev, st.st_ino}].state = made ? 1 : -1;
    }
    m_nameMade.notify_all();
}

void TreeCopy::defer(const std::shared_ptr<CopiedFolder> &parent, const char *name)
{
    ++parent->unfinished;
    const std::lock_guard lock(m_mutex);
    m_waiting.push_back({parent, name});
    if (m_idle > 0) {
        m_changed.notify_one();
        return;
    }
    if (int(m_helpers.size()) < kThreads - 1) {
        try {
            m_helpers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // No thread to be had: the threads there are take the folder.
        }
    }
}

void TreeCopy::finish(std::shared_ptr<CopiedFolder> folder)
{
    while (folder && --folder->unfinished == 0) {
        if (!stopped())
            copyMetadata(folder->dst.get(), folder->st);
        folder->src.reset();
        folder->dst.reset();
        std::shared_ptr<CopiedFolder> parent = std::move(folder->parent);
        folder = std::move(parent);
    }
}

void TreeCopy::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_waiting.empty()) {
            if (m_busy == 0) {
                m_changed.notify_all();
                return;
            }
            ++m_idle;
            m_changed.wait(lock);
            --m_idle;
            continue;
        }
        Waiting next = std::move(m_waiting.back());
        m_waiting.pop_back();
        ++m_busy;
        lock.unlock();
        if (!stopped()) {
            QString failure;
            const Result r =
                copyEntry(next.parent->src.get(), next.name.c_str(), DT_DIR, next.parent->dst.get(),
                          next.name.c_str(), true, m_control, &failure, this, next.parent);
            if (r != Result::Done)
                stop(r, failure);
        }
        finish(std::move(next.parent));
        lock.lock();
        --m_busy;
    }
}

void TreeCopy::stop(Result why, const QString &error)
{
    const std::lock_guard lock(m_mutex);
    if (m_result.load() != Result::Done)
        return;
    m_error = error;
    m_result = why;
}

void TreeCopy::joinHelpers()
{
    for (std::thread &helper : m_helpers)
        if (helper.joinable())
            helper.join();
    m_helpers.clear();
}

// The open regular source file `in` (status st) copied to the new file dstName of dstDir.
Result copyFile(int in, const struct stat &st, const char *srcName, int dstDir, const char *dstName,
                bool sheltered, const Control &control, QString *error)
{
    const mode_t mode = sheltered ? (st.st_mode & 0777) : 0600;
    Fd out(::openat(dstDir, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid()) {
        setError(error, srcName, errno);
        return Result::Failed;
    }
    // A large file is read from its start to its end: the kernel may read further ahead of
    // the copy where it is not in memory (a small one fits in its first reading anyway).
    if (st.st_size >= (off_t(1) << 20))
        (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    Result r = kNotSparse;
    if (st.st_size > 0 && uint64_t(st.st_blocks) * 512 < uint64_t(st.st_size))
        r = copySparseContents(in, out.get(), uint64_t(st.st_size), control, error, srcName);
    if (r == kNotSparse)
        r = copyContents(in, out.get(), uint64_t(st.st_size), control, error, srcName);
    if (r != Result::Done)
        return r;
    copyMetadata(out.get(), st);
    // A late write error (a full disk on a network file system) shows here.
    if (::close(out.release()) != 0) {
        setError(error, srcName, errno);
        return Result::Failed;
    }
    return Result::Done;
}

Result copyEntry(int srcDir, const char *srcName, unsigned char type, int dstDir, const char *dstName,
                 bool sheltered, const Control &control, QString *error, TreeCopy *tree,
                 const std::shared_ptr<CopiedFolder> &parent)
{
    if (control.isCancelled())
        return Result::Cancelled;
    // Files and folders are copied from a descriptor, never through a link, and the status
    // that counts is the one of what was opened (non-blocking, so an entry swapped for a
    // FIFO meanwhile cannot hold the copy up).
    struct stat st;
    Fd in;
    auto open = [&](bool folder) {
        in = Fd(::openat(srcDir, srcName,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
        return in.valid() && ::fstat(in.get(), &st) == 0;
    };
    // The folder's word for the kind saves looking the entry up twice; should the entry have
    // changed since, it is looked at again.
    if ((type == DT_REG || type == DT_DIR) && !open(type == DT_DIR))
        in.reset();
    if (!in.valid()) {
        if (::fstatat(srcDir, srcName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            setError(error, srcName, errno);
            return Result::Failed;
        }
        if ((S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && !open(S_ISDIR(st.st_mode))) {
            setError(error, srcName, in.valid() ? EINVAL : errno);
            return Result::Failed;
        }
    }
    // A further name of an entry already copied in this tree becomes a link to that copy;
    // should the link fail (a file system without them, too many links), it is copied.
    const bool linked = tree && parent && st.st_nlink > 1 && !S_ISDIR(st.st_mode) && !S_ISSOCK(st.st_mode);
    if (linked) {
        std::string first;
        if (!tree->claimName(st, parent, dstName, &first)) {
            if (!first.empty() && ::linkat(tree->topFolder(), first.c_str(), dstDir, dstName, 0) == 0) {
                if (S_ISREG(st.st_mode) && control.bytesDone)
                    control.bytesDone(uint64_t(st.st_size));
                return Result::Done;
            }
        } else {
            const Result r =
                copyEntry(srcDir, srcName, type, dstDir, dstName, sheltered, control, error, tree);
            tree->nameMade(st, r == Result::Done);
            return r;
        }
    }
    switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
        if (!tree)
            return TreeCopy(control).copy(std::move(in), st, srcName, dstDir, dstName, error);
        return tree->copyFolder(parent, std::move(in), st, srcName, dstDir, dstName, error);
    case S_IFREG:
        return copyFile(in.get(), st, srcName, dstDir, dstName, sheltered, control, error);
    case S_IFLNK: {
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlinkat(srcDir, srcName, target.data(), target.size() - 1);
        if (n < 0) {
            setError(error, srcName, errno);
            return Result::Failed;
        }
        target[size_t(n)] = 0;
        if (::symlinkat(target.data(), dstDir, dstName) != 0) {
            setError(error, srcName, errno);
            return Result::Failed;
        }
        if (runsAsRoot())
            (void)::fchownat(dstDir, dstName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)::utimensat(dstDir, dstName, times, AT_SYMLINK_NOFOLLOW);
        return Result::Done;
    }
    case S_IFIFO:
    case S_IFCHR:
    case S_IFBLK: {
        const int made = S_ISFIFO(st.st_mode) ? ::mkfifoat(dstDir, dstName, st.st_mode & 07777)
                                              : ::mknodat(dstDir, dstName, st.st_mode, st.st_rdev);
        if (made != 0) {
            setError(error, srcName, errno);
            return Result::Failed;
        }
        if (runsAsRoot())
            (void)::fchownat(dstDir, dstName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        (void)::fchmodat(dstDir, dstName, st.st_mode & 07777, 0);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)::utimensat(dstDir, dstName, times, AT_SYMLINK_NOFOLLOW);
        return Result::Done;
    }
    default:
        // Sockets belong to the process that listens on them; there is nothing to copy.
        return Result::Done;
    }
}

bool removeEntry(int dirFd, const char *name, QString *error)
{
    QByteArray failed;
    if (SafeFolder::duplicate(dirFd).removeTree(QByteArray(name), &failed))
        return true;
    setError(error, QFile::decodeName(failed), errno);
    return false;
}

// A free hidden name beside name in the folder, for work in progress.
QByteArray workName(const SafeFolder &dir, const QByteArray &name)
{
    return dir.freeName(name, LocalFileOperations::workNameSuffix());
}

// When the process pid started, in clock ticks after the boot (field 22 of its stat); none
// when there is no such process.
std::optional<quint64> processStart(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.read(4096);
    // The fields after the name, which may hold anything but ends at the last ")".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    bool ok = false;
    const quint64 start = fields.size() > 19 ? fields.at(19).toULongLong(&ok) : 0;
    return ok ? std::optional<quint64>(start) : std::nullopt;
}

// Which machine a work name was made on: the first six digits of its machine id, so that a
// folder shared over the network never loses work of a process on another machine.
QByteArray machineTag()
{
    static const QByteArray tag = [] {
        QFile id(QStringLiteral("/etc/machine-id"));
        const QByteArray text = id.open(QIODevice::ReadOnly) ? id.read(64).trimmed().toLower() : QByteArray();
        const bool hex = text.size() >= 6 && std::all_of(text.begin(), text.begin() + 6, [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
        return hex ? text.left(6) : QByteArray("000000");
    }();
    return tag;
}

// The path of the entry name that lies beside the entry at path.
QByteArray besidePath(const QByteArray &path, const QByteArray &name)
{
    const QByteArray folder = LocalFileOperations::splitPath(path).first;
    return (folder == "/" ? QByteArray() : folder) + '/' + name;
}

// Puts the finished entry ready of dir at name there (target is its path, for errors). With
// an existing entry that is replaced, the old one is moved aside first and removed only after
// ready is in place.
bool place(const SafeFolder &dir, const QByteArray &ready, const QByteArray &name, const QByteArray &target,
           bool replace, QString *error)
{
    using Replace = SafeFolder::Replace;
    if (!replace || !dir.status(name)) {
        if (dir.rename(ready, name, Replace::No))
            return true;
        setError(error, target, errno);
        return false;
    }
    const QByteArray aside = workName(dir, name);
    if (!dir.rename(name, aside, Replace::No)) {
        setError(error, target, errno);
        return false;
    }
    if (!dir.rename(ready, name, Replace::Yes)) {
        setError(error, target, errno);
        (void)dir.rename(aside, name, Replace::Yes);
        return false;
    }
    removeEntry(dir.fd(), aside.constData(), error);
    return true;
}

QByteArray linkContents(const QByteArray &path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
    return n < 0 ? QByteArray() : buffer.left(n);
}

} // namespace

QByteArray LocalFileOperations::linkDestination(const QByteArray &path)
{
    return linkContents(path);
}

std::optional<LocalFileOperations::FileId> LocalFileOperations::identity(const QByteArray &path,
                                                                         bool followLinks)
{
    struct stat st;
    const QByteArray &p = path;
    if ((followLinks ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0)
        return std::nullopt;
    return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

bool LocalFileOperations::isSameEntry(const QByteArray &a, const QByteArray &b)
{
    const auto ia = identity(a), ib = identity(b);
    return ia && ib && *ia == *ib;
}

bool LocalFileOperations::isAtOrBelow(const QByteArray &inner, const QByteArray &outer)
{
    const auto target = identity(outer, true);
    if (!target)
        return false;
    // Walk up from the real location of inner, comparing each folder with outer.
    QByteArray path = inner;
    if (char *real = ::realpath(inner.constData(), nullptr)) {
        path = real;
        std::free(real);
    }
    for (;;) {
        if (const auto id = identity(path, true); id && *id == *target)
            return true;
        if (path == "/" || path == "." || path.isEmpty())
            return false;
        path = splitPath(path).first;
    }
}

uint64_t LocalFileOperations::treeSize(const QByteArray &path, const std::atomic<bool> *stop)
{
    FolderSizeWalk::Totals totals;
    FolderSizeWalk::walk(path, totals, stop);
    return totals.fileSize;
}

LocalFileOperations::Result LocalFileOperations::copyItem(const QByteArray &source, const QByteArray &target,
                                                          const Control &control, QString *error)
{
    return copyInto(source, target, false, control, error);
}

LocalFileOperations::Result LocalFileOperations::copyItemReplacing(const QByteArray &source,
                                                                   const QByteArray &target,
                                                                   const Control &control, QString *error)
{
    return copyInto(source, target, true, control, error);
}

LocalFileOperations::Result LocalFileOperations::copyInto(const QByteArray &source, const QByteArray &target,
                                                          bool replace, const Control &control,
                                                          QString *error)
{
    const UserPathWalk to = walkTo(target, error);
    if (!to.isValid())
        return Result::Failed;
    const UserPathWalk fromWalk = walkTo(source, error);
    if (!fromWalk.isValid())
        return Result::Failed;
    const SafeFolder &dir = to.folder(), &from = fromWalk.folder();
    const QByteArray &name = to.name(), &srcName = fromWalk.name();
    const Result r = runForWalks(
        {&to, &fromWalk},
        [&] {
            if (!replace && dir.status(name)) {
                setError(error, target, EEXIST);
                return Result::Failed;
            }
            const QByteArray temporary = workName(dir, name);
            const Result copied = copyToTemporary(from, srcName, dir, temporary, control, error);
            if (copied != Result::Done)
                return copied;
            if (!place(dir, temporary, name, target, replace, error)) {
                removeEntry(dir.fd(), temporary.constData(), nullptr);
                return Result::Failed;
            }
            return Result::Done;
        },
        Result::Failed);
    if (r == Result::Failed)
        setError(error, target, errno);
    return r;
}

LocalFileOperations::Result LocalFileOperations::copyToTemporary(const SafeFolder &srcDir,
                                                                 const QByteArray &srcName,
                                                                 const SafeFolder &dstDir,
                                                                 const QByteArray &temporary,
                                                                 const Control &control, QString *error)
{
    const Result r = copyEntry(srcDir.fd(), srcName.constData(), DT_UNKNOWN, dstDir.fd(),
                               temporary.constData(), false, control, error);
    if (r != Result::Done)
        removeEntry(dstDir.fd(), temporary.constData(), nullptr);
    return r;
}

LocalFileOperations::Result LocalFileOperations::moveItem(const QByteArray &source, const QByteArray &target,
                                                          bool replace, const Control &control,
                                                          QString *error)
{
    const UserPathWalk to = walkTo(target, error);
    if (!to.isValid())
        return Result::Failed;
    const UserPathWalk fromWalk = walkTo(source, error);
    if (!fromWalk.isValid())
        return Result::Failed;
    const Result r = runForWalks(
        {&to, &fromWalk},
        [&] {
            return moveWalked(fromWalk.folder(), fromWalk.name(), to.folder(), to.name(), source, target,
                              replace, control, error);
        },
        Result::Failed);
    if (r == Result::Failed)
        setError(error, target, errno);
    return r;
}

LocalFileOperations::Result LocalFileOperations::moveWalked(const SafeFolder &from, const QByteArray &srcName,
                                                            const SafeFolder &dir, const QByteArray &name,
                                                            const QByteArray &source,
                                                            const QByteArray &target, bool replace,
                                                            const Control &control, QString *error)
{
    using Replace = SafeFolder::Replace;
    const bool exists = dir.status(name).has_value();
    if (!replace && exists) {
        setError(error, target, EEXIST);
        return Result::Failed;
    }
    // First try a rename within one file system.
    if (!exists) {
        if (from.rename(srcName, dir, name, Replace::No))
            return Result::Done;
        if (errno != EXDEV) {
            setError(error, source, errno);
            return Result::Failed;
        }
    } else {
        const QByteArray aside = workName(dir, name);
        if (!dir.rename(name, aside, Replace::No)) {
            setError(error, target, errno);
            return Result::Failed;
        }
        if (from.rename(srcName, dir, name, Replace::Yes)) {
            removeEntry(dir.fd(), aside.constData(), error);
            return Result::Done;
        }
        const int code = errno;
        (void)dir.rename(aside, name, Replace::Yes);
        if (code != EXDEV) {
            setError(error, source, code);
            return Result::Failed;
        }
    }

    // Across file systems: copy beside the target, check the copy, put it in place, and
    // only then remove the source.
    const QByteArray temporary = workName(dir, name);
    if (const Result r = copyToTemporary(from, srcName, dir, temporary, control, error); r != Result::Done)
        return r;
    if (!treesMatch(source, besidePath(target, temporary))) {
        setError(error, source, EIO);
        removeEntry(dir.fd(), temporary.constData(), nullptr);
        return Result::Failed;
    }
    if (!place(dir, temporary, name, target, replace, error)) {
        removeEntry(dir.fd(), temporary.constData(), nullptr);
        return Result::Failed;
    }
    if (!removeEntry(from.fd(), srcName.constData(), error))
        return Result::Failed;
    return Result::Done;
}

bool LocalFileOperations::createLink(const QByteArray &destination, const QByteArray &target, bool replace,
                                     QString *error)
{
    const UserPathWalk to = walkTo(target, error);
    if (!to.isValid())
        return false;
    const bool ok =
        to.run([&] { return linkWalked(destination, to.folder(), to.name(), target, replace, error); });
    if (!ok)
        setError(error, target, errno);
    return ok;
}

bool LocalFileOperations::linkWalked(const QByteArray &destination, const SafeFolder &dir,
                                     const QByteArray &name, const QByteArray &target, bool replace,
                                     QString *error)
{
    // As root for another account, a link made in a folder of that account is the account's,
    // as everything else the run makes there: given beneath the folder, the link itself.
    ProcessIdentity &identity = ProcessIdentity::current();
    struct stat folder
    {
    };
    const bool give = identity.actsForOtherUser() && ::fstat(dir.fd(), &folder) == 0 &&
                      folder.st_uid == identity.mobileUser().uid;
    const auto made = [&](const QByteArray &linkName) {
        if (!dir.makeLink(destination, linkName))
            return false;
        if (give && !dir.setOwner(linkName, identity.mobileUser().uid, identity.mobileUser().gid)) {
            const int code = errno;
            (void)dir.removeFile(linkName);
            errno = code;
            return false;
        }
        return true;
    };
    if (!replace) {
        if (made(name))
            return true;
        setError(error, target, errno);
        return false;
    }
    const QByteArray temporary = workName(dir, name);
    if (!made(temporary)) {
        setError(error, target, errno);
        return false;
    }
    if (!place(dir, temporary, name, target, true, error)) {
        (void)dir.removeFile(temporary);
        return false;
    }
    return true;
}

bool LocalFileOperations::removeItem(const QByteArray &path, QString *error)
{
    const UserPathWalk walk = walkTo(path, error);
    if (!walk.isValid())
        return false;
    const bool ok = walk.run([&] { return removeEntry(walk.folder().fd(), walk.name().constData(), error); });
    if (!ok)
        setError(error, path, errno);
    return ok;
}

bool LocalFileOperations::removeItemAt(int dirFd, const QByteArray &name, QString *error)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) {
        setError(error, name, EINVAL);
        return false;
    }
    return removeEntry(dirFd, name.constData(), error);
}

bool LocalFileOperations::treesMatch(const QByteArray &a, const QByteArray &b)
{
    struct stat sa, sb;
    if (::lstat(a.constData(), &sa) != 0 || ::lstat(b.constData(), &sb) != 0)
        return false;
    if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT))
        return false;
    if (S_ISREG(sa.st_mode))
        return sa.st_size == sb.st_size;
    if (S_ISLNK(sa.st_mode))
        return linkContents(a) == linkContents(b);
    if (!S_ISDIR(sa.st_mode))
        return true;
    // The names of both folders, sorted; sockets are not copied.
    auto names = [](const QByteArray &folder, bool dropSockets) {
        std::vector<QByteArray> out;
        Fd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            return out;
        DirStream entries(fd.get());
        if (!entries.valid())
            return out;
        while (const char *child = entries.next()) {
            struct stat s;
            if (dropSockets && ::fstatat(fd.get(), child, &s, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISSOCK(s.st_mode))
                continue;
            out.emplace_back(child);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<QByteArray> na = names(a, true);
    if (na != names(b, false))
        return false;
    for (const QByteArray &n : na) {
        if (!treesMatch(a + '/' + n, b + '/' + n))
            return false;
    }
    return true;
}

QByteArray LocalFileOperations::workNameSuffix()
{
    // Made again in a forked child, which is a process of its own.
    thread_local pid_t madeBy = 0;
    thread_local QByteArray suffix;
    if (const pid_t pid = ::getpid(); pid != madeBy) {
        suffix = ".zw" + machineTag() + '-' + QByteArray::number(qint64(pid), 36) + '-' +
                 QByteArray::number(processStart(pid).value_or(0), 36) + ".part";
        madeBy = pid;
    }
    return suffix;
}

int LocalFileOperations::removeLeftWork(const QByteArray &folder)
{
    static const QRegularExpression own(
        QStringLiteral("^\\..+\\.[0-9a-z]+\\.zw([0-9a-f]{6})-([0-9a-z]+)-([0-9a-z]+)\\.part$"),
        QRegularExpression::DotMatchesEverythingOption);
    // The folder as the paste reaches it: walked once, and cleaned with the ids the walk decided.
    UserPathWalk::Options options;
    options.followEntryLink = true;
    options.openEntry = O_RDONLY | O_DIRECTORY;
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(folder), options);
    if (!walk.isValid())
        return 0;
    const SafeFolder dir = SafeFolder::duplicate(walk.entryFd());
    if (!dir.isValid())
        return 0;
    std::vector<QByteArray> names;
    if (const int listed = ::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0); listed >= 0) {
        DIR *stream = ::fdopendir(listed);
        if (!stream) {
            ::close(listed);
            return 0;
        }
        while (const dirent *entry = ::readdir(stream))
            names.emplace_back(entry->d_name);
        ::closedir(stream);
    }
    int removed = 0;
    walk.run([&] {
        for (const QByteArray &name : names) {
            if (!name.startsWith('.') || !name.endsWith(".part"))
                continue;
            const QRegularExpressionMatch match = own.match(QString::fromLatin1(name));
            bool pidOk = false, startOk = false;
            const qint64 pid = match.hasMatch() ? match.captured(2).toLongLong(&pidOk, 36) : 0;
            const quint64 start = match.hasMatch() ? match.captured(3).toULongLong(&startOk, 36) : 0;
            // Made on another machine: its process is not one of ours to look for.
            if (!pidOk || !startOk || pid <= 0 || match.captured(1).toLatin1() != machineTag())
                continue;
            // Its maker still runs (this process too, at work in another tab): it is still needed.
            if (processStart(pid) == start)
                continue;
            if (dir.removeTree(name))
                ++removed;
        }
        return true;
    });
    return removed;
}

QByteArray LocalFileOperations::temporarySibling(const QByteArray &path)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const auto [folder, name] = splitPath(path);
    const QByteArray base = (folder == "/" ? QByteArray() : folder) + "/." + name.left(200);
    for (;;) {
        const QByteArray candidate =
            base + '.' + QByteArray::number(quint64(random()) & 0xffffffffffULL, 36) + workNameSuffix();
        if (!identity(candidate))
            return candidate;
    }
}

std::pair<QByteArray, QByteArray> LocalFileOperations::splitPath(const QByteArray &path)
{
    return SafeFolder::splitPath(path);
}

bool LocalFileOperations::isDirectlyInside(const QByteArray &path, const QByteArray &folder)
{
    const auto [parent, name] = splitPath(path);
    if (!FileHandler::isSafeFileName(name))
        return false;
    const auto a = identity(parent, true), b = identity(folder, true);
    return a && b && *a == *b;
}

// ---------------------------------------------------------------- beneath open folders

namespace {

bool existsAt(int dirFd, const QByteArray &name, struct stat *st = nullptr)
{
    struct stat own;
    return ::fstatat(dirFd, name.constData(), st ? st : &own, AT_SYMLINK_NOFOLLOW) == 0;
}

// A free hidden name beside name in the folder, for work in progress.
QByteArray freeSiblingAt(int dirFd, const QByteArray &name)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        const QByteArray candidate = "." + name.left(200) + '.' +
                                     QByteArray::number(quint64(random()) & 0xffffffffffULL, 36) +
                                     LocalFileOperations::workNameSuffix();
        if (!existsAt(dirFd, candidate) && errno == ENOENT)
            return candidate;
    }
}

// Puts the finished entry ready (in dirFd) at name there. An entry at name that is replaced,
// a link too, is moved aside first and removed only once ready is in place.
bool placeAt(int dirFd, const QByteArray &ready, const QByteArray &name, bool replace, QString *error)
{
    if (!replace || !existsAt(dirFd, name)) {
        if (::renameat2(dirFd, ready.constData(), dirFd, name.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if ((errno == EINVAL || errno == ENOSYS) && !existsAt(dirFd, name) &&
            ::renameat(dirFd, ready.constData(), dirFd, name.constData()) == 0)
            return true;
        setError(error, name, existsAt(dirFd, name) ? EEXIST : errno);
        return false;
    }
    const QByteArray aside = freeSiblingAt(dirFd, name);
    if (::renameat(dirFd, name.constData(), dirFd, aside.constData()) != 0) {
        setError(error, name, errno);
        return false;
    }
    if (::renameat(dirFd, ready.constData(), dirFd, name.constData()) != 0) {
        setError(error, name, errno);
        (void)::renameat(dirFd, aside.constData(), dirFd, name.constData());
        return false;
    }
    removeEntry(dirFd, aside.constData(), error);
    return true;
}

bool validNames(const QByteArray &a, const QByteArray &b, QString *error)
{
    if (FileHandler::isSafeFileName(a) && FileHandler::isSafeFileName(b))
        return true;
    setError(error, FileHandler::isSafeFileName(a) ? b : a, EINVAL);
    return false;
}

// Copies srcName of srcDir to a new hidden name in dstDir and puts it at dstName there.
Result copyAndPlaceAt(int srcDir, const QByteArray &srcName, int dstDir, const QByteArray &dstName,
                      bool replace, bool verify, const Control &control, QString *error)
{
    const QByteArray temporary = freeSiblingAt(dstDir, dstName);
    const Result r = copyEntry(srcDir, srcName.constData(), DT_UNKNOWN, dstDir, temporary.constData(), false,
                               control, error);
    if (r != Result::Done) {
        removeEntry(dstDir, temporary.constData(), nullptr);
        return r;
    }
    struct stat a, b;
    if (verify &&
        (!existsAt(srcDir, srcName, &a) || !existsAt(dstDir, temporary, &b) ||
         (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT) || (S_ISREG(a.st_mode) && a.st_size != b.st_size))) {
        setError(error, srcName, EIO);
        removeEntry(dstDir, temporary.constData(), nullptr);
        return Result::Failed;
    }
    if (!placeAt(dstDir, temporary, dstName, replace, error)) {
        removeEntry(dstDir, temporary.constData(), nullptr);
        return Result::Failed;
    }
    return Result::Done;
}

} // namespace

LocalFileOperations::Result LocalFileOperations::copyItemAt(int srcDir, const QByteArray &srcName, int dstDir,
                                                            const QByteArray &dstName, bool replace,
                                                            const Control &control, QString *error)
{
    if (!validNames(srcName, dstName, error))
        return Result::Failed;
    if (!replace && existsAt(dstDir, dstName)) {
        setError(error, dstName, EEXIST);
        return Result::Failed;
    }
    return copyAndPlaceAt(srcDir, srcName, dstDir, dstName, replace, false, control, error);
}

LocalFileOperations::Result LocalFileOperations::moveItemAt(int srcDir, const QByteArray &srcName, int dstDir,
                                                            const QByteArray &dstName, bool replace,
                                                            const Control &control, QString *error)
{
    if (!validNames(srcName, dstName, error))
        return Result::Failed;
    const bool exists = existsAt(dstDir, dstName);
    if (exists && !replace) {
        setError(error, dstName, EEXIST);
        return Result::Failed;
    }
    // First a rename within one file system; what it replaces is moved aside and removed last.
    if (!exists) {
        if (::renameat2(srcDir, srcName.constData(), dstDir, dstName.constData(), RENAME_NOREPLACE) == 0)
            return Result::Done;
        if (errno != EXDEV) {
            setError(error, srcName, errno);
            return Result::Failed;
        }
    } else {
        const QByteArray aside = freeSiblingAt(dstDir, dstName);
        if (::renameat(dstDir, dstName.constData(), dstDir, aside.constData()) != 0) {
            setError(error, dstName, errno);
            return Result::Failed;
        }
        if (::renameat(srcDir, srcName.constData(), dstDir, dstName.constData()) == 0) {
            removeEntry(dstDir, aside.constData(), error);
            return Result::Done;
        }
        const int code = errno;
        (void)::renameat(dstDir, aside.constData(), dstDir, dstName.constData());
        if (code != EXDEV) {
            setError(error, srcName, code);
            return Result::Failed;
        }
    }
    // Across file systems: a checked copy in place first, then the source goes.
    if (const Result r = copyAndPlaceAt(srcDir, srcName, dstDir, dstName, replace, true, control, error);
        r != Result::Done)
        return r;
    return removeEntry(srcDir, srcName.constData(), error) ? Result::Done : Result::Failed;
}

} // namespace zembo
