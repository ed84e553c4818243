#include <QApplication>
#include <QMainWindow>
#include <QProcess>

#include <gtest/gtest.h>

TEST(WindowSmoke, MainWindowShowsAndGrabs)
{
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zembo"));
    window.resize(320, 240);
    window.show();
    QApplication::processEvents();
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(320, 240));
}

TEST(WindowSmoke, ExecutablePrintsVersion)
{
    const QString exe = QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo");
    QProcess p;
    p.start(exe, {"--version"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("Zembo "));
}
