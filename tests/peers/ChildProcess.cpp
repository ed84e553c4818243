/*
 * Starts a server with fork and execv, sends its output to a log and reaps it. m_pid ties the
 * methods together: above zero means a child not yet reaped, and both exited() and stop() put it
 * back to 0. A program that can't be executed still makes start() return true; the child ends with
 * 127 and exited() then tells.
 */
#include "peers/ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace zembo::test {

bool ChildProcess::start(const QString &program, const QStringList &arguments, const QString &logPath)
{
    stop();
    std::vector<QByteArray> storage{program.toLocal8Bit()};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // The pointers lead into storage, so they are taken once it has stopped growing.
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const QByteArray log = logPath.toLocal8Bit();
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl sends no signal, so the child checks for that itself.
        if (::getppid() != parent)
            ::_exit(1);
        const int fd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (m_pid < 0) {
        m_pid = 0;
        return false;
    }
    return true;
}

bool ChildProcess::exited()
{
    if (m_pid <= 0)
        return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    m_pid = 0;
    return true;
}

void ChildProcess::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = 0;
}

} // namespace zembo::test
