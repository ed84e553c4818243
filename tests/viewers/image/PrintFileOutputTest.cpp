// Printing into a file as root: the pages land at the chosen name, never through a link there
// or above it.

#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include "viewers/image/ViewerFileActions.h"

#include <QFile>
#include <QImage>
#include <QPrinter>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

class PrintIntoFile : public ScratchUserTest
{
};

QByteArray headOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(5) : QByteArray();
}

// Qt's PDF engine opened the chosen file by its path as root: a link put at the name by the
// folder's owner made root write over the file it named. Now the pages replace the link, the
// file it names is untouched, and in the account's folder the printed file is the account's.
TEST_F(PrintIntoFile, ThePagesReplaceALinkAtTheNameAndBelongToTheFoldersUser)
{
    const QString picture = rootOnly.path() + QStringLiteral("/picture.png");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
    const QString victim = rootOnly.path() + QStringLiteral("/victim");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("root only\n");
    }
    const QString theirs = userFolder(QStringLiteral("print"));
    struct Case
    {
        const char *name;
        QString chosen;
        uid_t owner;
    };
    const Case cases[] = {
        {"the account's folder", theirs + QStringLiteral("/printed.pdf"), account->uid},
        {"root's own folder", systemLike.path() + QStringLiteral("/printed.pdf"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(c.chosen).constData()),
                  0);
        if (c.owner != 0) {
            ASSERT_EQ(::lchown(QFile::encodeName(c.chosen).constData(), account->uid, account->gid), 0);
        }
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(c.chosen);
        printer.setResolution(72);
        int code = -1;
        EXPECT_TRUE(ViewerFileActions::printFile(printer, QFile::encodeName(picture), false, &code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(printer.outputFileName(), c.chosen);
        const struct stat st = lstatOf(c.chosen);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(headOf(c.chosen), QByteArray("%PDF-"));
        QFile kept(victim);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("root only\n"));
    }
}

// The printed file's folder was found by following the path as root, and only then was asked
// whether the account may write it: with the account's folder above the name exchanged for a
// link to a folder only root may enter, root replaced its own file of that name there. Now
// the path is walked without following links, and the file is written with the account's ids
// beneath the folder walked: root's file stays as it was, and every printed file is the
// account's, in the account's folder. The same holds while the file at the name (an earlier
// print) is exchanged with a link to root's file.
TEST_F(PrintIntoFile, ALinkAboveTheChosenNameNeverLetsRootReplaceItsFile)
{
    const QString picture = systemLike.path() + QStringLiteral("/picture.png");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
    const QString victim = rootOnly.path() + QStringLiteral("/printed.pdf");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("root only\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
    const struct stat before = lstatOf(victim);
    const QString print = userFolder(QStringLiteral("print"));
    const QString out = userFolder(QStringLiteral("print/out"));
    const QString chosen = out + QStringLiteral("/printed.pdf");

    struct Case
    {
        const char *name;
        QString folder;
        const char *exchanged;
        QString target;
    };
    const Case cases[] = {
        {"the folder above the name", print, "out", rootOnly.path()},
        {"the file at the name", out, "printed.pdf", victim},
    };
    for (const Case &c : cases) {
        for (const bool racing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (racing ? ", racing" : ", control"));
            const int runs = racing ? 60 : 3;
            long exchanges = 0;
            int placed = 0;
            for (int run = 0; run < runs; ++run) {
                {
                    // An earlier print of the account's.
                    QFile earlier(chosen);
                    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
                    ASSERT_EQ(::fchown(earlier.handle(), account->uid, account->gid), 0);
                }
                bool printed = false;
                {
                    std::optional<LinkRacer> racer;
                    if (racing) {
                        racer.emplace(*account, QFile::encodeName(c.folder), c.exchanged,
                                      QFile::encodeName(c.target));
                        ASSERT_TRUE(racer->isRunning());
                    }
                    QPrinter printer(QPrinter::HighResolution);
                    printer.setOutputFormat(QPrinter::PdfFormat);
                    printer.setOutputFileName(chosen);
                    printer.setResolution(72);
                    int code = -1;
                    printed = ViewerFileActions::printFile(printer, QFile::encodeName(picture), false, &code);
                    if (racer)
                        exchanges += racer->exchanges();
                }
                // What the stopped racer left exchanged goes back.
                const QString exchanged = c.folder + u'/' + QLatin1String(c.exchanged);
                if (S_ISLNK(lstatOf(exchanged).st_mode)) {
                    ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(exchanged).constData(), AT_FDCWD,
                                          QFile::encodeName(c.folder + QStringLiteral("/bait")).constData(),
                                          RENAME_EXCHANGE),
                              0);
                }
                const struct stat now = lstatOf(victim);
                EXPECT_EQ(now.st_ino, before.st_ino) << "run " << run;
                EXPECT_EQ(now.st_mode, before.st_mode) << "run " << run;
                EXPECT_EQ(now.st_uid, 0u) << "run " << run;
                EXPECT_EQ(headOf(victim), QByteArray("root ")) << "run " << run;
                if (!printed)
                    continue;
                ++placed;
                // Exchanging two files of its own, the account's process may have left the pages
                // under the link's name.
                const QString pages = headOf(chosen) == "%PDF-" ? chosen : c.folder + QStringLiteral("/bait");
                const struct stat made = lstatOf(pages);
                EXPECT_TRUE(S_ISREG(made.st_mode)) << "run " << run;
                EXPECT_EQ(made.st_uid, account->uid) << "run " << run;
                EXPECT_EQ(headOf(pages), QByteArray("%PDF-")) << "run " << run;
            }
            if (racing) {
                // The race ran, and pages were placed meanwhile.
                EXPECT_GT(exchanges, 0);
                EXPECT_GT(placed, 0);
            } else {
                EXPECT_EQ(placed, runs);
            }
        }
    }
}

} // namespace
} // namespace zembo::test
