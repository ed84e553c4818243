/*
 * Decodes UTF-8 one sequence at a time: the lead byte gives the length and first bits, and each
 * continuation byte adds six more.
 */
#include "media/tags/UTF8Text.h"

namespace zembo {

bool decodeUTF8(const uint8_t *data, size_t length, std::u32string *out)
{
    if (out)
        out->reserve(length);
    size_t i = 0;
    while (i < length) {
        const uint8_t lead = data[i];
        if (lead < 0x80) {
            if (out)
                out->push_back(lead);
            ++i;
            continue;
        }
        size_t extra;
        char32_t cp;
        // The smallest code point that needs this many bytes; C0 80 decodes to 0, below 0x80, and
        // is rejected as overlong.
        char32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Since i < length, the subtraction cannot wrap.
        if (extra > length - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t next = data[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (out)
            out->push_back(cp);
        i += extra + 1;
    }
    return true;
}

} // namespace zembo
