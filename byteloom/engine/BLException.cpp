/*
 * Builds the engine's exceptions and formats their messages in two passes, first measuring the
 * text and then printing it.
 */
#include "BLException.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace byteloom {

BLException::BLException(Kind kind, const std::string &message) : std::runtime_error(message), m_kind(kind) {}

void BLException::raiseUnimplemented(const char *operation, const char *className)
{
    throw BLException(
        Kind::Generic,
        BLFormat("Message %s sent to instance of class %s, which does not implement that method", operation,
                 className));
}

std::string BLFormat(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring uses up the list it walks, so it gets a copy and the original stays fresh for the
    // printing pass.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    // An empty text or a formatting failure (negative count) gives an empty string. For "abc"
    // needed is 3, the buffer holds 4 with the terminator, and 3 are kept.
    if (needed > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        result.assign(buffer.data(), static_cast<std::size_t>(needed));
    }
    va_end(args);
    return result;
}

} // namespace byteloom
