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
    int get() const { return m_fd; }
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
    const QByteArray folder = QFile::encodeName(m_folder);
    FileDescriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st
    {
    };
    const bool folderPresent = dir.get() >= 0 && ::fstat(dir.get(), &st) == 0;
    const bool folderTrusted = folderPresent && isTrusted(st, m_trustedOwner);
    if (folderPresent && !folderTrusted)
        ZLOG("Tweak folder %s is not owned by uid %u or writable by others; nothing loaded",
             folder.constData(), unsigned(m_trustedOwner));
    for (const QString &name : libraryNames()) {
        if (!folderPresent) {
            attempts.append({m_folder + u'/' + name, Outcome::Missing, nullptr});
            continue;
        }
        if (!folderTrusted) {
            attempts.append({m_folder + u'/' + name, Outcome::Refused, nullptr});
            continue;
        }
        attempts.append(load(name));
    }
    return attempts;
}

TweakLoader::Attempt TweakLoader::load(const QString &name) const
{
    Attempt attempt{m_folder + u'/' + name, Outcome::Missing, nullptr};
    const QByteArray path = QFile::encodeName(attempt.path);
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno != ENOENT)
            ZLOG("Tweak library %s cannot be opened: %s", path.constData(), std::strerror(errno));
        return attempt;
    }
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !isTrusted(st, m_trustedOwner)) {
        ZLOG("Tweak library %s skipped: not a regular file owned by uid %u and writable only by it",
             path.constData(), unsigned(m_trustedOwner));
        attempt.outcome = Outcome::Refused;
        return attempt;
    }
    // Loading through the descriptor loads exactly the file that was checked.
    const QByteArray viaDescriptor = "/proc/self/fd/" + QByteArray::number(fd.get());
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
        kept.push_back(fd.release());
    }
    attempt.outcome = Outcome::Loaded;
    return attempt;
}

} // namespace zembo
