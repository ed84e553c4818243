// libFuzzer entry for the ID3v2 tag reader and the MPEG audio frame header: any bytes as the
// start of a file.
#include "media/tags/ID3TagReader.h"
#include "media/tags/MPEGAudioFrame.h"
#include "media/tags/MemoryByteSource.h"

#include <cstdarg>

// Log lines are dropped while fuzzing.
namespace zembo {
void logLine(const char *, ...) {}
} // namespace zembo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zembo::MemoryByteSource source(data, size);
    const auto reader =
        zembo::ID3TagReader::createWithSourceFramesToRead(source, zembo::ID3TagReader::FrameAll);
    if (reader && size > 0) {
        // The class helpers on raw frame bytes, as the frame loop calls them.
        (void)zembo::ID3TagReader::stringFromTextFrameDataLength(data, size);
        (void)zembo::ID3TagReader::imageDataFromFrameDataLength(data, size, data[0] % 5);
    }
    uint64_t at = 0;
    if (const auto frame = zembo::MPEGAudioFrame::findStreamStart(source, 0, size, &at))
        (void)frame->durationInSeconds(source, at, size);
    return 0;
}
