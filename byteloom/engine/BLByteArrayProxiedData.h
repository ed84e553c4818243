#pragma once

#include "BLByteArray.h"
#include "BLRange.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace byteloom {

// A byte array offered as one read-only data object. It keeps its own copy of the array
// (same slices, so nothing is read or copied up front, and later edits of the array are not
// seen), answers ranges from it on demand, and flattens the bytes into one buffer only when
// all of them are asked for at once; from then on the buffer answers and the array is gone.
// Lengths are 64-bit: a proxy over a file of many gigabytes costs nothing until read.
class BLByteArrayProxiedData : public std::enable_shared_from_this<BLByteArrayProxiedData>
{
public:
    // A null array stops the program.
    static std::shared_ptr<BLByteArrayProxiedData> create(const BLByteArray *array);

    BLByteArrayProxiedData(const BLByteArrayProxiedData &) = delete;
    BLByteArrayProxiedData &operator=(const BLByteArrayProxiedData &) = delete;

    std::uint64_t length() const { return m_length; }
    // All bytes in one buffer, made on the first call (the allocation check stops the
    // program when the memory is not there); every call answers the same bytes.
    const std::uint8_t *bytes() const;
    // Copies a range inside the data (a range outside stops the program).
    void getBytesRange(void *dst, BLRange range) const;
    void getBytesLength(void *dst, std::uint64_t length) const { getBytesRange(dst, BLRange{0, length}); }
    void getBytes(void *dst) const { getBytesLength(dst, m_length); }
    // The data is immutable: a copy is the object itself.
    std::shared_ptr<const BLByteArrayProxiedData> copy() const { return shared_from_this(); }
    // True once bytes() made the flat buffer.
    bool isFlattened() const;

private:
    BLByteArrayProxiedData(BLByteArrayRef array, std::uint64_t length);

    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const std::uint8_t> m_serializedData;
    mutable BLByteArrayRef m_byteArray;
    const std::uint64_t m_length;
};

using BLByteArrayProxiedDataRef = std::shared_ptr<const BLByteArrayProxiedData>;

} // namespace byteloom
