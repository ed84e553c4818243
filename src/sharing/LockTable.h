#pragma once

#include "sharing/ServedPath.h"

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <functional>
#include <optional>

namespace zembo {

// The WebDAV write locks of the run: exclusive and shared, depth 0 or infinity, each with a
// token ("urn:uuid:...") and a timeout. Any thread.
class LockTable
{
public:
    struct Lock
    {
        QByteArray token;
        ServedPath path;
        bool exclusive = true;
        bool infinite = true;
        QByteArray owner; // the owner element as sent
        qint64 timeoutSeconds = 0;
        qint64 expiresAt = 0;
    };

    LockTable();
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // A new lock; none when another lock conflicts with it.
    std::optional<Lock> acquire(const ServedPath &path, bool exclusive, bool infinite,
                                const QByteArray &owner, qint64 timeoutSeconds);
    // Refreshes the lock of the token that covers the path; none when there is no such lock.
    std::optional<Lock> refresh(const ServedPath &path, const QByteArray &token, qint64 timeoutSeconds);
    // Removes the lock of the token when it covers the path; false otherwise.
    bool release(const ServedPath &path, const QByteArray &token);
    // The locks that cover the path (on it, or on a folder above with depth infinity).
    QList<Lock> covering(const ServedPath &path);
    // The locks on the path or anywhere below it.
    QList<Lock> within(const ServedPath &path);
    // True when every lock on the path (and below it, for a whole tree) has its token among
    // the given ones.
    bool permits(const ServedPath &path, const QList<QByteArray> &tokens, bool wholeTree);
    // Forgets the locks on the path and below it (the resource went away).
    void removeTree(const ServedPath &path);

private:
    void expire();

    QMutex m_mutex;
    QList<Lock> m_locks;
    std::function<qint64()> m_clock;
};

} // namespace zembo
