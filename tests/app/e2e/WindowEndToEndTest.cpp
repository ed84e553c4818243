// The window on screens narrower than a tablet and in portrait: the program, started without
// a layout option, sizes its window to the screen and takes the phone layout, so its toolbar
// (the Tabs item at its right end included) and the rows are on screen; a tap on Tabs opens
// the overview. `--idiom=pad` still gives the pad layout, also on such a screen.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::requireTool;

namespace {

// The main window's place on the screen (xdotool's getwindowgeometry).
QRect windowGeometry(test::ProgramUnderX &program)
{
    const QStringList ids = program.visibleWindowIds();
    if (ids.isEmpty())
        return {};
    QByteArray out;
    if (program.run("xdotool", {"getwindowgeometry", "--shell", ids.first()}, &out) != 0)
        return {};
    QHash<QString, int> values;
    for (const QString &line : QString::fromLatin1(out).split(u'\n', Qt::SkipEmptyParts)) {
        const int eq = line.indexOf(u'=');
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1).toInt());
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

// Keeps a screenshot under the build tree for a person to look at.
void keep(const QImage &shot, const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screens/window");
    QDir().mkpath(dir);
    shot.save(dir + u'/' + name + QStringLiteral(".png"));
}

} // namespace

TEST(WindowEndToEnd, WindowFitsNarrowAndPortraitScreensInThePhoneLayout)
{
    for (const char *tool : {"Xvfb", "xdotool", "import"})
        if (!requireTool(QLatin1String(tool)))
            return;
    struct Case
    {
        const char *screen;
        QSize size;
    };
    for (const Case &c : {Case{"800x1000x24", {800, 1000}}, Case{"720x1440x24", {720, 1440}}}) {
        SCOPED_TRACE(c.screen);
        test::ScratchHome home;
        for (const char *name : {"/alpha.txt", "/beta.txt"}) {
            QFile f(home.path() + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(name);
        }
        AppServices::install();
        Idiom::setCurrent(Idiom::Phone);
        // The phone layout's window of the screen's size, drawn here.
        test::OffscreenReplica replica({home.path()}, c.size);
        auto *window = qobject_cast<NavigationController *>(replica.window());
        ASSERT_TRUE(window);
        const QRect toolbar = replica.rectOf(window->toolbar());
        ASSERT_EQ(toolbar.right(), c.size.width() - 1) << "the replica's toolbar spans its window";

        test::ProgramUnderX program(c.screen);
        ASSERT_TRUE(program.hasServer());
        ASSERT_TRUE(program.start({})) << program.log().toStdString();
        ASSERT_TRUE(replica.shownBy(program, replica.rowRect(0, "alpha.txt"),
                                    QStringLiteral("window-%1").arg(c.size.width())))
            << program.log().toStdString();
        EXPECT_EQ(windowGeometry(program), QRect(QPoint(0, 0), c.size));
        // The whole toolbar, its right end with the Tabs item included, is where the phone
        // layout of a window as large as the screen puts it.
        EXPECT_TRUE(replica.shownBy(program, toolbar, QStringLiteral("toolbar-%1").arg(c.size.width())));
        keep(program.screenshot(), QStringLiteral("phone-%1x%2").arg(c.size.width()).arg(c.size.height()));

        // Tabs answers: the overview replaces the rows.
        const QImage before = program.screenshot();
        program.tap(replica.toolbarItem("Tabs"));
        EXPECT_TRUE(test::changesAndSettles(program, before, replica.rowRect(0, "alpha.txt")));
        program.stop();
    }
}

// On a portrait screen the pad layout's split view keeps its side bar hidden behind the
// "Sidebar" button: the tab fills the window, and the toolbar is the pad's (no Bookmarks or
// home item, which the phone's has).
TEST(WindowEndToEnd, IdiomOptionStillChoosesThePadLayoutOnAPortraitScreen)
{
    for (const char *tool : {"Xvfb", "xdotool", "import"})
        if (!requireTool(QLatin1String(tool)))
            return;
    const QSize screen(800, 1000);
    test::ScratchHome home;
    QFile f(home.path() + "/alpha.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    AppServices::install();
    Idiom::setCurrent(Idiom::Pad);
    test::OffscreenReplica replica({home.path()}, screen);
    auto *window = qobject_cast<NavigationController *>(replica.window());
    ASSERT_TRUE(window);
    const QRect toolbar = replica.rectOf(window->toolbar());

    test::ProgramUnderX program("800x1000x24");
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=pad"})) << program.log().toStdString();
    ASSERT_TRUE(replica.shownBy(program, replica.rowRect(0, "alpha.txt"), "window-pad"))
        << program.log().toStdString();
    EXPECT_EQ(windowGeometry(program), QRect(QPoint(0, 0), screen));
    EXPECT_TRUE(replica.shownBy(program, toolbar, "toolbar-pad"));
    keep(program.screenshot(), QStringLiteral("pad-800x1000"));
}
