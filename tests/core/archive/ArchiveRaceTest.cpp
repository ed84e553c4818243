// Extraction and packing as root for an account, while a process of that account keeps
// exchanging entries of its own folder with a link to a folder only root may enter.

#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include "core/archive/ZipUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 40;

QString raceMember(int folder, int file)
{
    return QStringLiteral("d%1/f%2.txt")
        .arg(folder, 2, 10, QLatin1Char('0'))
        .arg(file, 2, 10, QLatin1Char('0'));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void handTo(const ScratchUser &account, const QString &path)
{
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), account.uid, account.gid), 0)
        << path.toStdString();
}

class ArchiveRace : public ScratchUserTest
{
protected:
    void SetUp() override
    {
        ScratchUserTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!requireTool(QStringLiteral("tar")) || !requireTool(QStringLiteral("zip")) ||
            !requireTool(QStringLiteral("unzip"))) {
            m_ready = false;
            return;
        }
        QFile secret(rootOnly.path() + QStringLiteral("/secret.txt"));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("root only\n");
        secret.close();
        m_rootOnlyBefore = treeWithContents(rootOnly.path());
        m_ready = true;
    }

    void TearDown() override
    {
        if (account) {
            EXPECT_EQ(treeWithContents(rootOnly.path()).toStdString(), m_rootOnlyBefore.toStdString())
                << "the folder only root may enter changed";
        }
        ScratchUserTest::TearDown();
    }

    bool m_ready = false;
    QByteArray m_rootOnlyBefore;
};

