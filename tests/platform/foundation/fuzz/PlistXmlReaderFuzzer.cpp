// libFuzzer entry for the XML reader: any bytes read without a crash, a hang or unbounded
// memory, and what is read is written and read back unchanged.
#include "platform/foundation/PlistValue.h"
#include "platform/foundation/PlistXmlReader.h"
#include "platform/foundation/PlistXmlWriter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<zembo::PlistValue> read = zembo::PlistXmlReader::read(bytes, &error);
    if (!read) {
        if (error.isEmpty())
            std::abort(); // every refusal says why
        return 0;
    }
    // XML gives the reader no text the writer cannot carry, no date outside the years it
    // writes and no deeper nesting than it writes.
    const QByteArray written = zembo::PlistXmlWriter::write(*read, &error);
    if (written.isEmpty())
        std::abort();
    const std::optional<zembo::PlistValue> again = zembo::PlistXmlReader::read(written);
    if (!again || *again != *read)
        std::abort();
    return 0;
}
