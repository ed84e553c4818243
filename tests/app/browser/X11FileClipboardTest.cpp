// The file clipboard on a real X server (Xvfb started here), read and written by xclip.

#include "app/browser/FileClipboard.h"
#include "platform/foundation/Pasteboard.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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

// Waits, serving events, until the condition holds; false on time-out.
template <typename F> bool serveUntil(F condition, int ms = 10000)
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
    if (!p.waitForStarted(10000))
        return {};
    serveUntil([&] { return p.state() == QProcess::NotRunning; }, 20000);
    return p.readAllStandardOutput();
}

// Puts content on the clipboard with xclip, which keeps serving it in the foreground.
struct XclipOwner
{
    QProcess process;
    XclipOwner(const QString &target, const QByteArray &content)
    {
        process.start("xclip", {"-quiet", "-i", "-selection", "clipboard", "-t", target});
        process.waitForStarted(10000);
        process.write(content);
        process.closeWriteChannel();
    }
    ~XclipOwner()
    {
        process.kill();
        process.waitForFinished(5000);
    }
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

namespace {

// Starts Xvfb on a display of its choosing; its pid, or 0.
pid_t startXvfb(std::string *display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    const std::string fdText = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fdText,      "-screen",
                                     "0",    "640x480x24", "-nolisten", "tcp"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    close(fds[1]);
    char buffer[32] = {};
    std::size_t got = 0;
    ssize_t n = 0;
    while (got < sizeof buffer - 1 && (n = read(fds[0], buffer + got, sizeof buffer - 1 - got)) > 0) {
        got += static_cast<std::size_t>(n);
        if (std::memchr(buffer, '\n', got))
            break;
    }
    close(fds[0]);
    if (got == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    *display = ":" + std::string(buffer, std::strcspn(buffer, "\n"));
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    std::string display;
    const pid_t xvfb = startXvfb(&display);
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
