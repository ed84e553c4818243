// Random bytes through encoding detection and the strict conversions: the detected encoding
// always decodes the input, and text that decodes writes back as exactly the same bytes in
// the encodings where every byte sequence has one spelling (UTF-8, UTF-16, Latin-1).
#include "viewers/text/TextEncoding.h"

#include <cstdint>
#include <cstdlib>

using zembo::TextEncoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const TextEncoding::Detected found = TextEncoding::detect(bytes);
    if (!bytes.startsWith(found.bom))
        std::abort();
    const std::optional<QString> text = TextEncoding::decode(bytes.mid(found.bom.size()), found.name);
    if (!text)
        std::abort();
    static const char *const exact[] = {"UTF-8", "UTF-16LE", "UTF-16BE", "ISO-8859-1"};
    for (const char *name : exact) {
        if (found.name == QLatin1String(name)) {
            const std::optional<QByteArray> back = TextEncoding::encode(*text, found.name);
            if (!back || found.bom + *back != bytes)
                std::abort();
        }
    }
    return 0;
}
