/*
 * Copies UTF-8 text to a byte array in one pass, replacing markup characters with entities. Bytes
 * that need no change gather in a pending run, which is appended when a replaced character or the
 * end of the text closes it.
 */
#include "platform/foundation/MarkupEscape.h"

namespace zembo {

void appendMarkupEscaped(QByteArray &out, QByteArrayView utf8, MarkupExtra extra)
{
    const bool quotes = extra == MarkupExtra::Quotes;
    const char *run = utf8.data();
    const char *const end = run + utf8.size();
    for (const char *p = run; p < end; ++p) {
        const char *replacement;
        switch (*p) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '"':
            if (!quotes)
                continue;
            replacement = "&quot;";
            break;
        case '\'':
            if (!quotes)
                continue;
            replacement = "&#39;";
            break;
        case '\r':
            if (quotes)
                continue;
            replacement = "&#13;";
            break;
        default:
            // Skips the appends below, so the byte stays in the pending run; the bytes of
            // multi-byte characters land here too.
            continue;
        }
        out.append(run, p - run);
        out.append(replacement);
        run = p + 1;
    }
    out.append(run, end - run);
}

} // namespace zembo
