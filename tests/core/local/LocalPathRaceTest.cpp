// The local store's changes as root acting for an account, while a process of that account
// keeps exchanging its folder that holds the entry (and the entry itself) with a link to a
// folder of root's holding entries of the same names: copies, moves, removal, links, new
// folders and files, renaming and permissions. Root's folder must stay as it was and nothing
// of root's files may reach the account's folder.

#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include "core/local/FileHandlerLocal.h"
#include "core/local/LocalEntryChanges.h"
#include "core/local/LocalFileOperations.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QUrl>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

constexpr int kRacedRuns = 20;

// Whether a file under path (links not followed) holds the bytes of root's files.
bool holdsRootsBytes(const QString &path)
{
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile read(it.next());
        if (read.open(QIODevice::ReadOnly) && read.readAll().contains("root only"))
            return true;
    }
    return false;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LocalPathRace : public ScratchUserTest
{
protected:
    // a.txt and src.txt (0600) in folder, with text and the name as contents, given to owner.
    void makeFiles(const QString &folder, const QByteArray &text, uid_t owner, gid_t group)
    {
        for (const char *name : {"a.txt", "src.txt"}) {
            const QString path = folder + u'/' + QLatin1String(name);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text + ' ' + name + '\n');
            file.close();
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
        }
    }
};

// One row per operation; each works on the account's folder "box".
TEST_F(LocalPathRace, RootsFolderStaysAsItWas)
{
    if (IsSkipped())
        return;
    if (!requireTool(QStringLiteral("find")))
        return;
    makeFiles(rootOnly.path(), "root only", 0, 0);
    const QByteArray rootsBefore = treeWithContents(rootOnly.path());
    using Ops = LocalFileOperations;
    const auto b = [](const QString &box, const char *name) { return QFile::encodeName(box + u'/' + name); };
    const auto url = [](const QString &box, const char *name) {
        return QUrl::fromLocalFile(box + u'/' + QLatin1String(name));
    };
    const auto store = [](const QString &box) { return FileHandlerLocal(QUrl::fromLocalFile(box)); };
    struct Row
    {
        const char *operation;
        std::function<void(const QString &box)> run;
        // What the operation leaves in an undisturbed box.
        std::function<void(const QString &box)> control;
    };
    const auto replacedBySource = [&](const QString &box) {
        EXPECT_EQ(contentsOf(box + QStringLiteral("/a.txt")), "the account's src.txt\n");
        EXPECT_EQ(lstatOf(box + QStringLiteral("/a.txt")).st_uid, account->uid);
    };
    const auto madeAsAccount = [&](const char *name, mode_t kind) {
        return [this, name, kind](const QString &box) {
            const struct stat st = lstatOf(box + u'/' + QLatin1String(name));
            EXPECT_EQ(st.st_mode & S_IFMT, kind);
            EXPECT_EQ(st.st_uid, account->uid);
        };
    };
    const std::vector<Row> rows = {
        {"copy over a file",
         [&](const QString &box) { Ops::copyItemReplacing(b(box, "src.txt"), b(box, "a.txt"), {}); },
         replacedBySource},
        {"copy to a new name",
         [&](const QString &box) { Ops::copyItem(b(box, "src.txt"), b(box, "c.txt"), {}); },
         [&](const QString &box) {
             EXPECT_EQ(contentsOf(box + QStringLiteral("/c.txt")), "the account's src.txt\n");
         }},
        {"move over a file",
         [&](const QString &box) { Ops::moveItem(b(box, "src.txt"), b(box, "a.txt"), true, {}); },
         replacedBySource},
        {"remove", [&](const QString &box) { Ops::removeItem(b(box, "a.txt")); },
         [](const QString &box) { EXPECT_FALSE(QFileInfo::exists(box + QStringLiteral("/a.txt"))); }},
        {"link over a file", [&](const QString &box) { Ops::createLink("elsewhere", b(box, "a.txt"), true); },
         madeAsAccount("a.txt", S_IFLNK)},
        {"the store's new folder",
         [&](const QString &box) { store(box).createDirectoryAtURLAttributes(url(box, "new"), {}); },
         madeAsAccount("new", S_IFDIR)},
        {"the store's new file over a file",
         [&](const QString &box) {
             store(box).createFileAtURLContentsAttributes(url(box, "a.txt"), "made\n", {});
         },
         madeAsAccount("a.txt", S_IFREG)},
        {"the store's new link",
         [&](const QString &box) {
             store(box).createSymbolicLinkAtURLWithDestinationURL(url(box, "new.lnk"), url(box, "a.txt"));
         },
         madeAsAccount("new.lnk", S_IFLNK)},
        {"new folder", [&](const QString &box) { LocalEntryChanges::createFolder(b(box, "new"), {}); },
         madeAsAccount("new", S_IFDIR)},
        {"new empty file",
         [&](const QString &box) { LocalEntryChanges::createEmptyFile(b(box, "new.txt"), {}); },
         madeAsAccount("new.txt", S_IFREG)},
        {"new link",
         [&](const QString &box) { LocalEntryChanges::createLink(b(box, "new.lnk"), "a.txt", {}); },
         madeAsAccount("new.lnk", S_IFLNK)},
        {"rename", [&](const QString &box) { LocalEntryChanges::renameNoReplace(b(box, "a.txt"), "c.txt"); },
         madeAsAccount("c.txt", S_IFREG)},
        {"permissions",
         [&](const QString &box) {
             FileHandlerLocal::applyAttributesToTree(
                 b(box, "a.txt"), QVariantMap{{QString::fromLatin1(FileHandlerLocal::PermissionsKey), 0644}},
                 nullptr);
         },
         [](const QString &box) {
             EXPECT_EQ(lstatOf(box + QStringLiteral("/a.txt")).st_mode & 0777, 0644u);
         }},
    };
    long exchanges = 0;
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.operation);
        ++n;
        {
            // Without the racing process the operation does its work.
            const QString quiet = userFolder(QStringLiteral("quiet%1/box").arg(n));
            makeFiles(quiet, "the account's", account->uid, account->gid);
            row.run(quiet);
            row.control(quiet);
        }
        for (int run = 0; run < kRacedRuns; ++run) {
            const QString parent = account->home + QStringLiteral("/race%1-%2").arg(n).arg(run);
            const QString box = userFolder(QStringLiteral("race%1-%2/box").arg(n).arg(run));
            makeFiles(box, "the account's", account->uid, account->gid);
            {
                // The box's own racer opens it by path: started before the other exchanges it.
                LinkRacer files(*account, QFile::encodeName(box), "a.txt",
                                QFile::encodeName(rootOnly.path()) + "/a.txt");
                LinkRacer folders(*account, QFile::encodeName(parent), "box",
                                  QFile::encodeName(rootOnly.path()));
                ASSERT_TRUE(files.isRunning() && folders.isRunning());
                row.run(box);
                exchanges += files.exchanges() + folders.exchanges();
            }
            ASSERT_EQ(treeWithContents(rootOnly.path()).toStdString(), rootsBefore.toStdString())
                << "run " << run;
            EXPECT_FALSE(holdsRootsBytes(parent)) << "run " << run;
        }
    }
    EXPECT_GT(exchanges, 0) << "the racing processes exchanged nothing";
}

