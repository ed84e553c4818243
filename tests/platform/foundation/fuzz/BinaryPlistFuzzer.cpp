// libFuzzer entry for binary property lists: the codec's read, which checks the object table
// as it reads, beside the object-table check and then the binary reader with the check's list,
// on any bytes after the "bplist00" magic. None may crash, hang or take unbounded memory; what
// the check refuses the codec refuses with the check's reason, and what it passes both reads
// give alike.
#include "platform/foundation/BinaryPlistCheck.h"
#include "platform/foundation/PlistBinaryReader.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistXmlReader.h"
#include "platform/foundation/PlistXmlWriter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes =
        "bplist00" + QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    std::vector<bool> shared;
    const zembo::BinaryPlistCheck::Result check =
        zembo::BinaryPlistCheck::check(bytes, zembo::PlistCodec::kMaxDepth, &shared);
    QString error;
    const std::optional<zembo::PlistValue> read = zembo::PlistCodec::fromBinary(bytes, &error);
    if (check != zembo::BinaryPlistCheck::Result::Acceptable &&
        (read || error != zembo::BinaryPlistCheck::reason(check)))
        std::abort();
    if (check == zembo::BinaryPlistCheck::Result::Acceptable) {
        QString listedError;
        const std::optional<zembo::PlistValue> listed =
            zembo::PlistBinaryReader::read(bytes, zembo::PlistCodec::kMaxDepth, &listedError, &shared);
        if (read.has_value() != listed.has_value() || (read ? !(*read == *listed) : error != listedError))
            std::abort();
    }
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
