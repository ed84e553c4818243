// Starts the built program under Xvfb on a prepared home folder and reads the rows of the
// screenshot: one row with an icon per listed entry.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

using zembo::test::requireTool;

namespace {

// Horizontal bands of the icon column that hold coloured (not white or grey) pixels.
int iconRows(const QImage &shot, int top, int bottom)
{
    int rows = 0;
    bool inRow = false;
    for (int y = top; y < bottom; ++y) {
        bool coloured = false;
        for (int x = 12; x < 40 && !coloured; ++x) {
            const QColor c = shot.pixelColor(x, y);
            coloured = c.saturation() > 60 && c.value() > 60;
        }
        if (coloured && !inRow)
            ++rows;
        inRow = coloured;
    }
    return rows;
}

} // namespace

TEST(EndToEnd, WindowShowsTheHomeFolder)
{
    if (!requireTool("xvfb-run") || !requireTool("import"))
        return;
    QTemporaryDir dir;
    const QString home = dir.path();
    for (const char *sub : {"/.config", "/.local/share", "/.cache", "/run", "/Music", "/Pictures"})
        QDir().mkpath(home + QLatin1String(sub));
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char *name : {"/notes.txt", "/photo.png", "/report.pdf"}) {
        QFile f(home + QLatin1String(name));
        f.open(QIODevice::WriteOnly);
        f.write("zembo");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.remove("QT_QPA_PLATFORM");
    env.remove("ZEMBO_USER");
    env.remove("SUDO_USER");
    const QString shot = home + "/shot.png";
    const QString script = QStringLiteral("\"%1\" --idiom=phone & pid=$!; "
                                          "for i in $(seq 1 40); do sleep 0.25; done; "
                                          "import -window root \"%2\"; kill $pid; wait $pid")
                               .arg(QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo"), shot);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("xvfb-run", {"-a", "-s", "-screen 0 1280x800x24", "sh", "-c", script});
    ASSERT_TRUE(p.waitForFinished(60000));
    QImage image(shot);
    ASSERT_FALSE(image.isNull()) << p.readAllStandardError().toStdString();
    // The window (1024 x 768) starts at the top left: navigation bar, then the listing.
    // Entries: Music, Pictures (folders), notes.txt, photo.png, report.pdf.
    EXPECT_EQ(iconRows(image, 50, 720), 5);
    // The toolbar at the bottom is drawn.
    EXPECT_NE(image.pixelColor(500, 745), QColor(Qt::black));
}