// The listing of the account's folder while that folder keeps being exchanged with a link to
// root's: what is shown is the account's folder, or nothing, never root's names.
TEST_F(LocalPathRace, ListingNeverShowsRootsNames)
{
    if (IsSkipped())
        return;
    makeFiles(rootOnly.path(), "root only", 0, 0);
    ASSERT_TRUE(QFile::rename(rootOnly.path() + QStringLiteral("/src.txt"),
                              rootOnly.path() + QStringLiteral("/r.txt")));
    const auto names = [](const QString &folder) {
        FileHandlerLocal store(QUrl::fromLocalFile(folder));
        QStringList shown;
        for (const FileInfoPtr &info :
             store.localContentOfURL(QUrl::fromLocalFile(folder)).value_or(QList<FileInfoPtr>{}))
            shown << info->fileName;
        shown.sort();
        return shown.join(u',');
    };
    const QString quiet = userFolder(QStringLiteral("quiet/box"));
    makeFiles(quiet, "the account's", account->uid, account->gid);
    EXPECT_EQ(names(quiet), QStringLiteral("a.txt,src.txt"));
    const QString parent = userFolder(QStringLiteral("race"));
    const QString box = userFolder(QStringLiteral("race/box"));
    makeFiles(box, "the account's", account->uid, account->gid);
    LinkRacer folders(*account, QFile::encodeName(parent), "box", QFile::encodeName(rootOnly.path()));
    ASSERT_TRUE(folders.isRunning());
    for (int run = 0; run < 10 * kRacedRuns; ++run)
        ASSERT_FALSE(names(box).contains(QStringLiteral("r.txt"))) << "run " << run;
    EXPECT_GT(folders.exchanges(), 0) << "the racing process exchanged nothing";
}

} // namespace
} // namespace zembo::test
