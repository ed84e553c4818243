#pragma once

#include "BLRange.h"
#include "BLRefCounted.h"

#include <cstdint>

namespace byteloom {

class BLFileReference;

// An immutable run of bytes with a 64-bit length. Slices never change once made, so any
// thread that holds one may read it.
class BLByteSlice : public BLRefCounted
{
public:
    // Number of bytes; constant for the slice's life.
    virtual std::uint64_t length() const = 0;
    // Copies exactly range.length bytes of the range (inside 0..length) to dst.
    virtual void copyBytesRange(void *dst, BLRange range) const = 0;
    // A slice with the bytes of a non-empty range inside the slice; storage is shared.
    virtual BLRef<BLByteSlice> subsliceWithRange(BLRange range) const = 0;

    // The parts before and after a range (clipped to the slice); null where a part is empty.
    void constructNewByteSlicesAboutRange(BLRange range, BLRef<BLByteSlice> *first,
                                          BLRef<BLByteSlice> *second) const;

    // A slice with this slice's bytes followed by the argument's, or null when this kind of
    // slice cannot build one cheaply.
    virtual BLRef<BLByteSlice> byteSliceByAppendingSlice(const BLByteSlice &slice) const;

    virtual bool isSourcedFromFile() const { return false; }
    // The range of that file this slice's bytes come from, or BLNoRange.
    virtual BLRange sourceRangeForFile(const BLFileReference &reference) const;

    // A short text for diagnostics.
    virtual const char *className() const = 0;

protected:
    BLByteSlice() = default;
    BLRef<BLByteSlice> self() const { return BLRef<BLByteSlice>::share(const_cast<BLByteSlice *>(this)); }
};

using BLByteSliceRef = BLRef<BLByteSlice>;

} // namespace byteloom
