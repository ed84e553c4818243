/*
 * Makes one system account per test program on first demand and removes it after the tests. A
 * GoogleTest global environment holds it: shared fills it through useradd and hands out the same
 * pointer from then on, and TearDown runs userdel and drops it. Both commands are tried again
 * every 100 ms while their error output mentions a lock, until the guard time has passed.
 */
#include "support/ScratchUser.h"

#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace zembo::test {

namespace {

// Removes the account once every test of the program has run.
class ScratchUserEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (!user)
            return;
        // Another program may hold the account files' lock for a moment.
        QByteArray err;
        bool removed = false;
        for (QDeadlineTimer guard(kGuardMs); !removed && !guard.hasExpired();) {
            removed = runTool(QStringLiteral("userdel"), {QStringLiteral("-r"), user->name}, nullptr, {},
                              &err) == 0;
            if (!removed && !err.contains("lock"))
                break;
            if (!removed)
                QThread::msleep(100);
        }
        EXPECT_TRUE(removed) << "userdel " << user->name.toStdString() << ": " << err.toStdString();
        // Pointers handed out by shared() are invalid from here on.
        user.reset();
    }

    std::unique_ptr<ScratchUser> user;
    bool failed = false;
};

ScratchUserEnvironment *environment()
{
    // The static runs its initialiser once, so the environment is registered a single time however
    // often this is called.
    static ScratchUserEnvironment *env = [] {
        auto *made = new ScratchUserEnvironment;
        ::testing::AddGlobalTestEnvironment(made); // gtest owns it
        return made;
    }();
    return env;
}

// Registered before the tests start, so that its TearDown runs after the last one.
[[maybe_unused]] const ScratchUserEnvironment *const g_registered = environment();

} // namespace

const ScratchUser *ScratchUser::shared()
{
    ScratchUserEnvironment *env = environment();
    if (env->user)
        return env->user.get();
    if (::geteuid() != 0) {
        if (inCI())
            ADD_FAILURE() << "this test makes a scratch account and must run as root in CI";
        else
            GTEST_LOG_(WARNING) << "not root: test needing a scratch account skipped";
        return nullptr;
    }
    // A failed useradd is remembered, so later tests fail at once instead of trying again.
    if (env->failed) {
        ADD_FAILURE() << "the scratch account could not be made";
        return nullptr;
    }
    // The pid keeps programs running side by side apart: pid 4321 gives zembot4321 with
    // /home/zembot4321.
    const QString name = QStringLiteral("zembot%1").arg(::getpid());
    const QString home = QStringLiteral("/home/") + name;
    QByteArray err;
    int rc = -1;
    for (QDeadlineTimer guard(kGuardMs); rc != 0 && !guard.hasExpired();) {
        rc = runTool(QStringLiteral("useradd"),
                     {QStringLiteral("-m"), QStringLiteral("-d"), home, QStringLiteral("-s"),
                      QStringLiteral("/bin/sh"), QStringLiteral("-U"), name},
                     nullptr, {}, &err);
        if (rc != 0 && !err.contains("lock"))
            break;
        if (rc != 0)
            QThread::msleep(100);
    }
    // getpwnam answers with storage that a later call may overwrite, so the fields are copied
    // straight away.
    const passwd *entry = rc == 0 ? ::getpwnam(name.toLocal8Bit().constData()) : nullptr;
    if (!entry) {
        env->failed = true;
        ADD_FAILURE() << "useradd failed: " << err.toStdString();
        return nullptr;
    }
    auto user = std::make_unique<ScratchUser>();
    user->name = name;
    user->uid = entry->pw_uid;
    user->gid = entry->pw_gid;
    user->home = QFile::decodeName(entry->pw_dir);
    env->user = std::move(user);
    return env->user.get();
}

} // namespace zembo::test
