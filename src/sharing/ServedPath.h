#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace zembo {

// A request path beneath the served root: the target's path without its query, decoded
// per segment into the name's bytes (UTF-8 or not). A segment that is "." or "..", holds
// NUL, an encoded "/" or a broken escape makes the path invalid (404). Files are opened
// beneath the root's descriptor with openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): a
// link leading out of the root fails to open.
class ServedPath
{
public:
    // The path of a request target ("/a/b%20c?x" → a, "b c"); none when invalid.
    static std::optional<ServedPath> fromTarget(const QByteArray &target);
    // A path of segments that are already names (each must be a safe name).
    static std::optional<ServedPath> fromSegments(const QList<QByteArray> &segments);
    static ServedPath root() { return ServedPath(); }
    // True for a name that may be one segment: not empty, ".", "..", no "/" or NUL.
    static bool isSafeName(const QByteArray &name);

    const QList<QByteArray> &segments() const { return m_segments; }
    bool isRoot() const { return m_segments.isEmpty(); }
    QByteArray name() const { return isRoot() ? QByteArray() : m_segments.last(); }
    ServedPath parent() const;
    ServedPath child(const QByteArray &name) const;
    // True when this path is other or lies below it.
    bool isWithin(const ServedPath &other) const;
    // "a/b" (or "." for the root), for calls relative to the root's descriptor.
    QByteArray relative() const;
    // "/a/b", or "/a/b/" for a folder, each segment percent-encoded.
    QByteArray href(bool folder) const;
    // "/a/b" as bytes (for the status view and the log).
    QByteArray display() const;

    // Opens beneath the root's descriptor; -1 with errno on failure (EXDEV for a link out).
    int open(int rootFd, int flags, mode_t mode = 0) const;
    // fstat of what the path leads to (links beneath the root followed).
    bool stat(int rootFd, struct stat *st) const;
    // The parent folder opened as a path descriptor (for the *at calls on name()).
    int openParent(int rootFd) const;

    bool operator==(const ServedPath &other) const { return m_segments == other.m_segments; }

private:
    QList<QByteArray> m_segments;
};

} // namespace zembo
