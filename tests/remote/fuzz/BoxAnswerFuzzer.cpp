// libFuzzer entry for the Box answer readers: any bytes give a listing page or none, an
// error, an uploaded item and a token answer without crashing, and every listed entry is
// marked as another kind, or is a file or a folder with an id and a size that is not negative.
#include "remote/BoxAnswer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto page = zembo::BoxAnswer::listingPage(bytes))
        for (const auto &entry : page->entries)
            if (!entry.otherKind && (entry.size < 0 || entry.id.isEmpty()))
                std::abort();
    (void)zembo::BoxAnswer::error(bytes);
    (void)zembo::BoxAnswer::uploaded(bytes);
    (void)zembo::BoxAnswer::token(bytes);
    return 0;
}
