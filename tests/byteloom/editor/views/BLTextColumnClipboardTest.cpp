// Copy and paste of the byte columns against a real X clipboard (Xvfb started here), read
// and written by xclip.
#include "BLFileReference.h"
#include "BLQtPasteboard.h"
#include "ViewsTestSupport.h"
#include "support/Guard.h"
#include "support/XvfbDisplay.h"

#include "platform/ui/EditMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// Set by main before the tests run and read in SetUp, because the display must exist before
// QApplication is created.
bool g_haveDisplay = false;

// Runs a program while our event loop keeps serving clipboard requests; its exit code.
int runServing(const QStringList &arguments, const QByteArray &input, QByteArray *out)
{
    QProcess process;
    process.start(arguments.first(), arguments.mid(1));
    // A program that does not start gives -1 and leaves the output argument untouched.
    if (!process.waitForStarted(zembo::test::kGuardMs))
        return -1;
    // A null array means no input at all. Otherwise the data is written and the channel closed,
    // since xclip reads its input up to the end of file.
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    QElapsedTimer clock;
    clock.start();
    // Waiting with waitForFinished() would stop the event loop. An xclip that asks this very
    // process for the clipboard would then never get its answer. The 20 ms slices let the time
    // limit be checked again and again.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < zembo::test::kGuardMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (out)
        *out = process.readAllStandardOutput();
    // After a timeout the process is killed and waited for, so none is left running, and the
    // caller sees -1.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(zembo::test::kGuardMs);
        return -1;
    }
    return process.exitCode();
}

class ColumnClipboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!requireTool("Xvfb") || !requireTool("xclip"))
            GTEST_SKIP() << "Xvfb or xclip missing";
        // Missing tools skip the test, but with both tools present a display that did not start is
        // a failure.
        ASSERT_TRUE(g_haveDisplay);
        BLQtPasteboard::installAsGeneral();
    }
};

} // namespace

TEST_F(ColumnClipboard, XclipReadsHexadecimalAndLatin1Copies)
{
    HexViews views({0xDE, 0xAD, 0xBE, 0xEF, 0x41, 0xE9});
    views.select(0, 4);
    QTest::keyClick(views.hexView(), Qt::Key_C, Qt::ControlModifier);
    QByteArray out;
    ASSERT_EQ(runServing({"xclip", "-o", "-selection", "clipboard"}, QByteArray(), &out), 0);
    // The copied text has blanks between the bytes and none after the last.
    EXPECT_EQ(out, QByteArray("DE AD BE EF"));

    views.select(4, 2);
    QTest::keyClick(views.textView(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(runServing({"xclip", "-o", "-selection", "clipboard"}, QByteArray(), &out), 0);
    // The text column copies characters, not digits. Byte 0xE9 is é in Latin-1, and xclip delivers
    // it as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(out, QString(QStringLiteral("A\u00E9")).toUtf8());
}

TEST_F(ColumnClipboard, TextFromAnotherProgramPastesAsBytes)
{
    HexViews views({0x00});
    // xclip goes to the background once it owns the selection, so this call returns while it goes
    // on serving. With -loops 2 it ends after two requests.
    ASSERT_EQ(runServing({"xclip", "-i", "-selection", "clipboard", "-loops", "2"},
                         QString(QStringLiteral("Z\u00FC")).toUtf8(), nullptr),
              0);
    // xclip now owns the clipboard, and Qt learns it from the X server.
    ASSERT_TRUE(QTest::qWaitFor([] { return !QGuiApplication::clipboard()->ownsClipboard(); },
                                zembo::test::kGuardMs));
    ASSERT_TRUE(views.textView()->becomeFirstResponder());
    views.select(1, 0);
    QTest::keyClick(views.textView(), Qt::Key_V, Qt::ControlModifier);
    // The UTF-8 input is converted to Latin-1: ü arrives as C3 BC but is pasted as the single byte
    // FC. The caret stood at 1, so the old byte stays in front.
    EXPECT_EQ(views.bytes(), (std::vector<std::uint8_t>{0x00, 0x5A, 0xFC}));
}

TEST_F(ColumnClipboard, SelectionAboveTheBoundGivesNoTextButPastesInside)
{
    HexViews views({0x00});
    // 30 MiB: 90 MiB of hexadecimal text, above the 64 MiB bound.
    const std::string path = views.dir.file("large");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending an empty file sets its length without writing 30 MiB; the content reads as zeros.
    ASSERT_EQ(ftruncate(fd, 30 << 20), 0);
    ::close(fd);
    views.controller->setByteArray(arrayOverFile(BLFileReference::createWithPath(path)));
    // Puts known text on the clipboard first. If the refused copy left it there, xclip would print
    // "earlier" and the check for empty output would fail.
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    QString message;
    views.hex->setCopyMessageHandler([&](const QString &text) { message = text; });
    views.controller->selectAll();
    QTest::keyClick(views.hexView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(message, BLTextRepresenter::copyTooLargeMessage());
    QByteArray out;
    // The exit code is not checked, because xclip can fail when no text is on offer. Only the
    // empty output matters.
    runServing({"xclip", "-o", "-selection", "clipboard"}, QByteArray(), &out);
    EXPECT_TRUE(out.isEmpty()) << out.left(40).toStdString();
    views.select(30 << 20, 0);
    QTest::keyClick(views.hexView(), Qt::Key_V, Qt::ControlModifier);
    // The paste at the end adds the 30 MiB once more. The bytes therefore remain available inside
    // the program although no text was offered outside.
    EXPECT_EQ(views.controller->contentsLength(), std::uint64_t(60) << 20);
}

int main(int argc, char **argv)
{
    std::string display;
    // A result of 0 stands for no server. The program then runs offscreen, and SetUp skips or
    // fails the tests.
    const pid_t xvfb = requireToolQuiet("Xvfb") ? zembo::test::startXvfb(&display) : 0;
    if (xvfb) {
        // Qt reads both variables when the application object is created, so they must be set
        // before it.
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        g_haveDisplay = true;
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result;
    {
        // The inner scope destroys the application, and with it the connection to the display,
        // before the X server is stopped below.
        QApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (xvfb) {
        kill(xvfb, SIGTERM);
        // Collects the ended child so that it does not remain as a zombie.
        waitpid(xvfb, nullptr, 0);
    }
    return result;
}
