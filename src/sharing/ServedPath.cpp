/*
 * Turns the target of a request into a list of decoded names and reaches the file system with it,
 * starting from the descriptor of the served root. fromTarget and fromSegments check each name
 * before they store it, and the other functions derive their result from that list. Access to the
 * disk goes through open, which stat and openParent call, so the limits it gives the kernel hold
 * for them as well.
 */
#include "sharing/ServedPath.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zembo {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QByteArray> decodeSegment(QByteArrayView raw)
{
    // Plain ASCII without escapes is its own decoding.
    if (std::all_of(raw.cbegin(), raw.cend(),
                    [](char c) { return c != '%' && static_cast<unsigned char>(c) < 0x80; }))
        return raw.toByteArray();
    QByteArray out;
    out.reserve(raw.size());
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out.append(raw[i]);
            continue;
        }
        // Both digits must lie within the segment: in "a%2" the "%" is at 1, and 1 + 2 reaches the
        // size 3, so the escape is broken. In "%20" the digits give 2 * 16 + 0 = 32, a space.
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int hi = hexDigit(raw[i + 1]), lo = hexDigit(raw[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    // The bytes are the name as the file system keeps it, UTF-8 or not (the listing's link to
    // a name in another encoding escapes its bytes): no sequence of them can mean "/" there.
    return out;
}

} // namespace

bool ServedPath::isSafeName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

std::optional<ServedPath> ServedPath::fromTarget(const QByteArray &target)
{
    QByteArrayView path(target);
    const qsizetype q = path.indexOf('?');
    if (q >= 0)
        path.truncate(q);
    if (!path.startsWith('/'))
        return std::nullopt;
    ServedPath p;
    for (qsizetype at = 1; at < path.size();) {
        qsizetype end = path.indexOf('/', at);
        if (end < 0)
            end = path.size();
        // Empty segments are dropped: "//a/" gives the single name a, just as "/a" does.
        if (end > at) {
            auto decoded = decodeSegment(path.sliced(at, end - at));
            // The check has to follow the decoding, or "%2e%2e" would pass as a plain name and
            // "%2F" would bring a separator into one.
            if (!decoded || !isSafeName(*decoded))
                return std::nullopt;
            p.m_segments.append(std::move(*decoded));
        }
        at = end + 1;
    }
    return p;
}

std::optional<ServedPath> ServedPath::fromSegments(const QList<QByteArray> &segments)
{
    ServedPath p;
    for (const QByteArray &s : segments) {
        if (!isSafeName(s))
            return std::nullopt;
        p.m_segments.append(s);
    }
    return p;
}

ServedPath ServedPath::parent() const
{
    ServedPath p = *this;
    if (!p.m_segments.isEmpty())
        p.m_segments.removeLast();
    return p;
}

// Appends name unchecked, so the caller must pass a single segment, such as an entry read from a
// folder.
ServedPath ServedPath::child(const QByteArray &name) const
{
    ServedPath p = *this;
    p.m_segments.append(name);
    return p;
}

bool ServedPath::isWithin(const ServedPath &other) const
{
    if (m_segments.size() < other.m_segments.size())
        return false;
    // Compared name by name, not as text: "/ab" is not within "/a", though its text begins with
    // it.
    for (int i = 0; i < other.m_segments.size(); ++i)
        if (m_segments[i] != other.m_segments[i])
            return false;
    return true;
}

QByteArray ServedPath::relative() const
{
    return isRoot() ? QByteArray(".") : m_segments.join('/');
}

QByteArray ServedPath::href(bool folder) const
{
    QByteArray out;
    for (const QByteArray &s : m_segments)
        out += '/' + s.toPercentEncoding();
    if (out.isEmpty() || folder)
        out += '/';
    return out;
}

QByteArray ServedPath::display() const
{
    return '/' + m_segments.join('/');
}

int ServedPath::open(int rootFd, int flags, mode_t mode) const
{
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    // openat2 fails with EINVAL when a mode is given without a flag that creates a file.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const QByteArray rel = relative();
    long fd;
    // The kernel answers EAGAIN when a rename or mount elsewhere kept it from proving that the
    // path stays beneath the root; the same call can then succeed.
    do
        fd = syscall(SYS_openat2, rootFd, rel.constData(), &how, sizeof how);
    while (fd < 0 && errno == EAGAIN);
    return int(fd);
}

bool ServedPath::stat(int rootFd, struct stat *st) const
{
    // O_PATH asks for no read permission on the file itself, so an unreadable file still has a
    // status.
    const int fd = open(rootFd, O_PATH);
    if (fd < 0)
        return false;
    const bool ok = ::fstat(fd, st) == 0;
    ::close(fd);
    return ok;
}

int ServedPath::openParent(int rootFd) const
{
    return parent().open(rootFd, O_PATH | O_DIRECTORY);
}

} // namespace zembo
