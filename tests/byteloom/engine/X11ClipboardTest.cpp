// The clipboard export under a real X server (Xvfb started here), read and written by xclip.

#include "BLHexPasteboardOwner.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLQtPasteboard.h"
#include "EngineTestSupport.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char **environ;

using namespace byteloom;
using namespace byteloom::test;

namespace {

bool g_haveDisplay = false;

// Runs a program while our event loop keeps serving clipboard requests; its output.
int runServing(QProcess &process, const QStringList &arguments, const QByteArray &input, QByteArray *out)
{
    process.start(arguments.first(), arguments.mid(1));
    if (!process.waitForStarted(10000))
        return -1;
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (out)
        *out = process.readAllStandardOutput();
    return process.state() == QProcess::NotRunning ? process.exitCode() : -1;
}

class X11ClipboardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!requireTool("Xvfb") || !requireTool("xclip"))
            GTEST_SKIP() << "Xvfb or xclip missing";
        ASSERT_TRUE(g_haveDisplay);
        BLQtMainThreadDispatcher::install();
        pasteboard = std::make_shared<BLQtPasteboard>();
    }
    std::shared_ptr<BLQtPasteboard> pasteboard;
};

TEST_F(X11ClipboardTest, XclipReadsOurHexText)
{
    BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(
        *pasteboard, arrayWithBytes({0x00, 0xAB, 0x7F}),
        {BLPasteboard::kTextType, BLPasteboardOwner::kPrivateByteArrayType});
    QProcess xclip;
    QByteArray out;
    ASSERT_EQ(runServing(xclip, {"xclip", "-o", "-selection", "clipboard"}, QByteArray(), &out), 0);
    EXPECT_EQ(out.toStdString(), "00 AB 7F");
    EXPECT_TRUE(BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard));
}

TEST_F(X11ClipboardTest, RecordWrittenByAnotherProgramIsNotResolved)
{
    BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(
        *pasteboard, arrayWithBytes({1, 2, 3}),
        {BLPasteboard::kTextType, BLPasteboardOwner::kPrivateByteArrayType});
    // Even a copy of our own live record, once another program owns the clipboard.
    const std::string record = *pasteboard->dataForType(BLPasteboardOwner::kPrivateByteArrayType);
    QProcess xclip;
    xclip.start("xclip",
                {"-i", "-quiet", "-selection", "clipboard", "-t", BLPasteboardOwner::kPrivateByteArrayType});
    ASSERT_TRUE(xclip.waitForStarted(10000));
    xclip.write(QByteArray::fromStdString(record));
    xclip.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    while (QGuiApplication::clipboard()->ownsClipboard() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_EQ(pasteboard->dataForType(BLPasteboardOwner::kPrivateByteArrayType), record);
    EXPECT_FALSE(BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard));
    xclip.kill();
    xclip.waitForFinished(5000);
}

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
    ssize_t n = 0;
    std::size_t got = 0;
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
    const pid_t xvfb = requireToolQuiet("Xvfb") ? startXvfb(&display) : 0;
    int result;
    if (xvfb) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        g_haveDisplay = true;
        QGuiApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QGuiApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (xvfb) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return result;
}
