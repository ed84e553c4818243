#pragma once

#include "core/archive/archiveEntry.h"

#include <optional>
#include <vector>

namespace zembo {

// Lists a zip archive from its central directory and local headers, without walking the
// archive through libarchive (which converts every name to wide characters and every date
// on its own). Only archives whose listing is unambiguous are answered: a local header at
// the start, one disk, no encrypted member, names in valid UTF-8 without NUL or backslash,
// no extra fields beyond ZIP64, extended time and Unix owner, local headers that agree with
// the central directory. Anything else answers nullopt and is left to libarchive, which
// then lists it the same way: members in the order of their local headers, folders left
// out, a link's size 0, dates from the extended time field or else the DOS time as local
// time.
std::optional<std::vector<archiveEntry>> listZipDirectory(int fd);

} // namespace zembo
