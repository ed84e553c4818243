#pragma once

#include "BLTextPosition.h"

#include <cstdint>
#include <optional>

namespace byteloom {

// A range of character indexes of a byte column.
class BLTextRange
{
public:
    struct Range
    {
        std::uint32_t location = 0;
        std::uint32_t length = 0;
        friend bool operator==(const Range &, const Range &) = default;
    };
    static constexpr std::uint32_t NSNotFound = 2147483647;

    // No range for a location of NSNotFound.
    static std::optional<BLTextRange> rangeWithNSRange(Range range);
    BLTextPosition start() const { return BLTextPosition::positionWithIndex(m_range.location); }
    BLTextPosition end() const
    {
        return BLTextPosition::positionWithIndex(m_range.location + m_range.length);
    }
    bool isEmpty() const { return m_range.length == 0; }
    Range range() const { return m_range; }
    void setRange(Range range) { m_range = range; }

private:
    explicit BLTextRange(Range range) : m_range(range) {}
    Range m_range;
};

} // namespace byteloom
