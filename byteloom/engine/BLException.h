#pragma once

#include <stdexcept>
#include <string>

namespace byteloom {

// An exception raised by the engine: a kind (what the caller did wrong, or what went wrong
// at run time) and a message. File read failures, locked-array edits and operations a class
// does not implement come this way; broken contracts stop the program instead.
class BLException : public std::runtime_error
{
public:
    enum class Kind {
        Generic,               // run-time failure (a read that cannot deliver, unimplemented operation)
        InvalidArgument,       // the call is not allowed now (locked array, counter over/underflow)
        InternalInconsistency, // a structure that cannot be repaired
    };

    BLException(Kind kind, const std::string &message);

    Kind kind() const { return m_kind; }

    // Raises the unimplemented-operation exception for an operation of a class.
    [[noreturn]] static void raiseUnimplemented(const char *operation, const char *className);

private:
    Kind m_kind;
};

// printf-style formatting into a std::string.
std::string BLFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace byteloom
