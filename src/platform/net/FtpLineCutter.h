#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zembo {

// Cuts a byte stream that arrives in chunks into lines ending in LF or CR LF. An unfinished
// line waits for the next chunk and is handed out as the last line by finish(). A line longer
// than kMaxLineLength (line end not counted) stops the cutter for good.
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
    std::size_t pendingSize() const { return m_pending.size(); }

private:
    bool handOut(std::string_view text, const LineHandler &line);

    std::string m_pending;
    bool m_failed = false;
};

} // namespace zembo
