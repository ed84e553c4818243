#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace zembo::test {

// A server process started by a test: output to a log file, stopped by PID, and ended with
// the test program even when a test dies before stopping it.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const QString &program, const QStringList &arguments, const QString &logPath);
    void stop();
    bool running() const { return m_pid > 0; }
    // True once the process has ended (or was never started); it is reaped then.
    bool exited();

private:
    pid_t m_pid = 0;
};

} // namespace zembo::test
