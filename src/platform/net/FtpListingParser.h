#pragma once

#include "platform/net/FtpLineCutter.h"
#include "platform/net/FtpListingEntry.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zembo {

// Reads an FTP folder listing as it arrives: MLSD lines (facts type, size, modify) or the
// lines of LIST in the UNIX `ls -l` or the Windows/IIS layout. Entries before a line that
// no layout reads are kept; that line and everything after it end the parse as failed.
class FtpListingParser
{
public:
    enum class Format { MLSD, LIST };

    // `now` (seconds since the epoch) places the dates of LIST lines that carry no year.
    explicit FtpListingParser(Format format, std::int64_t now);

    // Parses the lines the chunk completes and appends their entries; false once failed.
    bool feed(std::string_view chunk, std::vector<FtpListingEntry> &entries);
    // Parses an unfinished last line; false when the listing failed.
    bool finish(std::vector<FtpListingEntry> &entries);
    bool failed() const { return m_cutter.failed(); }

    // What one line gives.
    enum class LineResult { Entry, Skipped, Unreadable };
    static LineResult parseMLSDLine(std::string_view line, FtpListingEntry &entry);
    static LineResult parseUnixLine(std::string_view line, std::int64_t now, FtpListingEntry &entry);
    static LineResult parseWindowsLine(std::string_view line, FtpListingEntry &entry);
    // One LIST line, in whichever of the two layouts it is written.
    static LineResult parseListLine(std::string_view line, std::int64_t now, FtpListingEntry &entry);

private:
    bool takeLine(std::string_view line, std::vector<FtpListingEntry> &entries);

    FtpLineCutter m_cutter;
    Format m_format;
    std::int64_t m_now;
};

} // namespace zembo
