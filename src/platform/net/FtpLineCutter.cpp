/*
 * Passes a line that lies whole within one chunk to the handler as a view into that chunk, and
 * copies into m_pending only what a chunk leaves unfinished. Chunks must come to feed() in stream
 * order, with finish() after the last. Both deliver through handOut(), where a refusal by the
 * handler sets m_failed for good.
 */
#include "platform/net/FtpLineCutter.h"

namespace zembo {

namespace {

// One byte of slack for the CR of a CR LF: the limit counts a line without its line end.
constexpr std::size_t kMaxKept = FtpLineCutter::kMaxLineLength + 1;

} // namespace

bool FtpLineCutter::handOut(std::string_view text, const LineHandler &line)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (text.size() > kMaxLineLength) {
        ++m_overlong;
        // An overlong line does not stop the cutter; false is kept for the handler's refusal.
        return true;
    }
    if (!line(text)) {
        m_failed = true;
        return false;
    }
    return true;
}

bool FtpLineCutter::feed(std::string_view chunk, const LineHandler &line)
{
    if (m_failed)
        return false;
    std::size_t start = 0;
    while (start < chunk.size()) {
        const std::size_t end = chunk.find('\n', start);
        if (end == std::string_view::npos)
            break;
        const std::string_view piece = chunk.substr(start, end - start);
        start = end + 1;
        if (m_skipping) {
            m_skipping = false;
            ++m_overlong;
        } else if (m_pending.empty()) {
            if (!handOut(piece, line))
                return false;
        } else if (m_pending.size() + piece.size() > kMaxKept) {
            // This line's LF is already consumed, so m_skipping stays false.
            m_pending.clear();
            ++m_overlong;
        } else {
            m_pending.append(piece);
            const std::string whole = std::move(m_pending);
            // A moved-from string has an unspecified value, so it is emptied explicitly.
            m_pending.clear();
            if (!handOut(whole, line))
                return false;
        }
    }
    const std::string_view rest = chunk.substr(start);
    if (m_skipping)
        return true;
    // 65,537 bytes are still kept, as the last may be a CR; one more starts skipping.
    if (m_pending.size() + rest.size() > kMaxKept) {
        // Too long to be read whatever follows: the rest of it is dropped as it comes.
        m_pending.clear();
        m_skipping = true;
        return true;
    }
    m_pending.append(rest);
    return true;
}

bool FtpLineCutter::finish(const LineHandler &line)
{
    if (m_failed)
        return false;
    if (m_skipping) {
        m_skipping = false;
        ++m_overlong;
        return true;
    }
    if (m_pending.empty())
        return true;
    const std::string last = std::move(m_pending);
    m_pending.clear();
    return handOut(last, line);
}

} // namespace zembo
