#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace zembo {

void logLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    static constexpr char prefix[] = "zembo: ";
    constexpr size_t prefixLength = sizeof prefix - 1;
    std::string line(prefixLength + (n > 0 ? size_t(n) : 0), '\0');
    std::memcpy(line.data(), prefix, prefixLength);
    if (n > 0)
        std::vsnprintf(line.data() + prefixLength, size_t(n) + 1, format, args);
    va_end(args);
    if (line.back() != '\n')
        line.push_back('\n');
    // One write per line: lines from several threads do not interleave, and a busy server
    // does not pay two system calls per line.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace zembo
