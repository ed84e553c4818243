// libFuzzer entry for one layout of FTP listing lines: any bytes as one line.
#include "platform/net/FtpListingParser.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const std::int64_t now = 1800000000;
    (void)now;
    zembo::FtpListingEntry entry;
    const auto result = zembo::FtpListingParser::parseWindowsLine(line, entry);
    // An entry always has a name made of the line's own bytes.
    if (result == zembo::FtpListingParser::LineResult::Entry &&
        (entry.name.empty() || line.find(entry.name) == std::string_view::npos))
        std::abort();
    return 0;
}
