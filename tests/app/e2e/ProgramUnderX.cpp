/*
 * Runs the built zembo on an Xvfb server of its own and drives it from outside with xdotool, as a
 * user with a mouse would. The server comes up with the object, start() launches the program on it
 * and waits for a window, and stop() ends the program while the server lives on until destruction.
 * The program and the tools get the same environment, which is what brings them to the same
 * display. Pointer input reports nothing about its effect on the program, so tests learn of it
 * through window counts and screenshots.
 */
#include "ProgramUnderX.h"

#include "support/Guard.h"
#include "support/TestSupport.h"
#include "support/XvfbDisplay.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace zembo::test {

// A server that fails to start leaves m_xvfb at zero, which start() and the destructor take as
// having none.
ProgramUnderX::ProgramUnderX(const char *screen)
{
    m_xvfb = startXvfb(&m_display, screen);
    if (!m_xvfb)
        ADD_FAILURE() << "Xvfb did not start";
}

// The program goes first, while its display still exists; waitpid() then reaps the server so that
// no zombie remains.
ProgramUnderX::~ProgramUnderX()
{
    stop();
    if (m_xvfb) {
        kill(m_xvfb, SIGTERM);
        waitpid(m_xvfb, nullptr, 0);
    }
}

QProcessEnvironment ProgramUnderX::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited platform choice such as offscreen, or a Wayland session, could keep the
    // program's windows off the X server. The changes are made to a copy, so the test's own
    // environment stays as it is.
    env.remove("QT_QPA_PLATFORM");
    env.remove("ZEMBO_USER");
    env.remove("SUDO_USER");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", QString::fromStdString(m_display));
    return env;
}

bool ProgramUnderX::start(const QStringList &arguments)
{
    if (!m_xvfb)
        return false;
    // With WNOHANG this returns the pid if the server has ended and 0 while it runs. The pid is
    // reaped by then and may be reused, so it is cleared to keep the destructor from signalling a
    // stranger.
    if (waitpid(m_xvfb, nullptr, WNOHANG) == m_xvfb) {
        ADD_FAILURE() << "the X server on " << m_display << " ended";
        m_xvfb = 0;
        return false;
    }
    m_program.setProcessEnvironment(environment());
    m_program.start(QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo"), arguments);
    if (!m_program.waitForStarted(test::kGuardMs)) {
        ADD_FAILURE() << "zembo did not start: " << m_program.errorString().toStdString();
        return false;
    }
    // The main window (an alert may follow at once).
    // The wait also ends when the program does (which shows no window).
    int shown = 0;
    // The wait succeeds for either outcome, hence the second look at the count: a program that
    // crashes early ends the wait with shown at 0 and falls through to the failure messages.
    if (QTest::qWaitFor(
            [&] {
                shown = visibleWindows();
                return shown >= 1 || m_program.state() == QProcess::NotRunning;
            },
            test::kGuardMs) &&
        shown >= 1)
        return true;
    if (m_program.state() == QProcess::NotRunning)
        ADD_FAILURE() << "zembo ended without a window, exit code " << m_program.exitCode()
                      << (m_program.exitStatus() == QProcess::CrashExit ? " (crashed)" : "");
    else
        ADD_FAILURE() << "zembo shows no window on " << m_display;
    return false;
}

// Asks the program to end with SIGTERM first, and kills it only if it is still running after the
// guard time.
void ProgramUnderX::stop()
{
    if (m_program.state() == QProcess::NotRunning)
        return;
    m_program.terminate();
    if (!m_program.waitForFinished(test::kGuardMs)) {
        m_program.kill();
        m_program.waitForFinished(test::kGuardMs);
    }
    log();
}

QString ProgramUnderX::log()
{
    // Reading empties the process's buffer, so each call appends just the new output and m_log
    // keeps the whole text.
    m_log += QString::fromLocal8Bit(m_program.readAllStandardError());
    return m_log;
}

// Gives the exit code, or -1 if the tool did not start, crashed or ran past the guard time. Output
// is handed over even when the exit code is not 0.
int ProgramUnderX::run(const QString &program, const QStringList &arguments, QByteArray *out)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, arguments);
    if (!p.waitForFinished(test::kGuardMs))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void ProgramUnderX::tap(QPoint at)
{
    // The pause gives the program time to notice the pointer's arrival before the button goes
    // down.
    run("xdotool",
        {"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.2", "click", "1"});
}

// Holds the button until one more window is open or ms has passed, so the press lasts as long as
// the program needs. The button is released in both cases, or later input would start with it held
// down.
bool ProgramUnderX::longPress(QPoint at, int ms)
{
    const int windows = visibleWindows();
    run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown", "1"});
    const bool opened = waitForWindows(windows + 1, ms);
    run("xdotool", {"mouseup", "1"});
    return opened;
}

void ProgramUnderX::drag(QPoint from, QPoint to)
{
    QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
        // Multiplying before dividing makes the last step land exactly on the end point: from x 0
        // to 100 the steps are 10, 20 and so on up to 100.
        const QPoint p = from + (to - from) * i / kSteps;
        args << "sleep"
             << "0.03"
             << "mousemove" << QString::number(p.x()) << QString::number(p.y());
    }
    args << "mouseup"
         << "1";
    run("xdotool", args);
}

QStringList ProgramUnderX::visibleWindowIds()
{
    // xdotool gives up with an X error when a window it is looking at goes away meanwhile
    // (the program makes and drops windows of its own while it starts): the list is then
    // asked for again, the windows being what they are after that change.
    while (m_program.state() != QProcess::NotRunning) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("xdotool"),
                {"search", "--onlyvisible", "--pid", QString::number(m_program.processId())});
        if (!p.waitForFinished(test::kGuardMs))
            return {};
        // Skipping empty parts matters for the count, since the line break after the last id would
        // otherwise add an entry.
        if (!p.readAllStandardError().contains("BadWindow"))
            return QString::fromLatin1(p.readAllStandardOutput())
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return {};
}

int ProgramUnderX::visibleWindows()
{
    return int(visibleWindowIds().size());
}

QString ProgramUnderX::inputFocus()
{
    QByteArray out;
    run("xdotool", {"getwindowfocus"}, &out);
    return QString::fromLatin1(out).trimmed();
}

// Waits for exactly this count, so it serves for windows closing as well as opening; a third
// window does not satisfy a wait for two.
bool ProgramUnderX::waitForWindows(int count, int ms)
{
    QDeadlineTimer deadline(ms);
    while (visibleWindows() != count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

QImage ProgramUnderX::screenshot()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/shot.png";
    if (run("import", {"-window", "root", path}) != 0)
        return {};
    // The image is loaded before the temporary folder goes away on return. One fixed format lets
    // shots be compared directly, as images of different formats are unequal.
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

} // namespace zembo::test
