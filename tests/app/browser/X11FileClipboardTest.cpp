// The file clipboard on a real X server (Xvfb started here), read and written by xclip.

#include "app/browser/FileClipboard.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

using namespace zembo;

namespace {

bool g_haveDisplay = false;

bool haveDisplay()
{
    if (g_haveDisplay)
        return true;
    return !test::requireTool("Xvfb") ? false : (ADD_FAILURE() << "Xvfb did not start", false);
}

// Waits, serving events, until the condition holds; false when the guard runs out.
template <typename F> bool serveUntil(F condition, int ms = test::kGuardMs)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Runs xclip while our event loop keeps serving clipboard requests; its output.
QByteArray xclipOut(const QString &target)
{
    QProcess p;
    p.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
    if (!p.waitForStarted(test::kGuardMs))
        return {};
    serveUntil([&] { return p.state() == QProcess::NotRunning; }, test::kGuardMs);
    return p.readAllStandardOutput();
}

// Puts content on the clipboard with xclip, which keeps serving it in the foreground.
struct XclipOwner
{
    QProcess process;
    XclipOwner(const QString &target, const QByteArray &content)
    {
        process.start("xclip", {"-quiet", "-i", "-selection", "clipboard", "-t", target});
        process.waitForStarted(test::kGuardMs);
        process.write(content);
        process.closeWriteChannel();
    }
    ~XclipOwner()
    {
        process.kill();
        process.waitForFinished(test::kGuardMs);
    }
};

// Counts the events of one type that reach an object.
struct EventCounter : QObject
{
    EventCounter(QObject *target, QEvent::Type type) : type(type) { target->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == type)
            ++count;
        return false;
    }
    QEvent::Type type;
    int count = 0;
};

} // namespace

