// libFuzzer entry for the MPEG-4 atom walk: any bytes as a whole file.
#include "media/tags/MPEG4AtomReader.h"
#include "media/tags/MemoryByteSource.h"

#include <cstdarg>

// Log lines are dropped while fuzzing.
namespace zembo {
void logLine(const char *, ...) {}
} // namespace zembo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zembo::MemoryByteSource source(data, size);
    zembo::MPEG4AtomReader reader(source, "fuzz.m4a");
    reader.setDebug(true);
    (void)reader.readTags();
    if (reader.coverOffset() != 0) {
        zembo::MPEG4AtomReader cover(source);
        cover.setPosition(reader.coverOffset());
        (void)cover.readAtomTags("IMAGE.covr");
    }
    (void)zembo::MPEG4AtomReader::decodeData(data, size);
    return 0;
}
