/*
 * Holds the state that request handlers share while the server runs, and the helpers they build
 * replies with. open must succeed before locks() or properties() is used, since both dereference
 * objects that it creates. The client map is guarded by a mutex and the progress counters are
 * atomic, because requests run on several threads. Listing a folder and choosing the reply to a
 * failed read work together through errno, which is therefore kept intact across the clean-up
 * calls.
 */
#include "sharing/ServedTree.h"

#include "core/types/MimeTypes.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "sharing/DeadPropertyStore.h"
#include "sharing/LockTable.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

} // namespace

ServedTree::ServedTree(Setup setup) : m_setup(std::move(setup)) {}

ServedTree::~ServedTree()
{
    close();
}

int ServedTree::open()
{
    // Opening again starts over: the old descriptor is closed first, and the new lock table
    // forgets all the locks held before.
    close();
    m_rootFd = ::open(QFile::encodeName(m_setup.root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_rootFd < 0)
        return errno;
    m_locks = std::make_unique<LockTable>();
    m_properties = std::make_unique<DeadPropertyStore>(m_setup.propertyDatabase);
    return 0;
}

void ServedTree::close()
{
    m_files.clear();
    if (m_rootFd >= 0)
        ::close(m_rootFd);
    m_rootFd = -1;
}

QString ServedTree::loginNeededText()
{
    return localizedString("Turn on the login to allow uploads and changes");
}

QString ServedTree::escapeControls(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        // An escape character (0x1b) becomes the four characters \x1b, and a line feed becomes
        // \x0a.
        if (isControl(c))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QByteArray ServedTree::contentTypeFor(const QByteArray &name)
{
    return contentTypeForSuffix(QFileInfo(QString::fromUtf8(name)).suffix().toLower());
}

QByteArray ServedTree::contentTypeForSuffix(const QString &suffix)
{
    if (suffix.isEmpty())
        return "application/save-as";
    const QString type = MimeTypes::sharedInstance()->mimeTypeForExtension(suffix);
    return type.isEmpty() ? QByteArray("application/save-as") : type.toUtf8();
}

QByteArray ServedTree::entityTag(const struct stat &st)
{
    const quint64 ns = quint64(st.st_mtim.tv_sec) * 1000000000ull + quint64(st.st_mtim.tv_nsec);
    // '"' inode '-' size '-' nanoseconds '"' in lower-case hexadecimal, written in place.
    char b[3 * 16 + 4];
    char *p = b;
    // The digits come out lowest first and are written back in reverse. The do loop runs once even
    // for 0, so an empty file has the size "0".
    const auto hex = [&p](quint64 v) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (n)
            *p++ = digits[--n];
    };
    *p++ = '"';
    hex(quint64(st.st_ino));
    *p++ = '-';
    hex(quint64(st.st_size));
    *p++ = '-';
    hex(ns);
    *p++ = '"';
    return QByteArray(b, p - b);
}

std::optional<QList<QByteArray>> ServedTree::directoryIndexAt(int folderFd)
{
    QList<QByteArray> folders, others;
    // Opened anew because closedir closes the descriptor that fdopendir was given, while folderFd
    // stays with the caller. The new one also reads from the folder's start, wherever folderFd
    // stands.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return std::nullopt;
    }
    for (;;) {
        // readdir tells its end from an error by errno alone.
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e)
            break;
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        // The entry's type from the folder where the file system gives it: no stat needed
        // but for links (folder or not by their target) and unknown types.
        if (e->d_type == DT_DIR) {
            folders.append(name);
            continue;
        }
        if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) {
            others.append(name);
            continue;
        }
        struct stat st;
        if (::fstatat(folderFd, e->d_name, &st, 0) != 0) {
            // A link that leads nowhere: still listed as a link when its own entry is there.
            if (::fstatat(folderFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            others.append(name);
            continue;
        }
        (S_ISDIR(st.st_mode) ? folders : others).append(name);
    }
    // Kept before closedir can change it; 0 here means that the loop reached the end of the
    // folder. A read error drops the names gathered so far, so a partial list is not taken for the
    // whole.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    return folders + others;
}

bool ServedTree::outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

HttpResponse ServedTree::unreadableResponse(int error)
{
    if (outOfResources(error)) {
        HttpResponse r = HttpResponse::error(503, localizedString("The server is busy; try again"));
        r.setHeader("Retry-After", "1");
        return r;
    }
    if (error == EACCES || error == EPERM)
        return HttpResponse::error(403, localizedString("Access denied"));
    return HttpResponse::error(500, localizedString("The file could not be read"));
}

WebServerSettings ServedTree::settings() const
{
    return m_setup.settings ? m_setup.settings() : WebServerSettings{};
}

void ServedTree::report(const char *text, const QByteArray &name)
{
    if (m_setup.report)
        m_setup.report(text, name);
}

QString ServedTree::statusLine(const char *text, const QByteArray &name)
{
    // Shown on the server's screen: controls and direction marks in the name become escapes.
    return localizedString(text).arg(visibleName(QString::fromUtf8(name)));
}

void ServedTree::setLastListed(const QByteArray &client, const ServedPath &folder)
{
    QMutexLocker lock(&m_mutex);
    // Bounds the memory: once the map holds more than 1024 clients it is emptied, and lastListed
    // gives them the root until they list a folder again.
    if (m_lastListed.size() > 1024)
        m_lastListed.clear();
    m_lastListed.insert(client, folder);
}

ServedPath ServedTree::lastListed(const QByteArray &client) const
{
    QMutexLocker lock(&m_mutex);
    return m_lastListed.value(client, ServedPath::root());
}

// The counters sum the transfers that are running. With totals of 100 and 300 bytes and 100 done,
// the progress is 100 * 1000 / 400 = 250.
void ServedTree::transferStarted(quint64 total)
{
    m_total += total;
    m_lastPermille = m_total ? int(m_done * 1000 / m_total) : 0;
}

void ServedTree::transferAdvanced(quint64 done)
{
    m_done += done;
    // Read once into a local: another thread may end the last transfer between the test and the
    // division, which would then divide by zero.
    const quint64 total = m_total;
    if (total)
        m_lastPermille = int(std::min<quint64>(m_done * 1000 / total, 1000));
}

// Takes the transfer's share out of both sums. The values must equal what was added for it, since
// the counters are unsigned and would wrap below zero. With no transfer left the progress reads
// 1000.
void ServedTree::transferEnded(quint64 total, quint64 done)
{
    m_total -= total;
    m_done -= done;
    const quint64 t = m_total;
    m_lastPermille = t ? int(m_done * 1000 / t) : 1000;
}

} // namespace zembo
