/*
 * Loads a fixed list of optional libraries from one folder after checking who owns and may write
 * to the path and the files. openTrustedFolder() walks to the folder and yields a descriptor; the
 * private load() opens a file beneath it, checks the open file and passes that same file to the
 * dynamic loader. loadAll() walks once for the whole list, while the public load() walks for its
 * single name. Problems are reported as an outcome per file, so one bad library does not stop the
 * others.
 */
#include "platform/device/TweakLoader.h"

#include "platform/foundation/Log.h"

#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zembo {

namespace {

// Owns one descriptor and closes it on destruction; -1 means none. It cannot be copied, since two
// owners would close the same number twice, and the second close could hit an unrelated file
// opened meanwhile.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            // The old descriptor is closed before the new one is taken over, so the folder walk
            // holds no more than two at a time.
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    // Gives up ownership: the caller must now close the descriptor or keep it open on purpose.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Owned by the trusted owner and not writable by group or others.
bool isTrusted(const struct stat &st, uid_t owner)
{
    return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Missing means a component does not exist, which is normal and not logged; Refused means the path
// failed a check or could not be opened.
enum class FolderCheck { Trusted, Missing, Refused };

// Opens the folder by walking from "/" one component at a time, without following links,
// each folder on the way owned by root (or the trusted owner) and writable by nobody else,
// the folder itself by the trusted owner. *dir receives the checked folder's descriptor.
FolderCheck openTrustedFolder(const QByteArray &path, uid_t owner, FileDescriptor *dir)
{
    if (!path.startsWith('/')) {
        ZLOG("Tweak folder %s is not an absolute path; nothing loaded", path.constData());
        return FolderCheck::Refused;
    }
    // O_PATH is enough for fstat() and openat() and needs no read permission on the folder.
    FileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    QByteArray walked;
    const QList<QByteArray> components = path.split('/');
    // Each round checks the folder reached so far and then steps into the next component; one
    // extra round checks the final folder. "/usr/lib" splits into "", "usr" and "lib": rounds 0
    // and 1 check "/", round 2 checks "/usr", and round 3, where i equals the size, checks
    // "/usr/lib".
    for (qsizetype i = 0;; ++i) {
        struct stat st
        {
        };
        if (current.get() < 0 || ::fstat(current.get(), &st) != 0)
            return FolderCheck::Refused;
        const bool last = i == components.size();
        // Folders on the way may belong to root or the owner, but the last one must belong to the
        // owner itself.
        const bool trusted = last ? isTrusted(st, owner) : (isTrusted(st, 0) || isTrusted(st, owner));
        if (!trusted) {
            ZLOG("Tweak folder %s: %s is not owned by uid %u or is writable by others; nothing loaded",
                 path.constData(), walked.isEmpty() ? "/" : walked.constData(), unsigned(owner));
            return FolderCheck::Refused;
        }
        if (last)
            break;
        const QByteArray &name = components.at(i);
        // Empty parts come from the leading slash, doubled slashes or a trailing one, and name no
        // folder.
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            ZLOG("Tweak folder %s holds \"..\"; nothing loaded", path.constData());
            return FolderCheck::Refused;
        }
        walked += '/' + name;
        // Opened relative to the folder just checked, so renaming something higher up cannot
        // redirect the walk. A link in this place fails to open and ends as Refused.
        FileDescriptor next(
            ::openat(current.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ENOENT)
                return FolderCheck::Missing;
            ZLOG("Tweak folder %s: %s cannot be opened as a folder (links are not followed): %s",
                 path.constData(), walked.constData(), std::strerror(errno));
            return FolderCheck::Refused;
        }
        current = std::move(next);
    }
    *dir = std::move(current);
    return FolderCheck::Trusted;
}

} // namespace

TweakLoader::TweakLoader(QString folder, uid_t trustedOwner)
    : m_folder(std::move(folder)), m_trustedOwner(trustedOwner)
{}

const QStringList &TweakLoader::libraryNames()
{
    static const QStringList names = {
        QStringLiteral("Activator.dylib"),         QStringLiteral("ActionMenu.dylib"),
        QStringLiteral("Backgrounder.dylib"),      QStringLiteral("WinterBoard.dylib"),
        QStringLiteral("KeyboardSupport.dylib"),   QStringLiteral("SimulatedKeyEvents.dylib"),
        QStringLiteral("mcclient.dylib"),          QStringLiteral("QuickScroll.dylib"),
        QStringLiteral("UIHook-iKeyEx3.dylib"),    QStringLiteral("resupported.dylib"),
        QStringLiteral("RotationInhibitor.dylib"), QStringLiteral("RotationInhibitor.dylib"),
        QStringLiteral("libstatusbar.dylib"),      QStringLiteral("SwipeToMoveCursor.dylib"),
        QStringLiteral("KeyboardFix.dylib"),       QStringLiteral("SwipeShiftCaret.dylib"),
    };
    return names;
}

