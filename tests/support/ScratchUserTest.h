#pragma once

// Base of the tests that run as root for the scratch account: the account's home is emptied
// before and after each test, the test acts for the account through ScratchUserIdentity, and
// two folders of root stand ready: one only root may enter, one like a system library folder.
#include "support/ScratchUser.h"
#include "support/ScratchUserIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo::test {

class ScratchUserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        account = ScratchUser::shared();
        if (!account)
            GTEST_SKIP();
        clearHome();
        identity = std::make_unique<ScratchUserIdentity>(*account);
        ASSERT_TRUE(rootOnly.isValid() && systemLike.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(rootOnly.path()).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(systemLike.path()).constData(), 0755), 0);
    }
    void TearDown() override
    {
        identity.reset();
        if (account)
            clearHome();
    }
    void clearHome()
    {
        QDir home(account->home);
        for (const QFileInfo &entry :
             home.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }
    // Makes a folder of the user's home as the user would have it (every folder on the way
    // owned by the user).
    QString userFolder(const QString &relative)
    {
        const QString path = account->home + u'/' + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        for (QString dir = path; dir.startsWith(account->home + u'/'); dir = QFileInfo(dir).path())
            EXPECT_EQ(::lchown(QFile::encodeName(dir).constData(), account->uid, account->gid), 0);
        return path;
    }
    // Plants a link in the user's home as the user would (owned by the user).
    void plantLink(const QString &relative, const QString &target)
    {
        const QByteArray path = QFile::encodeName(account->home + u'/' + relative);
        userFolder(QFileInfo(relative).path());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        ASSERT_EQ(::lchown(path.constData(), account->uid, account->gid), 0);
    }

    const ScratchUser *account = nullptr;
    std::unique_ptr<ScratchUserIdentity> identity;
    QTemporaryDir rootOnly;
    QTemporaryDir systemLike;
};

} // namespace zembo::test
