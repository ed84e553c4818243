#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace zembo {

void logLine(const char *format, ...)
{
    static std::mutex mutex;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(line.data(), line.size() + 1, format, args);
    va_end(args);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    std::lock_guard lock(mutex);
    std::fputs("zembo: ", stderr);
    std::fputs(line.c_str(), stderr);
}

} // namespace zembo
