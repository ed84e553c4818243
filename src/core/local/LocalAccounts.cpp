/*
 * Collects user and group names by reading both account databases under one lock, then sorts each
 * list; shared() does this once on a background pool and hands every caller the same future.
 */
#include "local/LocalAccounts.h"

#include "platform/foundation/MainThread.h"

#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <grp.h>
#include <pwd.h>

namespace zembo {

namespace {

QStringList sortedUnique(QStringList names)
{
    // unique drops only neighbouring equals, so sorting comes first: b, a, b becomes a, b, b, then
    // a, b.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

QMutex g_databaseLock; // getpwent and getgrent keep one position per process

} // namespace

LocalAccounts::Lists LocalAccounts::enumerate()
{
    const QMutexLocker lock(&g_databaseLock);
    Lists lists;
    ::setpwent();
    while (const passwd *entry = ::getpwent())
        if (entry->pw_name && *entry->pw_name)
            lists.users << QString::fromUtf8(entry->pw_name);
    ::endpwent();
    ::setgrent();
    while (const group *entry = ::getgrent())
        if (entry->gr_name && *entry->gr_name)
            lists.groups << QString::fromUtf8(entry->gr_name);
    ::endgrent();
    lists.users = sortedUnique(lists.users);
    lists.groups = sortedUnique(lists.groups);
    return lists;
}

QFuture<LocalAccounts::Lists> LocalAccounts::shared()
{
    // Simultaneous first calls still start one run, as a static local is initialised once.
    static const QFuture<Lists> lists = QtConcurrent::run(&backgroundPool(), &LocalAccounts::enumerate);
    return lists;
}

} // namespace zembo
