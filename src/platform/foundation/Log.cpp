#include "platform/foundation/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace zembo {

void logLine(const char *format, ...)
{
    static constexpr char prefix[] = "zembo: ";
    constexpr size_t prefixLength = sizeof prefix - 1;
    // Most lines fit the buffer on the stack: formatted once, no allocation.
    char small[512];
    std::memcpy(small, prefix, prefixLength);
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small + prefixLength, sizeof small - prefixLength, format, copy);
    va_end(copy);
    const size_t length = prefixLength + (n > 0 ? size_t(n) : 0);
    std::string large;
    char *line = small;
    if (length + 1 >= sizeof small) {
        large.assign(length + 2, '\0');
        std::memcpy(large.data(), prefix, prefixLength);
        std::vsnprintf(large.data() + prefixLength, size_t(n) + 1, format, args);
        line = large.data();
    }
    va_end(args);
    size_t size = length;
    if (size == 0 || line[size - 1] != '\n')
        line[size++] = '\n';
    // One write per line straight to the descriptor: lines from several threads do not
    // interleave, and they do not queue behind the standard error stream's lock (a busy
    // server's threads each log a line per request).
    const char *at = line;
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        size -= size_t(n);
    }
}

} // namespace zembo
