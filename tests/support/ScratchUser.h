#pragma once

#include <QString>

#include <sys/types.h>

namespace zembo::test {

// An ordinary account made for the tests of one program: created by `useradd` (with its
// home) the first time a test asks for it, removed by `userdel -r` when the program's tests
// end. Only root can make one: elsewhere the asking test fails in CI and is skipped
// otherwise (use as: const ScratchUser *user = ScratchUser::shared(); if (!user) return;).
class ScratchUser
{
public:
    // The account, or nullptr (after reporting) when it cannot be made.
    static const ScratchUser *shared();

    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
    QString home;
};

} // namespace zembo::test
