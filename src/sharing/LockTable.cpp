/*
 * Keeps the locks in one list guarded by a mutex. Operations that read or grant locks first drop
 * the expired ones under that mutex, so no timer is needed and a lock past its time has no effect.
 * Callers receive copies, which do not follow later refreshes or removals.
 */
#include "sharing/LockTable.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QUuid>

namespace zembo {

LockTable::LockTable() : m_clock([] { return QDateTime::currentSecsSinceEpoch(); }) {}

// The caller must hold m_mutex. A lock taken at second 100 for 60 seconds is gone once the clock
// reads 160.
void LockTable::expire()
{
    const qint64 now = m_clock();
    m_locks.removeIf([now](const Lock &l) { return l.expiresAt <= now; });
}

std::optional<LockTable::Lock> LockTable::acquire(const ServedPath &path, bool exclusive, bool infinite,
                                                  const QByteArray &owner, qint64 timeoutSeconds)
{
    QMutexLocker lock(&m_mutex);
    expire();
    for (const Lock &l : std::as_const(m_locks)) {
        // Paths collide when they are equal, when an infinite lock above reaches down to the new
        // one, or when the new infinite lock would reach down to an existing one. An overlap is
        // still allowed when both locks are shared.
        const bool overlaps =
            path == l.path || (l.infinite && path.isWithin(l.path)) || (infinite && l.path.isWithin(path));
        if (overlaps && (exclusive || l.exclusive))
            return std::nullopt;
    }
    Lock l;
    l.token = "urn:uuid:" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    l.path = path;
    l.exclusive = exclusive;
    l.infinite = infinite;
    l.owner = owner;
    l.timeoutSeconds = timeoutSeconds;
    l.expiresAt = m_clock() + timeoutSeconds;
    m_locks.append(l);
    return l;
}

std::optional<LockTable::Lock> LockTable::refresh(const ServedPath &path, const QByteArray &token,
                                                  qint64 timeoutSeconds)
{
    QMutexLocker lock(&m_mutex);
    expire();
    for (Lock &l : m_locks) {
        // The token alone is not enough: the path must be the lock's own or lie under an infinite
        // lock. The new timeout counts from now and is not added to the time left.
        if (l.token == token && (path == l.path || (l.infinite && path.isWithin(l.path)))) {
            l.timeoutSeconds = timeoutSeconds;
            l.expiresAt = m_clock() + timeoutSeconds;
            return l;
        }
    }
    return std::nullopt;
}

bool LockTable::release(const ServedPath &path, const QByteArray &token)
{
    QMutexLocker lock(&m_mutex);
    expire();
    for (int i = 0; i < m_locks.size(); ++i) {
        const Lock &l = m_locks[i];
        if (l.token == token && (path == l.path || (l.infinite && path.isWithin(l.path)))) {
            // `l` refers into the list and is invalid after the removal, so the loop is left at
            // once.
            m_locks.removeAt(i);
            return true;
        }
    }
    return false;
}

QList<LockTable::Lock> LockTable::covering(const ServedPath &path)
{
    QMutexLocker lock(&m_mutex);
    expire();
    QList<Lock> out;
    for (const Lock &l : std::as_const(m_locks))
        if (path == l.path || (l.infinite && path.isWithin(l.path)))
            out.append(l);
    return out;
}

QList<LockTable::Lock> LockTable::within(const ServedPath &path)
{
    QMutexLocker lock(&m_mutex);
    expire();
    QList<Lock> out;
    for (const Lock &l : std::as_const(m_locks))
        if (l.path.isWithin(path))
            out.append(l);
    return out;
}

// Takes no mutex itself, because covering() and within() each lock it and QMutex is not recursive
// by default. A lock found by both is merely checked twice, and a path without locks is permitted.
bool LockTable::permits(const ServedPath &path, const QList<QByteArray> &tokens, bool wholeTree)
{
    QList<Lock> relevant = covering(path);
    if (wholeTree)
        relevant += within(path);
    for (const Lock &l : std::as_const(relevant))
        if (!tokens.contains(l.token))
            return false;
    return true;
}

void LockTable::removeTree(const ServedPath &path)
{
    QMutexLocker lock(&m_mutex);
    m_locks.removeIf([&path](const Lock &l) { return l.path.isWithin(path); });
}

} // namespace zembo
