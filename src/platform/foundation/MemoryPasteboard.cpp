/*
 * Keeps the pasteboard's contents in memory and signals each write.
 */
#include "platform/foundation/MemoryPasteboard.h"

namespace zembo {

void MemoryPasteboard::writeContents(const Contents &contents)
{
    m_contents = contents;
    emit changed();
}

} // namespace zembo
