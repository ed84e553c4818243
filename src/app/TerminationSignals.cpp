/*
 * Carries SIGTERM and SIGINT from a signal handler into the Qt event loop through a pipe. The
 * handler finds the pipe by the global g_writeEnd, which also marks that an instance is active;
 * the notifier on the read end calls readPipe(), which emits one signal per byte.
 */
#include "app/TerminationSignals.h"

#include "platform/foundation/Log.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

std::atomic<int> g_writeEnd{-1};
struct sigaction g_previous[2];
constexpr int kSignals[2] = {SIGTERM, SIGINT};

extern "C" void onTerminationSignal(int signalNumber)
{
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (g_writeEnd.load() >= 0) {
        ZLOG("Termination signals are already watched");
        return;
    }
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ZLOG("Cannot watch termination signals: %s", std::strerror(errno));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    // Published before the handlers are installed, so that a signal arriving at once already has a
    // pipe to go to.
    g_writeEnd.store(m_pipe[1]);
    for (int i = 0; i < 2; ++i) {
        struct sigaction action
        {
        };
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    m_installed = true;
}

TerminationSignals::~TerminationSignals()
{
    // Handlers go first, then the global, then the descriptors, so that a later signal does not
    // write to a closed pipe.
    if (m_installed) {
        for (int i = 0; i < 2; ++i)
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_writeEnd.store(-1);
    }
    m_notifier.reset();
    for (int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

void TerminationSignals::readPipe()
{
    unsigned char byte = 0;
    // Several signals may be waiting; the read end is non-blocking, so the loop ends when the pipe
    // is empty.
    while (::read(m_pipe[0], &byte, 1) == 1)
        emit received(int(byte));
}

} // namespace zembo
