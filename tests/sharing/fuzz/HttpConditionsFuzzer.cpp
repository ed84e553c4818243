// libFuzzer entry for the readers of Range, the entity-tag lists and WebDAV's If: the first
// eight bytes give a file size, the rest is the field's value. A single range taken lies
// inside the file; an If header taken has lists that each hold a condition.
#include "sharing/HttpConditions.h"

#include <cstdlib>
#include <cstring>

namespace HC = zembo::HttpConditions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quint64 fileSize = 0;
    if (size >= 8)
        std::memcpy(&fileSize, data, 8);
    const QByteArray value(reinterpret_cast<const char *>(data) + std::min<size_t>(size, 8),
                           qsizetype(size - std::min<size_t>(size, 8)));
    for (const quint64 s : {fileSize, fileSize % 10000, quint64(0), quint64(1)}) {
        HC::ByteRange range;
        if (HC::parseRange(value, s, &range) == HC::RangeResult::One &&
            (range.first > range.last || range.last >= s))
            std::abort();
    }
    (void)HC::tagMatches(value, "\"1-2-3\"");
    QList<HC::IfList> lists;
    if (HC::parseIf(value, &lists)) {
        if (lists.isEmpty())
            std::abort();
        for (const HC::IfList &l : std::as_const(lists))
            if (l.conditions.isEmpty())
                std::abort();
    }
    return 0;
}
