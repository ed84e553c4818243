/*
 * Declares an in-memory slice as a window, m_offset and m_length, into a vector that related
 * slices share. Both createWithData forms copy their input, while subsliceWithRange makes a new
 * window on the same vector.
 */
#pragma once

#include "BLByteSlice.h"

#include <memory>
#include <vector>

namespace byteloom {

// A slice over a private copy of some bytes; subslices share that copy.
class BLFullMemoryByteSlice final : public BLByteSlice
{
public:
    // Copies the bytes.
    static BLRef<BLFullMemoryByteSlice> createWithData(const void *bytes, std::size_t length);
    static BLRef<BLFullMemoryByteSlice> createWithData(const std::vector<std::uint8_t> &data)
    {
        return createWithData(data.data(), data.size());
    }

    std::uint64_t length() const override { return m_length; }
    void copyBytesRange(void *dst, BLRange range) const override;
    BLRef<BLByteSlice> subsliceWithRange(BLRange range) const override;
    const char *className() const override { return "BLFullMemoryByteSlice"; }

private:
    BLFullMemoryByteSlice(std::shared_ptr<const std::vector<std::uint8_t>> data, std::uint32_t offset,
                          std::uint32_t length);

    // Const, so no slice can change bytes another one sees.
    std::shared_ptr<const std::vector<std::uint8_t>> m_data;
    // Counted from the start of *m_data, not of the slice this one was cut from.
    std::uint32_t m_offset;
    std::uint32_t m_length;
};

} // namespace byteloom
