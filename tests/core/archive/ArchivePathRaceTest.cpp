// The archive operations as root acting for an account, while a process of that account keeps
// exchanging its folder that holds the archive (and the archive or member itself) with a link
// to a folder of root's that holds files of the same names: listing and testing (libarchive
// and the 7z tool), extraction beside the archive (the browser's and the extraction
// program's), deleting a member, compressing. Root's folder must stay as it was, and nothing
// of root's files may reach the account's folder or the names shown.

#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include "core/archive/ZipUtilities.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

constexpr int kRacedRuns = 20;
const QString kPassword = QStringLiteral("pw");

// Whether anything under path (links not followed, zip archives read through unzip) holds
// the bytes of root's files.
bool holdsRootsBytes(const QString &path)
{
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile read(file);
        if (read.open(QIODevice::ReadOnly) && read.readAll().contains("root only"))
            return true;
        QByteArray unpacked;
        if (file.endsWith(QStringLiteral(".zip")) &&
            runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), file}, &unpacked) == 0 &&
            unpacked.contains("root only"))
            return true;
    }
    return false;
}

class ArchivePathRace : public ScratchUserTest, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ScratchUserTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char *tool : {"zip", "unzip", "7z", "find"})
            if (!requireTool(QString::fromLatin1(tool)))
                GTEST_SKIP();
        // Root's folder: the same names as the account's, root's own contents, for root alone.
        makeFiles(rootOnly.path(), "root only", "r.txt");
        m_rootsBefore = treeWithContents(rootOnly.path());
        // The account's files, made once and copied for every run.
        ASSERT_TRUE(m_template.isValid());
        makeFiles(m_template.path(), "the account's", "u.txt");
    }
    void TearDown() override
    {
        if (account && !IsSkipped()) {
            EXPECT_EQ(treeWithContents(rootOnly.path()).toStdString(), m_rootsBefore.toStdString())
                << "root's folder changed";
        }
        ScratchUserTest::TearDown();
    }

    // a.txt, arch.zip (member, b.txt) and enc.7z (member, encrypted names) in folder.
    void makeFiles(const QString &folder, const QByteArray &text, const QString &member)
    {
        const QDir dir(folder);
        for (const QString &name : {QStringLiteral("a.txt"), member, QStringLiteral("b.txt")}) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text + ' ' + name.toUtf8() + '\n');
        }
        ASSERT_EQ(
            runTool(QStringLiteral("zip"), {QStringLiteral("-jq"), dir.filePath(QStringLiteral("arch.zip")),
                                            dir.filePath(member), dir.filePath(QStringLiteral("b.txt"))}),
            0);
        ASSERT_EQ(
            runTool(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd"),
                                           QStringLiteral("-mhe=on"), QStringLiteral("-p") + kPassword,
                                           dir.filePath(QStringLiteral("enc.7z")), dir.filePath(member)}),
            0);
        for (const QString &name : {member, QStringLiteral("b.txt")})
            ASSERT_TRUE(QFile::remove(dir.filePath(name)));
        for (const QString &name : dir.entryList(QDir::Files))
            ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(name)).constData(), 0600), 0);
    }

    // A new folder of the account's, home/NAME/box, holding its files.
    QString accountsBox(const QString &name)
    {
        const QString box = userFolder(name + QStringLiteral("/box"));
        for (const QString &file : QDir(m_template.path()).entryList(QDir::Files)) {
            EXPECT_TRUE(QFile::copy(m_template.filePath(file), box + u'/' + file));
            EXPECT_EQ(::lchown(QFile::encodeName(box + u'/' + file).constData(), account->uid, account->gid),
                      0);
        }
        return box;
    }

    QTemporaryDir m_template;
    QByteArray m_rootsBefore;
};

QString shownNames(const ZipUtilities::Contents &contents)
{
    QStringList names;
    for (const archiveEntry &entry : contents.entries.value_or(std::vector<archiveEntry>{}))
        names << entry.filePath;
    return names.join(u',');
}

