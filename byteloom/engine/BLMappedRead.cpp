#include "BLMappedRead.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <mutex>

namespace byteloom {

namespace {

thread_local sigjmp_buf *t_guard = nullptr;
struct sigaction g_previous = {};

void onBusError(int signal, siginfo_t *info, void *context)
{
    if (sigjmp_buf *guard = t_guard) {
        t_guard = nullptr;
        siglongjmp(*guard, 1);
    }
    // Not raised under a guarded read: the disposition from before takes over. A fault raises
    // again when the faulting instruction runs again; a sent signal is raised once more.
    sigaction(SIGBUS, &g_previous, nullptr);
    if (info->si_code <= 0 || !(g_previous.sa_flags & SA_SIGINFO))
        raise(signal);
    else if (g_previous.sa_sigaction)
        g_previous.sa_sigaction(signal, info, context);
}

void installHandler()
{
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    // SA_NODEFER: the jump out of the handler leaves the signal mask as it was, so the jump
    // point needs not save and restore it (a system call per read).
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

} // namespace

bool BLReadMappedBytes(const std::function<void()> &read)
{
    static std::once_flag installed;
    std::call_once(installed, installHandler);
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0)
        return false; // the handler cleared the guard
    t_guard = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    read();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_guard = nullptr;
    return true;
}

} // namespace byteloom
