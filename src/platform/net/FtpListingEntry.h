#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zembo {

// One entry of an FTP folder listing, as the server sent it.
struct FtpListingEntry
{
    // Directory-entry type codes (the values of dirent's d_type).
    enum Type : int {
        TypeUnknown = 0,
        TypeFifo = 1,
        TypeCharacterSpecial = 2,
        TypeDirectory = 4,
        TypeBlockSpecial = 6,
        TypeRegular = 8,
        TypeSymbolicLink = 10,
        TypeSocket = 12,
    };

    std::string name; // the bytes the server sent, in no particular encoding
    int type = TypeUnknown;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> modificationTime; // seconds since the epoch

    bool operator==(const FtpListingEntry &) const = default;
};

} // namespace zembo