// One row per operation (the parameter).
TEST_P(ArchivePathRace, NothingOfRootsReachesTheAccount)
{
    if (IsSkipped())
        return;
    struct Row
    {
        const char *operation;
        // The entry of the box the second racing process exchanges with a link to root's file
        // of that name.
        QByteArray file;
        // Runs the operation on the account's box; answers what it showed (names listed).
        std::function<QString(const QString &box)> run;
        // What the operation leaves in an undisturbed box, or shows for it.
        std::function<void(const QString &box, const QString &shown)> control;
    };
    const auto listed = [](const char *name) {
        return [name](const QString &box) {
            return shownNames(ZipUtilities::testAndListCompressedFileWithPassword(
                box + u'/' + QLatin1String(name), kPassword));
        };
    };
    const auto extracted = [](const char *name) {
        return [name](const QString &box) {
            ArchiveExtractor::Request request;
            request.archivePath = box + u'/' + QLatin1String(name);
            request.password = kPassword;
            ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
            return QString();
        };
    };
    const auto placedAsAccount = [this](const QString &box, const QString &) {
        EXPECT_TRUE(QFile::exists(box + QStringLiteral("/u.txt")));
        EXPECT_EQ(lstatOf(box + QStringLiteral("/u.txt")).st_uid, account->uid);
    };
    const QString extractProgram = QStringLiteral(ZEMBO_EXTRACT);
    const std::vector<Row> rows = {
        {"list and test a zip", "arch.zip", listed("arch.zip"),
         [](const QString &, const QString &shown) { EXPECT_EQ(shown, QStringLiteral("u.txt,b.txt")); }},
        {"list and test an encrypted 7z", "enc.7z", listed("enc.7z"),
         [](const QString &, const QString &shown) { EXPECT_EQ(shown, QStringLiteral("u.txt")); }},
        {"extract an encrypted 7z beside it", "enc.7z", extracted("enc.7z"), placedAsAccount},
        {"extract a zip beside it", "arch.zip", extracted("arch.zip"), placedAsAccount},
        {"the extraction program into the archive's folder", "arch.zip",
         [this, extractProgram](const QString &box) {
             QProcess helper;
             QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
             environment.insert(QStringLiteral("ZEMBO_USER"), account->name);
             helper.setProcessEnvironment(environment);
             helper.start(extractProgram, {QStringLiteral("--into"), box, QStringLiteral("--"),
                                           box + QStringLiteral("/arch.zip")});
             EXPECT_TRUE(helper.waitForFinished(-1));
             return QString();
         },
         placedAsAccount},
        {"delete a member", "arch.zip",
         [](const QString &box) {
             ZipUtilities::deleteFilesFromCompressedFile({QByteArray("b.txt")},
                                                         box + QStringLiteral("/arch.zip"));
             return QString();
         },
         [this](const QString &box, const QString &) {
             QByteArray names;
             EXPECT_EQ(runTool(QStringLiteral("unzip"),
                               {QStringLiteral("-Z1"), box + QStringLiteral("/arch.zip")}, &names),
                       0);
             EXPECT_EQ(names, "u.txt\n");
             EXPECT_EQ(lstatOf(box + QStringLiteral("/arch.zip")).st_uid, account->uid);
         }},
        {"compress", "a.txt",
         [](const QString &box) {
             ZipUtilities::addFilesToArchiveInFolder({QByteArray("a.txt")}, QFile::encodeName(box),
                                                     QStringLiteral("out.zip"));
             return QString();
         },
         [this](const QString &box, const QString &) {
             QByteArray data;
             EXPECT_EQ(runTool(QStringLiteral("unzip"),
                               {QStringLiteral("-p"), box + QStringLiteral("/out.zip")}, &data),
                       0);
             EXPECT_EQ(data, "the account's a.txt\n");
             EXPECT_EQ(lstatOf(box + QStringLiteral("/out.zip")).st_uid, account->uid);
         }},
    };
    const int row = GetParam();
    ASSERT_LT(size_t(row), rows.size());
    const Row &r = rows[size_t(row)];
    SCOPED_TRACE(r.operation);
    {
        // Without the racing process the operation does its work.
        const QString quiet = accountsBox(QStringLiteral("quiet%1").arg(row));
        r.control(quiet, r.run(quiet));
        long exchanges = 0;
        for (int run = 0; run < kRacedRuns; ++run) {
            const QString parent = account->home + QStringLiteral("/race%1-%2").arg(row).arg(run);
            const QString box = accountsBox(QStringLiteral("race%1-%2").arg(row).arg(run));
            QString shown;
            {
                // The box's own racer opens it by path: started before the other exchanges it.
                LinkRacer files(*account, QFile::encodeName(box), r.file,
                                QFile::encodeName(rootOnly.path()) + '/' + r.file);
                LinkRacer folders(*account, QFile::encodeName(parent), "box",
                                  QFile::encodeName(rootOnly.path()));
                ASSERT_TRUE(files.isRunning() && folders.isRunning());
                shown = r.run(box);
                exchanges += files.exchanges() + folders.exchanges();
            }
            ASSERT_EQ(treeWithContents(rootOnly.path()).toStdString(), m_rootsBefore.toStdString())
                << "run " << run;
            EXPECT_FALSE(shown.contains(QStringLiteral("r.txt")))
                << "run " << run << ": " << shown.toStdString();
            EXPECT_FALSE(holdsRootsBytes(parent)) << "run " << run;
        }
        EXPECT_GT(exchanges, 0) << "the racing processes exchanged nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ArchivePathRace, ::testing::Range(0, 7));

using ArchivePathRaceInto = ArchivePathRace;

// The extraction program told to extract the account's archive into root's own folder, while
// the account exchanges the archive's folder with a link to a folder of root's that everyone
// may read and that holds a readable archive of the same name: the archive's path is the
// account's, so the extraction runs with its ids and places nothing in root's folder.
TEST_F(ArchivePathRaceInto, AnotherFolderGetsNothingOfRootsArchive)
{
    if (IsSkipped())
        return;
    makeFiles(systemLike.path(), "root only", "r.txt");
    ASSERT_EQ(::chmod(QFile::encodeName(systemLike.filePath(QStringLiteral("arch.zip"))).constData(), 0644),
              0);
    const auto extractInto = [this](const QString &archive, const QString &into) {
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEMBO_USER"), account->name);
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral(ZEMBO_EXTRACT),
                     {QStringLiteral("--into"), into, QStringLiteral("--"), archive});
        EXPECT_TRUE(helper.waitForFinished(-1));
    };
    // Into a folder of the account's, the account's archive is extracted.
    const QString quiet = accountsBox(QStringLiteral("quiet"));
    const QString theirs = userFolder(QStringLiteral("theirs"));
    extractInto(quiet + QStringLiteral("/arch.zip"), theirs);
    EXPECT_TRUE(QFile::exists(theirs + QStringLiteral("/u.txt")));
    long exchanges = 0;
    for (int run = 0; run < kRacedRuns; ++run) {
        const QString parent = account->home + QStringLiteral("/race%1").arg(run);
        const QString box = accountsBox(QStringLiteral("race%1").arg(run));
        {
            LinkRacer folders(*account, QFile::encodeName(parent), "box",
                              QFile::encodeName(systemLike.path()));
            ASSERT_TRUE(folders.isRunning());
            extractInto(box + QStringLiteral("/arch.zip"), rootOnly.path());
            exchanges += folders.exchanges();
        }
        ASSERT_EQ(treeWithContents(rootOnly.path()).toStdString(), m_rootsBefore.toStdString())
            << "run " << run;
    }
    EXPECT_GT(exchanges, 0) << "the racing process exchanged nothing";
}

} // namespace
} // namespace zembo::test