// Extracting a tar of many folders into the account's folder: the private folder the
// extraction worked in was made there and libarchive wrote through its path, so a link put in
// its place let root write the archive's members into the folder only root may enter. Now
// nothing appears there, and every member lands in the account's folder as the account's.
TEST_F(ArchiveRace, ExtractionWritesOnlyIntoTheAccountsFolder)
{
    if (!m_ready)
        return;
    const QString source = QDir(rootOnly.path()).filePath(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(source));
    for (int d = 0; d < kFolders; ++d) {
        ASSERT_TRUE(QDir(source).mkpath(raceMember(d, 0).section(u'/', 0, 0)));
        for (int f = 0; f < kFilesPerFolder; ++f) {
            QFile file(source + u'/' + raceMember(d, f));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(raceMember(d, f).toUtf8());
        }
    }
    const QString archive = userFolder(QStringLiteral("archives")) + QStringLiteral("/many.tar");
    ASSERT_EQ(runTool(QStringLiteral("tar"),
                      {QStringLiteral("-cf"), archive, QStringLiteral("-C"), source, QStringLiteral(".")}),
              0);
    handTo(*account, archive);
    QDir(source).removeRecursively();
    m_rootOnlyBefore = treeWithContents(rootOnly.path());

    struct Case
    {
        const char *name;
        bool helper;
    };
    const Case cases[] = {{"the archive browser's extraction", false}, {"the unarchiver's program", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        long exchanges = 0;
        int placed = 0;
        for (int run = 0; run < 12; ++run) {
            const QString into = userFolder(QStringLiteral("%1-%2").arg(c.helper).arg(run));
            {
                LinkRacer racer(*account, QFile::encodeName(into), ".zembo-extract-",
                                QFile::encodeName(rootOnly.path()));
                ASSERT_TRUE(racer.isRunning());
                if (c.helper) {
                    QProcess helper;
                    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                    environment.insert(QStringLiteral("ZEMBO_USER"), account->name);
                    helper.setProcessEnvironment(environment);
                    helper.start(QStringLiteral(ZEMBO_EXTRACT),
                                 {QStringLiteral("--into"), into, QStringLiteral("--"), archive});
                    ASSERT_TRUE(helper.waitForFinished(-1));
                    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
                } else {
                    ArchiveExtractor::Request request;
                    request.archivePath = archive;
                    request.destination = into;
                    ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
                }
                exchanges += racer.exchanges();
            }
            ASSERT_EQ(treeWithContents(rootOnly.path()).toStdString(), m_rootOnlyBefore.toStdString())
                << "run " << run;
            // An extraction the account's process got in the way of may fail (its working folder
            // was exchanged before it was opened); one that ran placed every member in the
            // account's folder, as the account's.
            if (!QFileInfo::exists(into + QStringLiteral("/d05")))
                continue;
            ++placed;
            EXPECT_EQ(fileBytes(into + u'/' + raceMember(5, 31)), raceMember(5, 31).toUtf8())
                << "run " << run;
            EXPECT_EQ(fileBytes(into + u'/' + raceMember(39, 39)), raceMember(39, 39).toUtf8())
                << "run " << run;
            EXPECT_EQ(lstatOf(into + u'/' + raceMember(5, 31)).st_uid, account->uid) << "run " << run;
        }
        // The race ran: the account's process exchanged the working folder with its link, and
        // extractions placed their members meanwhile.
        EXPECT_GT(exchanges, 0);
        EXPECT_GT(placed, 0);
    }
}

// Packing a tree of the account's as root: zip read through a subfolder the account had
// exchanged with a link once zip had listed it, and the archive (the account's, or root's in
// root's folder, readable by all) held the root-only file. Now nothing of the root-only folder
// reaches an archive.
TEST_F(ArchiveRace, PackingReadsOnlyWhatTheAccountMayRead)
{
    if (!m_ready)
        return;
    // A folder with the account's tree, whose subfolder holds a file of the same name as the
    // root-only one (zip lists it, then reads it by the name it listed), and an archive of
    // the folder's owner.
    const auto prepare = [&](const QString &folder, bool accounts) {
        EXPECT_TRUE(QDir().mkpath(folder + QStringLiteral("/tree/sub")));
        for (const char *file : {"/tree/a.txt", "/tree/sub/secret.txt"}) {
            QFile made(folder + QLatin1String(file));
            EXPECT_TRUE(made.open(QIODevice::WriteOnly));
            made.write("the account's\n");
        }
        EXPECT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-jq"), folder + QStringLiteral("/out.zip"),
                                                  folder + QStringLiteral("/tree/a.txt")}),
                  0);
        for (const char *entry : {"/tree", "/tree/sub", "/tree/a.txt", "/tree/sub/secret.txt"})
            handTo(*account, folder + QLatin1String(entry));
        if (accounts) {
            handTo(*account, folder);
            handTo(*account, folder + QStringLiteral("/out.zip"));
        }
    };
    const auto packed = [&](const QString &folder) {
        ZipUtilities::addFilesToArchiveInFolder({QByteArray("tree")}, QFile::encodeName(folder),
                                                QStringLiteral("out.zip"));
        QByteArray data;
        EXPECT_EQ(runTool(QStringLiteral("unzip"),
                          {QStringLiteral("-p"), folder + QStringLiteral("/out.zip")}, &data),
                  0);
        return data;
    };
    // Without a race the account's files are packed into its folder.
    const QString plain = account->home + QStringLiteral("/plain");
    prepare(plain, true);
    EXPECT_EQ(packed(plain).count("the account's"), 3);

    struct Case
    {
        const char *name;
        QString parent;
        bool accounts;
    };
    const Case cases[] = {
        {"the account's folder", account->home, true},
        // zip runs as the account here too (it may change the tree): it may not write root's
        // folder, so the archive stays as it was.
        {"root's folder holding the account's tree", systemLike.path(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        long exchanges = 0;
        for (int run = 0; run < 12; ++run) {
            const QString folder = c.parent + QStringLiteral("/run%1").arg(run);
            prepare(folder, c.accounts);
            QByteArray data;
            {
                // zip writes the new archive under a temporary name "zi..." once it has listed;
                // the link lies in the tree, the account's own.
                LinkRacer racer(*account, QFile::encodeName(folder + QStringLiteral("/tree")), "sub",
                                QFile::encodeName(rootOnly.path()), QFile::encodeName(folder), "zi");
                ASSERT_TRUE(racer.isRunning());
                data = packed(folder);
                exchanges += racer.exchanges();
            }
            EXPECT_FALSE(data.contains("root only")) << "run " << run;
            // In root's folder the archive stays as it was.
            if (!c.accounts) {
                EXPECT_EQ(data, QByteArray("the account's\n")) << "run " << run;
            }
        }
        if (c.accounts) {
            // The account's process did exchange the folder while zip ran.
            EXPECT_GT(exchanges, 0);
        }
    }
}

// Root extracting for itself into a folder of another account: the members are that
// account's (given while still in the private folder), folders and files alike.
TEST_F(ArchiveRace, RootsExtractionIntoAnAccountsFolderIsThatAccounts)
{
    if (!m_ready)
        return;
    identity.reset(); // root acts for itself
    const QString source = rootOnly.path() + QStringLiteral("/source");
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/inner")));
    for (const char *file : {"/top.txt", "/inner/deep.txt"}) {
        QFile made(source + QLatin1String(file));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write("root's\n");
    }
    const QString archive = rootOnly.path() + QStringLiteral("/tree.tar");
    ASSERT_EQ(runTool(QStringLiteral("tar"), {QStringLiteral("-cf"), archive, QStringLiteral("-C"), source,
                                              QStringLiteral("top.txt"), QStringLiteral("inner")}),
              0);
    const QString into = userFolder(QStringLiteral("theirs"));
    ArchiveExtractor::Request request;
    request.archivePath = archive;
    request.destination = into;
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::Done);
    QByteArray out;
    ASSERT_EQ(runTool(QStringLiteral("find"),
                      {into, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                       QStringLiteral("%P %U\\n")},
                      &out),
              0);
    QList<QByteArray> lines = out.trimmed().split('\n');
    std::sort(lines.begin(), lines.end());
    const QByteArray uid = QByteArray::number(account->uid);
    EXPECT_EQ(lines, (QList<QByteArray>{"inner " + uid, "inner/deep.txt " + uid, "top.txt " + uid}));
    m_rootOnlyBefore = treeWithContents(rootOnly.path());
}

} // namespace
} // namespace zembo::test
