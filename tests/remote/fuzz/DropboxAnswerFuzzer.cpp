// libFuzzer entry for the Dropbox answer readers: any bytes give a listing page or none, an
// error summary and a token answer without crashing, and every listed entry is a file or a
// folder with a size that is not negative.
#include "remote/DropboxAnswer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto page = zembo::DropboxAnswer::listingPage(bytes)) {
        for (const auto &entry : page->entries)
            if (entry.size < 0)
                std::abort();
        if (page->hasMore && page->cursor.isEmpty())
            std::abort();
    }
    (void)zembo::DropboxAnswer::errorSummary(bytes);
    (void)zembo::DropboxAnswer::token(bytes);
    return 0;
}
