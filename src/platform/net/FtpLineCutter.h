#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zembo {

// Cuts a byte stream that arrives in chunks into lines ending in LF or CR LF. An unfinished
// line waits for the next chunk and is handed out as the last line by finish(). A line longer
// than kMaxLineLength (line end not counted) is not handed out: its bytes are dropped up to its
// end, without being kept, it is counted, and the lines after it are cut as before.
class FtpLineCutter
{
public:
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    // Called with each line, without its line end; answering false stops the cutter.
    using LineHandler = std::function<bool(std::string_view)>;

    // Hands out every line the chunk completes; false once the cutter has stopped.
    bool feed(std::string_view chunk, const LineHandler &line);
    // Hands out the unfinished last line, if any; false once the cutter has stopped.
    bool finish(const LineHandler &line);

    bool failed() const { return m_failed; }
    // Lines dropped for their length so far.
    std::size_t overlongLines() const { return m_overlong; }
    std::size_t pendingSize() const { return m_pending.size(); }

private:
    bool handOut(std::string_view text, const LineHandler &line);

    std::string m_pending;
    bool m_skipping = false; // inside a line already known to be too long
    bool m_failed = false;
    std::size_t m_overlong = 0;
};

} // namespace zembo
