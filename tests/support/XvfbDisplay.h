#pragma once

// Test programs that need a real X display start their own Xvfb, once per program.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace zembo::test {

// Starts Xvfb on a display of its choosing with one screen of the given size (as Xvfb's
// WIDTHxHEIGHTxDEPTH); its pid, or 0.
inline pid_t startXvfb(std::string *display, const std::string &screen = "640x480x24")
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    const std::string fdText = std::to_string(fds[1]);
    // Without -noreset the server starts over each time its last client leaves (a program under
    // test quitting), refuses connections meanwhile and may end when its keymap compiler fails.
    // With -r no key repeats: a typing tool held up between a key's press and its release on a
    // busy machine would otherwise type that key again and again.
    std::vector<std::string> args = {"Xvfb", "-displayfd", fdText, "-screen",  "0",
                                     screen, "-nolisten",  "tcp",  "-noreset", "-r"};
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

} // namespace zembo::test
