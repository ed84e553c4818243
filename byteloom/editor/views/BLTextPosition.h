#pragma once

#include <cstdint>

namespace byteloom {

// One character index of a byte column, handed to text input.
class BLTextPosition
{
public:
    static BLTextPosition positionWithIndex(std::uint32_t index) { return BLTextPosition(index); }
    std::uint32_t index() const { return m_index; }
    void setIndex(std::uint32_t index) { m_index = index; }
    friend bool operator==(const BLTextPosition &, const BLTextPosition &) = default;

private:
    explicit BLTextPosition(std::uint32_t index) : m_index(index) {}
    std::uint32_t m_index;
};

} // namespace byteloom
