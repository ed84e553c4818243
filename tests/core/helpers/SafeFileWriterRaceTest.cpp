// A viewer's save as root acting for an account, while a process of that account keeps
// exchanging a folder above the file's (and the file itself) with a link to a folder of root's
// holding a file of the same path: root's file must stay as it was, even when the save
// is told to replace whatever stands at the name.

#include "core/helpers/SafeFileWriter.h"
#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

constexpr int kRacedRuns = 30;

class SafeFileWriterRace : public ScratchUserTest
{
protected:
    QString accountsFile(const QString &folder)
    {
        const QString path = userFolder(folder) + QStringLiteral("/a.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the account's\n");
        file.close();
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), account->uid, account->gid), 0);
        return path;
    }
};

TEST_F(SafeFileWriterRace, ReplacingNeverReachesRootsFile)
{
    if (IsSkipped())
        return;
    ASSERT_TRUE(QDir(rootOnly.path()).mkdir(QStringLiteral("box")));
    const QString roots = rootOnly.path() + QStringLiteral("/box/a.txt");
    {
        QFile file(roots);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("root only\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(roots).constData(), 0600), 0);
    const struct stat rootsBefore = lstatOf(roots);

    // Without the racing process the file is saved, still the account's.
    const QString quiet = accountsFile(QStringLiteral("quiet/mid/box"));
    SafeFileWriter::Identity id;
    ASSERT_TRUE(SafeFileWriter::noteFile(quiet, &id));
    EXPECT_EQ(SafeFileWriter::save(id, "saved\n", true).result, SafeFileWriter::Result::Saved);
    EXPECT_EQ(lstatOf(quiet).st_uid, account->uid);
    {
        QFile saved(quiet);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), "saved\n");
    }

    long exchanges = 0;
    for (int run = 0; run < kRacedRuns; ++run) {
        const QString parent = account->home + QStringLiteral("/race%1").arg(run);
        const QString path = accountsFile(QStringLiteral("race%1/mid/box").arg(run));
        SafeFileWriter::Identity noted;
        ASSERT_TRUE(SafeFileWriter::noteFile(path, &noted));
        {
            const QByteArray box = QFile::encodeName(QFileInfo(path).path());
            LinkRacer files(*account, box, "a.txt", QFile::encodeName(roots));
            LinkRacer folders(*account, QFile::encodeName(parent), "mid", QFile::encodeName(rootOnly.path()));
            ASSERT_TRUE(files.isRunning() && folders.isRunning());
            (void)SafeFileWriter::save(noted, "saved\n", true);
            exchanges += files.exchanges() + folders.exchanges();
        }
        const struct stat after = lstatOf(roots);
        ASSERT_EQ(after.st_ino, rootsBefore.st_ino) << "run " << run;
        QFile file(roots);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_EQ(file.readAll(), "root only\n") << "run " << run;
        ASSERT_EQ(after.st_uid, 0u);
        ASSERT_EQ(after.st_mode & 07777, 0600u);
        ASSERT_EQ(QDir(rootOnly.path() + QStringLiteral("/box"))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("a.txt")})
            << "run " << run;
    }
    EXPECT_GT(exchanges, 0) << "the racing processes exchanged nothing";
}

} // namespace
} // namespace zembo::test
