// Random text through the reader of the 7z tool's technical listing: every member it answers
// comes from a "Path = " line of the input, with its bytes unchanged, and never more members
// than such lines.
#include "core/archive/SevenZipListing.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::vector<zembo::archiveEntry> entries = zembo::SevenZipListing::parse(output);
    QList<QByteArray> paths;
    for (QByteArray line : output.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("Path = "))
            paths.append(line.mid(7));
    }
    if (entries.size() > size_t(paths.size()))
        std::abort();
    for (const zembo::archiveEntry &e : entries) {
        if (e.rawPath.isEmpty() || !paths.contains(e.rawPath))
            std::abort();
        if (e.filePath != QString::fromUtf8(e.rawPath))
            std::abort();
    }
    return 0;
}
