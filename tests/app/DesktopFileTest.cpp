#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using zembo::test::requireTool;
using zembo::test::runTool;

namespace {
const QString kDesktopFile = QStringLiteral(ZEMBO_SOURCE_DIR "/resources/desktop/zembo.desktop");
}

// The desktop entry passes the freedesktop validator and hands "zembo:" URLs and files to
// the program as URLs.
TEST(DesktopFile, ValidAndRegistersTheZemboScheme)
{
    if (!requireTool(QStringLiteral("desktop-file-validate")))
        return;
    QByteArray out, err;
    EXPECT_EQ(runTool(QStringLiteral("desktop-file-validate"), {kDesktopFile}, &out, {}, &err), 0)
        << out.toStdString() << err.toStdString();

    QFile file(kDesktopFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QHash<QByteArray, QByteArray> entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            entries.insert(line.left(eq), line.mid(eq + 1));
    }
    EXPECT_EQ(entries.value("Exec"), QByteArray("zembo %U"));
    const QList<QByteArray> types = entries.value("MimeType").split(';');
    for (const QByteArray &type : {QByteArray("x-scheme-handler/zembo"), QByteArray("inode/directory"),
                                   QByteArray("text/plain"), QByteArray("application/pdf")})
        EXPECT_TRUE(types.contains(type)) << type.toStdString();
}
