#pragma once

#include "BLByteSliceFileOperationSimple.h"

namespace byteloom {

// A slice that already sits where it belongs in the file: nothing to write.
class BLByteSliceFileOperationIdentity final : public BLByteSliceFileOperationSimple
{
public:
    BLByteSliceFileOperationIdentity(const BLByteSliceRef &slice, BLRange targetRange)
        : BLByteSliceFileOperationSimple(slice, targetRange)
    {}
    std::uint64_t costToWrite() const override { return 0; }
    const char *className() const override { return "BLByteSliceFileOperationIdentity"; }
};

} // namespace byteloom
