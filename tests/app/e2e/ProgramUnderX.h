#pragma once

#include "support/Guard.h"

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <string>

#include <sys/types.h>

namespace zembo::test {

// The phone layout's window.
inline constexpr QSize kPhoneWindow(414, 736);
// Its navigation bar: Edit (then Cancel) at its left; Done (then Save) at its right. Below it,
// the top of a viewer's text.
inline constexpr QRect kPhoneBar(0, 0, 414, 44);
inline constexpr QPoint kPhoneEdit(32, 21);
inline constexpr QPoint kPhoneRightItem(376, 21);
inline constexpr QRect kPhoneText(0, 44, 414, 300);

// The built program on an X server of its own (Xvfb, 1280x800 unless given), driven by xdotool
// as a user would: taps, long presses and drags at window positions. The window sits at the
// screen's top left corner (no window manager runs).
class ProgramUnderX
{
public:
    // The screen as Xvfb's WIDTHxHEIGHTxDEPTH.
    explicit ProgramUnderX(const char *screen = "1280x800x24");
    ~ProgramUnderX();
    ProgramUnderX(const ProgramUnderX &) = delete;
    ProgramUnderX &operator=(const ProgramUnderX &) = delete;

    // True when the X server runs (fails the test when Xvfb could not start).
    bool hasServer() const { return m_xvfb != 0; }
    // Starts zembo with the arguments; HOME is the caller's (a scratch home).
    bool start(const QStringList &arguments);
    // True until the program ends (it quits on its own or is stopped).
    bool isRunning() const { return m_program.state() != QProcess::NotRunning; }
    // Ends the program (SIGTERM) and waits for it.
    void stop();
    // What the program wrote to its error output so far.
    QString log();

    // The environment of programs on this server: DISPLAY set, no offscreen platform.
    QProcessEnvironment environment() const;
    // Runs a tool on this server and waits for it; its exit code.
    int run(const QString &program, const QStringList &arguments, QByteArray *out = nullptr);

    void tap(QPoint at);
    // Holds the button until the program shows one more window (the menu a long press opens),
    // however long a busy program takes to notice the hold; whether it came.
    bool longPress(QPoint at, int ms = kGuardMs);
    // Presses at from, moves to to in steps and lets go there.
    void drag(QPoint from, QPoint to);
    // The visible top-level windows of the program (main window, menus, sheets): their count
    // and their X window ids.
    int visibleWindows();
    QStringList visibleWindowIds();
    // The X window id that has the keyboard focus.
    QString inputFocus();
    // Waits until the program shows this many top-level windows.
    bool waitForWindows(int count, int ms = kGuardMs);
    // The screen as it is now.
    QImage screenshot();

private:
    pid_t m_xvfb = 0;
    std::string m_display;
    QProcess m_program;
    QString m_log;
};

} // namespace zembo::test
