/*
 * Copies a slice into its target range one buffer at a time, looking for cancellation before each
 * read and each write. Bytes that come from a file count as progress twice, once read and once
 * written, which adds up to the cost announced beforehand. Steps already written stay in the file
 * after a cancel or a failure.
 */
#include "BLByteSliceFileOperationExternal.h"

#include "BLAllocation.h"
#include "BLFileReference.h"

#include <memory>

namespace byteloom {

std::uint64_t BLByteSliceFileOperationExternal::costToWrite() const
{
    const std::uint64_t length = targetRange().length;
    return slice()->isSourcedFromFile() ? BLProductULL(length, 2) : length;
}

int BLByteSliceFileOperationExternal::writeToFileTrackingProgress(BLFileReference &file,
                                                                  const BLProgressSink &sink, int *errorCode)
{
    const BLRange target = targetRange();
    BL_ASSERT(target.length == slice()->length());
    // A target of 2.5 MiB goes in steps of 1, 1 and 0.5 MiB; one below 1 MiB gets a buffer of just
    // its size.
    const std::uint64_t bufferLength = BLMin(kBufferLength, target.length);
    std::unique_ptr<std::uint8_t, void (*)(void *)> buffer(
        static_cast<std::uint8_t *>(BLAllocate(bufferLength)), BLFree);
    const bool fromFile = slice()->isSourcedFromFile();
    for (std::uint64_t at = 0; at < target.length;) {
        if (sink.cancelled())
            return kCancelled;
        const std::uint64_t n = BLMin(bufferLength, target.length - at);
        slice()->copyBytesRange(buffer.get(), BLRange{at, n});
        if (fromFile)
            sink.add(n);
        if (sink.cancelled())
            return kCancelled;
        const int err = file.writeBytes(buffer.get(), n, target.location + at);
        if (err != 0) {
            if (errorCode)
                *errorCode = err;
            return kFailed;
        }
        sink.add(n);
        at += n;
    }
    return kWritten;
}

} // namespace byteloom
