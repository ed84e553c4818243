// Files written beside a shown file as root acting for an account (a property list saved, the
// tiles of a cut picture), while a process of that account keeps exchanging a folder above the
// file (and the file itself) with a link to a folder of root's holding the same names: root's
// folder must stay as it was.

#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include "core/types/Manipulation.h"
#include "platform/foundation/PlistCodec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

constexpr int kRacedRuns = 20;

class WriterPathRace : public ScratchUserTest
{
protected:
    // box/a.plist in folder, given to owner.
    void makeFile(const QString &folder, const QByteArray &text, uid_t owner, gid_t group)
    {
        const QString path = folder + QStringLiteral("/a.plist");
        ASSERT_TRUE(PlistCodec::save(PlistValue(QString::fromUtf8(text)), path, PlistCodec::Format::Xml));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
    }
};

TEST_F(WriterPathRace, RootsFolderStaysAsItWas)
{
    if (IsSkipped() || !requireTool(QStringLiteral("find")))
        return;
    ASSERT_TRUE(QDir(rootOnly.path()).mkdir(QStringLiteral("box")));
    makeFile(rootOnly.path() + QStringLiteral("/box"), "root only", 0, 0);
    const QByteArray rootsBefore = treeWithContents(rootOnly.path());
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    struct Row
    {
        const char *operation;
        std::function<void(const QString &file)> run;
        // What the operation leaves beside an undisturbed file.
        std::function<void(const QString &file)> control;
    };
    const std::vector<Row> rows = {
        {"property list saved",
         [](const QString &file) { PlistCodec::save(PlistValue("saved"), file, PlistCodec::Format::Xml); },
         [this](const QString &file) {
             EXPECT_EQ(PlistCodec::load(file).value_or(PlistValue()).toString(), QStringLiteral("saved"));
             EXPECT_EQ(lstatOf(file).st_uid, account->uid);
         }},
        {"tiles of a picture",
         [&](const QString &file) {
             Manipulation::createTilesWithPathWithSize(picture, file, QSizeF(32, 32));
         },
         [this](const QString &file) {
             const QString tile = QFileInfo(file).path() + QStringLiteral("/a_100_0_0.png");
             EXPECT_TRUE(QFileInfo::exists(tile));
             EXPECT_EQ(lstatOf(tile).st_uid, account->uid);
         }},
    };
    long exchanges = 0;
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.operation);
        ++n;
        const QString quiet = userFolder(QStringLiteral("quiet%1/mid/box").arg(n));
        makeFile(quiet, "the account's", account->uid, account->gid);
        row.run(quiet + QStringLiteral("/a.plist"));
        row.control(quiet + QStringLiteral("/a.plist"));
        for (int run = 0; run < kRacedRuns; ++run) {
            const QString parent = userFolder(QStringLiteral("race%1-%2").arg(n).arg(run));
            const QString box = userFolder(QStringLiteral("race%1-%2/mid/box").arg(n).arg(run));
            makeFile(box, "the account's", account->uid, account->gid);
            {
                LinkRacer files(*account, QFile::encodeName(box), "a.plist",
                                QFile::encodeName(rootOnly.path()) + "/box/a.plist");
                LinkRacer folders(*account, QFile::encodeName(parent), "mid",
                                  QFile::encodeName(rootOnly.path()));
                ASSERT_TRUE(files.isRunning() && folders.isRunning());
                row.run(box + QStringLiteral("/a.plist"));
                exchanges += files.exchanges() + folders.exchanges();
            }
            ASSERT_EQ(treeWithContents(rootOnly.path()).toStdString(), rootsBefore.toStdString())
                << "run " << run;
        }
    }
    EXPECT_GT(exchanges, 0) << "the racing processes exchanged nothing";
}

} // namespace
} // namespace zembo::test
