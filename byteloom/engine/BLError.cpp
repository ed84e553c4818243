/*
 * Turns errno values into error values: those with a file code of their own move to the File
 * domain, the rest stay Posix, and the text comes from strerror in both cases.
 */
#include "BLError.h"

#include <cerrno>
#include <cstring>

namespace byteloom {

BLError BLError::file(int code, std::string message)
{
    return BLError{Domain::File, code, std::move(message)};
}

BLError BLError::posix(int errnoValue)
{
    return BLError{Domain::Posix, errnoValue, std::strerror(errnoValue)};
}

// The writable flag only decides the permission code: EACCES gives 513 for a writable open and 257
// for a read-only one.
BLError BLError::fromOpenErrno(int errnoValue, bool writable)
{
    switch (errnoValue) {
    case EPERM:
    case EACCES:
        return file(writable ? kFileWriteNoPermission : kFileReadNoPermission, std::strerror(errnoValue));
    case ENOENT:
        return file(kFileReadNoSuchFile, std::strerror(errnoValue));
    case ENAMETOOLONG:
        return file(kFileReadInvalidFileName, std::strerror(errnoValue));
    default:
        return posix(errnoValue);
    }
}

BLError BLError::fromWriteErrno(int errnoValue)
{
    switch (errnoValue) {
    case EROFS:
        return file(kFileWriteVolumeReadOnly, std::strerror(errnoValue));
    case ENOSPC:
        return file(kFileWriteOutOfSpace, std::strerror(errnoValue));
    // An errno without a file code keeps its number, so EIO arrives as Posix with code EIO.
    default:
        return posix(errnoValue);
    }
}

BLError BLError::fileChangedByAnotherProgram()
{
    return file(kFileChangedByAnotherProgram, "The file was changed by another program since it was read.");
}

} // namespace byteloom
