#pragma once

#include "BLByteSliceFileOperationSimple.h"

namespace byteloom {

// A slice whose bytes come from memory or another file, copied in through one buffer.
class BLByteSliceFileOperationExternal final : public BLByteSliceFileOperationSimple
{
public:
    BLByteSliceFileOperationExternal(const BLByteSliceRef &slice, BLRange targetRange)
        : BLByteSliceFileOperationSimple(slice, targetRange)
    {}
    std::uint64_t costToWrite() const override;
    int writeToFileTrackingProgress(BLFileReference &file, const BLProgressSink &sink,
                                    int *errorCode) override;
    const char *className() const override { return "BLByteSliceFileOperationExternal"; }

    static constexpr std::uint64_t kBufferLength = 1u << 20;
};

} // namespace byteloom
