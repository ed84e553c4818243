#pragma once

#include "support/ScratchUser.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <sys/types.h>

namespace zembo::test {

// A process of an ordinary account that exchanges entries of its own folder with a link of
// its own (renameat2 with RENAME_EXCHANGE, as any account may in its folders), from
// construction until destruction. The link "bait" is made in the folder (the account's) and
// points at target.
class LinkRacer
{
public:
    // Each entry whose name starts with prefix is exchanged with the link and back, over and
    // over, the folder being read again between rounds so that entries made meanwhile are found.
    LinkRacer(const ScratchUser &account, const QByteArray &folder, const QByteArray &prefix,
              const QByteArray &target);
    // The entry at name (a path below the folder) is exchanged with the link once, as soon as
    // an entry whose name starts with trigger appears in the folder watched.
    LinkRacer(const ScratchUser &account, const QByteArray &folder, const QByteArray &name,
              const QByteArray &target, const QByteArray &watched, const QByteArray &trigger);
    ~LinkRacer();
    LinkRacer(const LinkRacer &) = delete;
    LinkRacer &operator=(const LinkRacer &) = delete;

    bool isRunning() const { return m_pid > 0; }
    // How many exchanges succeeded so far (the witness that the race ran).
    long exchanges() const;

private:
    void start(const ScratchUser &account, const QByteArray &folder, const QByteArray &prefix,
               const QByteArray &target, const QByteArray &watched, const QByteArray &trigger);

    pid_t m_pid = -1;
    std::atomic<long> *m_count = nullptr;
};

// Every entry of the tree at path with its owner, mode, kind, link target and a hash of a file's
// bytes, sorted: what a race against the racer above must leave as it was.
QByteArray treeWithContents(const QString &path);

} // namespace zembo::test
