// Random playlist bytes: the reader never crashes, keeps only what the file check allows,
// makes every kept entry an absolute path without NUL, and stays within its entry limit.
#include "viewers/audio/M3UPlaylist.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool forceUtf8 = data[0] & 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const auto check = [](const QByteArray &path) { return path.size() % 3 != 0; };
    const QList<QByteArray> kept = zembo::M3UPlaylist::entries(bytes, "/m", forceUtf8, check);
    if (kept.size() > zembo::M3UPlaylist::maximumEntries)
        std::abort();
    for (const QByteArray &path : kept)
        if (!path.startsWith('/') || path.contains('\0') || !check(path))
            std::abort();
    return 0;
}
