#pragma once

#include "platform/net/FtpLineCutter.h"
#include "platform/net/FtpListingEntry.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zembo {

// Reads an FTP folder listing as it arrives: MLSD lines (facts type, size, modify) or the
// lines of LIST in the UNIX `ls -l` or the Windows/IIS layout. A line whose name can be read
// gives its entry, with a size or date that cannot be read left unknown; a line whose name
// no layout finds, and a line longer than the cutter's limit, is skipped and counted.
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
    // Lines skipped because no layout reads them or for their length, and lines read (entries
    // or skipped on purpose, such as "total" or the listed folder itself); blank lines count as
    // neither.
    std::size_t unreadableLines() const { return m_unreadable + m_cutter.overlongLines(); }
    std::size_t readLines() const { return m_read; }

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
    std::size_t m_unreadable = 0;
    std::size_t m_read = 0;
};

} // namespace zembo
