#include "platform/net/FtpLineCutter.h"

namespace zembo {

bool FtpLineCutter::handOut(std::string_view text, const LineHandler &line)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (text.size() > kMaxLineLength || !line(text)) {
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
        if (m_pending.empty()) {
            if (!handOut(piece, line))
                return false;
        } else {
            m_pending.append(piece);
            const std::string whole = std::move(m_pending);
            m_pending.clear();
            if (!handOut(whole, line))
                return false;
        }
    }
    m_pending.append(chunk.substr(start));
    // One byte of slack for the CR of a CR LF that has not arrived yet.
    if (m_pending.size() > kMaxLineLength + 1) {
        m_failed = true;
        return false;
    }
    return true;
}

bool FtpLineCutter::finish(const LineHandler &line)
{
    if (m_failed)
        return false;
    if (m_pending.empty())
        return true;
    const std::string last = std::move(m_pending);
    m_pending.clear();
    return handOut(last, line);
}

} // namespace zembo