TEST(X11FileClipboard, OurCopyIsReadByOtherProgramsAndTheirsPastesAsACopy)
{
    if (!haveDisplay() || !test::requireTool("xclip"))
        GTEST_SKIP() << "Xvfb or xclip missing";
    QTemporaryDir dir;
    QFile f(dir.path() + "/one file.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QUrl url = QUrl::fromLocalFile(f.fileName());

    // Our cut, as another program sees it.
    FileClipboard::writeFiles({url}, FileClipboard::Move);
    EXPECT_EQ(xclipOut("text/uri-list"), url.toEncoded() + "\r\n");
    EXPECT_EQ(xclipOut("x-special/gnome-copied-files"), "cut\n" + url.toEncoded());
    EXPECT_TRUE(FileClipboard::read().isCutPending());

    {
        // The same file put there by another program: a copy, not our pending cut.
        XclipOwner owner("text/uri-list", url.toEncoded() + "\n");
        ASSERT_TRUE(serveUntil([] { return !FileClipboard::read().ownCopy; }));
        const FileClipboard::Contents read = FileClipboard::read();
        EXPECT_EQ(read.urls, QList<QUrl>{url});
        EXPECT_EQ(read.action, quint32(FileClipboard::Copy));
    }
    {
        // A web address copied elsewhere is not offered.
        XclipOwner owner("text/uri-list", "https://example.org/page\n");
        ASSERT_TRUE(
            serveUntil([] { return Pasteboard::general().data("text/uri-list").startsWith("https"); }));
        EXPECT_FALSE(FileClipboard::read().isPasteable());
    }
}

// Beside a name that is no UTF-8 lies its look-alike (the same name read as text). Each comes
// through the X clipboard from another program as its own bytes: "%FF" is the byte 0xFF.
TEST(X11FileClipboard, NamesThatAreNoTextComeAsTheirBytes)
{
    if (!haveDisplay() || !test::requireTool("xclip"))
        GTEST_SKIP() << "Xvfb or xclip missing";
    QTemporaryDir dir(test::scratchTemplate());
    dir.setAutoRemove(false); // removed by the bytes of its names below
    const QByteArray folder = QFile::encodeName(dir.path());
    for (const QByteArray &name : {QByteArray("bad\xff.txt"), QByteArray("bad\xEF\xBF\xBD.txt")}) {
        SCOPED_TRACE(name.toHex().toStdString());
        const QByteArray path = folder + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    for (const QByteArray &name : {QByteArray("bad\xff.txt"), QByteArray("bad\xEF\xBF\xBD.txt")}) {
        SCOPED_TRACE(name.toHex().toStdString());
        const QByteArray path = folder + '/' + name;
        const QByteArray encoded = "file://" + path.toPercentEncoding("/");
        {
            XclipOwner owner("text/uri-list", encoded + "\n");
            ASSERT_TRUE(
                serveUntil([&] { return Pasteboard::general().data("text/uri-list") == encoded + "\n"; }));
            const FileClipboard::Contents read = FileClipboard::read();
            ASSERT_EQ(read.urls.size(), 1);
            EXPECT_EQ(URLOperations::localPathBytes(read.urls.first()), path);
        }
    }
    test::removeTree(dir.path());
}

// Our cut pasted onto a name that exists: while the question is up another program puts a
// file on the clipboard. Rename moves the files of our cut, and only those.
TEST(X11FileClipboard, ClipboardChangedDuringAPromptChangesNothingOfThePaste)
{
    if (!haveDisplay() || !test::requireTool("xclip"))
        GTEST_SKIP() << "Xvfb or xclip missing";
    test::ScratchHome home;
    QTemporaryDir dir;
    const auto write = [&](const QString &relative, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(dir.filePath(relative)).path());
        QFile f(dir.filePath(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const auto names = [&](const QString &relative) {
        QStringList found = QDir(dir.filePath(relative)).entryList(QDir::Files);
        found.sort();
        return found;
    };
    write("src/a.txt", "new a");
    write("src/b.txt", "new b");
    write("dst/a.txt", "old a");
    write("other/c.txt", "c");
    const QUrl c = QUrl::fromLocalFile(dir.filePath("other/c.txt"));

    // The X server takes a new clipboard owner only with a time after the last change: a
    // property changed on a window of ours tells this program the server's time.
    if (!test::requireTool("xdotool"))
        GTEST_SKIP() << "xdotool missing";
    QWidget window;
    window.resize(100, 100);
    window.setMouseTracking(true);
    window.show();
    ASSERT_TRUE(serveUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    EventCounter moves(&window, QEvent::MouseMove);
    for (const char *at : {"10", "30"}) {
        QProcess stamp;
        stamp.start("xdotool", {"mousemove", "--window", QString::number(window.winId()), at, at});
        ASSERT_TRUE(stamp.waitForFinished(test::kGuardMs));
    }
    ASSERT_TRUE(serveUntil([&] { return moves.count > 0; }));

    ScriptedAlertPresenter alerts;
    FileHandlerLocal store(QUrl::fromLocalFile(dir.filePath("dst") + "/"));
    FileClipboard::writeFiles(
        {QUrl::fromLocalFile(dir.filePath("src/a.txt")), QUrl::fromLocalFile(dir.filePath("src/b.txt"))},
        FileClipboard::Move);
    // The clipboard is ours once the X server says so (a program before may still hold it).
    ASSERT_TRUE(serveUntil([] { return FileClipboard::read().isCutPending(); }));
    store.setFileAction(FileClipboard::read().action);
    store.processFilesWithTargetURL(QUrl::fromLocalFile(dir.filePath("dst") + "/"));
    ASSERT_TRUE(serveUntil([&] { return alerts.pendingCount() == 1; }));

    XclipOwner owner("text/uri-list", c.toEncoded() + "\n");
    ASSERT_TRUE(serveUntil([&] { return Pasteboard::general().urls() == QList<QUrl>{c}; }));
    ASSERT_TRUE(alerts.respond(FileHandler::PasteExistsTag, 1));
    ASSERT_TRUE(serveUntil([&] { return names("src").isEmpty() && !store.hasRunningWork(); }));

    EXPECT_EQ(names("dst"), QStringList({"a (1).txt", "a.txt", "b.txt"}));
    EXPECT_EQ(names("other"), QStringList{"c.txt"});
    QFile renamed(dir.filePath("dst/a (1).txt"));
    ASSERT_TRUE(renamed.open(QIODevice::ReadOnly));
    EXPECT_EQ(renamed.readAll(), "new a");
}

// Our cut of two files pasted onto two names that exist. With each answer the paste goes on
// over the rest of its own list; it puts that rest back on the clipboard, and empties the
// clipboard at the end of the move, only while the clipboard still holds what we put there.
// Once another program took the clipboard during the first question, its content stays.
TEST(X11FileClipboard, APasteLeavesTheClipboardOfAnotherProgramAlone)
{
    if (!haveDisplay() || !test::requireTool("xclip") || !test::requireTool("xdotool"))
        GTEST_SKIP() << "Xvfb, xclip or xdotool missing";
    test::ScratchHome home;
    // The X server takes a new clipboard owner only with a time after the last change: a
    // pointer moved over a window of ours tells this program the server's time.
    QWidget window;
    window.resize(100, 100);
    window.setMouseTracking(true);
    window.show();
    ASSERT_TRUE(serveUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    EventCounter moves(&window, QEvent::MouseMove);
    int round = 0;
    const auto stampServerTime = [&] {
        const int before = moves.count;
        // Each round moves to places of its own: a move to where the pointer was is no move.
        ++round;
        for (const int at : {10 + round, 40 + round}) {
            QProcess stamp;
            stamp.start("xdotool", {"mousemove", "--window", QString::number(window.winId()),
                                    QString::number(at), QString::number(at)});
            ASSERT_TRUE(stamp.waitForFinished(test::kGuardMs));
        }
        ASSERT_TRUE(serveUntil([&] { return moves.count > before; }));
    };

    for (const bool otherProgramCopies : {true, false}) {
        SCOPED_TRACE(otherProgramCopies ? "another program copies meanwhile" : "the clipboard stays ours");
        QTemporaryDir dir;
        for (const char *relative : {"src/a.txt", "src/b.txt", "dst/a.txt", "dst/b.txt", "other/c.txt"}) {
            QDir().mkpath(QFileInfo(dir.filePath(relative)).path());
            QFile f(dir.filePath(relative));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(relative);
        }
        const QUrl a = QUrl::fromLocalFile(dir.filePath("src/a.txt"));
        const QUrl b = QUrl::fromLocalFile(dir.filePath("src/b.txt"));
        const QUrl c = QUrl::fromLocalFile(dir.filePath("other/c.txt"));

        stampServerTime();
        ScriptedAlertPresenter alerts;
        FileHandlerLocal store(QUrl::fromLocalFile(dir.filePath("dst") + "/"));
        FileClipboard::writeFiles({a, b}, FileClipboard::Move);
        ASSERT_TRUE(serveUntil([] { return FileClipboard::read().isCutPending(); }));
        store.setFileAction(FileClipboard::read().action);
        store.processFilesWithTargetURL(QUrl::fromLocalFile(dir.filePath("dst") + "/"));
        ASSERT_TRUE(serveUntil([&] { return alerts.pendingCount() == 1; }));

        std::unique_ptr<XclipOwner> owner;
        if (otherProgramCopies) {
            owner = std::make_unique<XclipOwner>("text/uri-list", c.toEncoded() + "\n");
            ASSERT_TRUE(serveUntil([&] { return Pasteboard::general().urls() == QList<QUrl>{c}; }));
        }
        ASSERT_TRUE(alerts.respond(FileHandler::PasteExistsTag, 1));
        // The second clash: b is the rest of the paste.
        ASSERT_TRUE(serveUntil([&] { return alerts.pendingCount() == 1; }));
        EXPECT_EQ(alerts.presented().size(), 2);
        EXPECT_TRUE(alerts.presented().last().message.contains("b.txt"));
        EXPECT_EQ(Pasteboard::general().urls(), otherProgramCopies ? QList<QUrl>{c} : QList<QUrl>{b});
        ASSERT_TRUE(alerts.respond(FileHandler::PasteExistsTag, 1));
        ASSERT_TRUE(serveUntil([&] {
            return !QFile::exists(a.toLocalFile()) && !QFile::exists(b.toLocalFile()) &&
                   !store.hasRunningWork();
        }));
        EXPECT_TRUE(QFile::exists(dir.filePath("dst/a (1).txt")));
        EXPECT_TRUE(QFile::exists(dir.filePath("dst/b (1).txt")));
        if (otherProgramCopies) {
            EXPECT_EQ(owner->process.state(), QProcess::Running);
            EXPECT_EQ(xclipOut("text/uri-list"), c.toEncoded() + "\n");
            EXPECT_EQ(Pasteboard::general().urls(), QList<QUrl>{c});
        } else {
            ASSERT_TRUE(serveUntil([] { return Pasteboard::general().urls().isEmpty(); }));
        }
    }
}

int main(int argc, char **argv)
{
    std::string display;
    const pid_t xvfb = zembo::test::startXvfb(&display);
    if (xvfb) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        g_haveDisplay = true;
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result;
    {
        QApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (xvfb) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return result;
}
