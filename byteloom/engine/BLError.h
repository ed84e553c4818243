#pragma once

#include <string>

namespace byteloom {

// A file failure handed back to the caller: a domain, a code and a readable text.
struct BLError
{
    enum class Domain {
        None,
        File,  // the codes below
        Posix, // an errno value
    };

    // File domain codes.
    static constexpr int kFileReadNoPermission = 257;
    static constexpr int kFileReadInvalidFileName = 258;
    static constexpr int kFileReadNoSuchFile = 260;
    static constexpr int kFileReadCorruptFile = 259;
    static constexpr int kFileWriteNoPermission = 513;
    static constexpr int kFileWriteOutOfSpace = 640;
    static constexpr int kFileWriteVolumeReadOnly = 642;
    // Our own code: the file an in-place save would write is no longer the one the document
    // read (written, truncated, extended, replaced or removed by another program meanwhile).
    static constexpr int kFileChangedByAnotherProgram = 10001;

    Domain domain = Domain::None;
    int code = 0;
    std::string message;

    bool isError() const { return domain != Domain::None; }

    static BLError file(int code, std::string message = {});
    static BLError posix(int errnoValue);
    // Open failures: permission, missing file and over-long names become file codes.
    static BLError fromOpenErrno(int errnoValue, bool writable);
    // Resize and write failures: read-only volume and full disk become file codes.
    static BLError fromWriteErrno(int errnoValue);
    static BLError fileChangedByAnotherProgram();
};

// Fills *error when the pointer is given.
inline void BLSetError(BLError *error, BLError value)
{
    if (error)
        *error = std::move(value);
}

} // namespace byteloom