QList<TweakLoader::Attempt> TweakLoader::loadAll() const
{
    QList<Attempt> attempts;
    FileDescriptor dir(-1);
    // The folder is checked once and its descriptor serves all the names. When the check fails,
    // each name still gets an attempt with the same outcome, so the result lines up with
    // libraryNames() index by index.
    const FolderCheck check = openTrustedFolder(QFile::encodeName(m_folder), m_trustedOwner, &dir);
    for (const QString &name : libraryNames()) {
        if (check == FolderCheck::Trusted)
            attempts.append(load(dir.get(), name));
        else
            attempts.append({m_folder + u'/' + name,
                             check == FolderCheck::Missing ? Outcome::Missing : Outcome::Refused, nullptr});
    }
    return attempts;
}

TweakLoader::Attempt TweakLoader::load(const QString &name) const
{
    FileDescriptor dir(-1);
    const FolderCheck check = openTrustedFolder(QFile::encodeName(m_folder), m_trustedOwner, &dir);
    if (check != FolderCheck::Trusted)
        return {m_folder + u'/' + name, check == FolderCheck::Missing ? Outcome::Missing : Outcome::Refused,
                nullptr};
    return load(dir.get(), name);
}

TweakLoader::Attempt TweakLoader::load(int dir, const QString &name) const
{
    // attempt.path is for the log and the caller; the file itself is opened through dir and name.
    Attempt attempt{m_folder + u'/' + name, Outcome::Missing, nullptr};
    const QByteArray path = QFile::encodeName(attempt.path);
    const QByteArray fileName = QFile::encodeName(name);
    // The name must be a single component, or openat() could leave the checked folder.
    if (fileName.isEmpty() || fileName.contains('/') || fileName == "." || fileName == "..") {
        attempt.outcome = Outcome::Refused;
        return attempt;
    }
    // Opened inside the checked folder, never through a link.
    FileDescriptor fd(::openat(dir, fileName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // A library that is not installed is the ordinary case and stays Missing without a log
        // line; other errors, a link among them, count as Refused.
        if (errno != ENOENT) {
            ZLOG("Tweak library %s cannot be opened: %s", path.constData(), std::strerror(errno));
            attempt.outcome = Outcome::Refused;
        }
        return attempt;
    }
    struct stat st
    {
    };
    // Examines the open descriptor rather than the path, so the result holds for the file that is
    // loaded below.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !isTrusted(st, m_trustedOwner)) {
        ZLOG("Tweak library %s skipped: not a regular file owned by uid %u and writable only by it",
             path.constData(), unsigned(m_trustedOwner));
        attempt.outcome = Outcome::Refused;
        return attempt;
    }
    // Loading through the descriptor loads exactly the file that was checked.
    const QByteArray viaDescriptor = "/proc/self/fd/" + QByteArray::number(fd.get());
    // RTLD_GLOBAL lets libraries loaded later resolve symbols from this one, which makes the order
    // of the list matter.
    attempt.handle = ::dlopen(viaDescriptor.constData(), RTLD_LAZY | RTLD_GLOBAL);
    if (!attempt.handle) {
        const char *reason = ::dlerror();
        ZLOG("Tweak library %s failed to load: %s", path.constData(), reason ? reason : "unknown");
        attempt.outcome = Outcome::Failed;
        return attempt;
    }
    // The library's name is "/proc/self/fd/<n>", and the loader treats a second request under
    // a name it already knows as the same library. The descriptor therefore stays open as long
    // as the library stays loaded (for the rest of the run), so no other file gets its number.
    static QMutex keptMutex;
    static std::vector<int> kept;
    {
        QMutexLocker lock(&keptMutex);
        // release() stops fd's destructor from closing the number on return. The list is shared by
        // all loaders in the process, hence the lock.
        kept.push_back(fd.release());
    }
    attempt.outcome = Outcome::Loaded;
    return attempt;
}

} // namespace zembo
