// The clipboard export under a real X server (Xvfb started here), read and written by xclip.

#include "BLHexPasteboardOwner.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLQtPasteboard.h"
#include "EngineTestSupport.h"
#include "support/Guard.h"
#include "support/XvfbDisplay.h"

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

// Set by main() once Xvfb runs. With Xvfb installed but not started it stays false, and SetUp then
// fails the test where a missing tool would skip it.
bool g_haveDisplay = false;

// Runs a program while our event loop keeps serving clipboard requests; its output.
int runServing(QProcess &process, const QStringList &arguments, const QByteArray &input, QByteArray *out)
{
    // The wait must run our event loop: xclip asks this very process for the clipboard data, so a
    // blocking wait would leave both sides waiting until the guard time. A program that does not
    // start or finish in time gives -1.
    process.start(arguments.first(), arguments.mid(1));
    if (!process.waitForStarted(zembo::test::kGuardMs))
        return -1;
    // A null array means no input at all; an empty one that is not null still closes the channel,
    // so the program sees the end of its input.
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < zembo::test::kGuardMs)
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
    // While this process still owns the clipboard, the private record resolves back to a byte
    // array. The next test is the counterpart with another owner.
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
    // With -quiet xclip stays in the foreground, so the QProcess remains the clipboard's owner and
    // can be killed at the end.
    xclip.start("xclip",
                {"-i", "-quiet", "-selection", "clipboard", "-t", BLPasteboardOwner::kPrivateByteArrayType});
    ASSERT_TRUE(xclip.waitForStarted(zembo::test::kGuardMs));
    xclip.write(QByteArray::fromStdString(record));
    xclip.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    // The loss of ownership arrives as an X event, so events are processed until Qt has noticed it
    // or the guard time is over.
    while (QGuiApplication::clipboard()->ownsClipboard() && clock.elapsed() < zembo::test::kGuardMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    // The bytes read back equal our own record, so the refusal on the next line can only come from
    // who owns the clipboard, not from the contents.
    EXPECT_EQ(pasteboard->dataForType(BLPasteboardOwner::kPrivateByteArrayType), record);
    EXPECT_FALSE(BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard));
    xclip.kill();
    xclip.waitForFinished(zembo::test::kGuardMs);
}

} // namespace

int main(int argc, char **argv)
{
    std::string display;
    // The quiet lookup fits here because GoogleTest is not initialised yet; SetUp decides later
    // between skipping and failing.
    const pid_t xvfb = requireToolQuiet("Xvfb") ? zembo::test::startXvfb(&display) : 0;
    int result;
    if (xvfb) {
        // Both variables must be set before QGuiApplication is constructed, since it loads the
        // platform plugin and connects to the display there.
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        g_haveDisplay = true;
        // Declared inside the branch so that the application is gone, with its connection, before
        // Xvfb is terminated below.
        QGuiApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    } else {
        // The offscreen platform needs no display, so the program still starts and its tests can
        // report why they are skipped.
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
