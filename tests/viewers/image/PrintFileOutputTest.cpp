// Printing into a file as root: the pages land at the chosen name, never through a link there.

#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include "viewers/image/ViewerFileActions.h"

#include <QFile>
#include <QImage>
#include <QPrinter>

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

} // namespace
} // namespace zembo::test
