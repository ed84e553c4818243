#pragma once

#include <QFuture>
#include <QStringList>

namespace zembo {

// The names of the machine's user accounts and groups, read from the account databases
// (`getpwent`, `getgrent`, so network directories count too) and decoded as UTF-8, sorted,
// each name once.
class LocalAccounts
{
public:
    struct Lists
    {
        QStringList users;
        QStringList groups;
    };

    // Reads both databases to their end now (slow with network directories: not on the
    // main thread).
    static Lists enumerate();
    // The lists of this run: enumerated once, on a worker, the first time they are asked for.
    static QFuture<Lists> shared();
};

} // namespace zembo
