// libFuzzer entry for binary property lists: the object-table check and then the binary
// reader, as the codec runs them, on any bytes after the "bplist00" magic. Neither may
// crash, hang or take unbounded memory; what the check refuses never reaches the reader.
#include "platform/foundation/BinaryPlistCheck.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistXmlReader.h"
#include "platform/foundation/PlistXmlWriter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes =
        "bplist00" + QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const zembo::BinaryPlistCheck::Result check = zembo::BinaryPlistCheck::check(bytes);
    QString error;
    const std::optional<zembo::PlistValue> read = zembo::PlistCodec::fromBinary(bytes, &error);
    if (check != zembo::BinaryPlistCheck::Result::Acceptable &&
        (read || error != zembo::BinaryPlistCheck::reason(check)))
        std::abort();
    if (!read)
        return 0;
    // A tree read from binary goes out as XML (when the form can carry its text) and comes
    // back as a tree of the same shape.
    const QByteArray xml = zembo::PlistXmlWriter::write(*read, &error);
    if (!xml.isEmpty()) {
        const std::optional<zembo::PlistValue> again = zembo::PlistXmlReader::read(xml, &error);
        if (!again || again->kind() != read->kind() || again->count() != read->count())
            std::abort();
    }
    return 0;
}
