// libFuzzer entry for the multistatus reader: the input, fed in chunks whose sizes come
// from its first byte, must give the same outcome as the whole input at once, and
// the same entries when it is read.
#include "platform/net/WebDAVMultistatus.h"

#include <cstdlib>

namespace {

struct Outcome
{
    bool ok = false;
    std::vector<zembo::WebDAVResponseEntry> entries;
};

Outcome run(QByteArrayView bytes, qsizetype chunk)
{
    Outcome outcome;
    zembo::WebDAVMultistatus reader;
    bool ok = true;
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        ok = reader.feed(bytes.sliced(at, std::min(chunk, bytes.size() - at)), outcome.entries) && ok;
    outcome.ok = reader.finish(outcome.entries) && ok;
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = qsizetype(data[0] % 16) + 1;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const Outcome whole = run(bytes, bytes.size() + 1);
    const Outcome split = run(bytes, chunk);
    // A failed answer is dropped whole, however much of it arrived before the fault.
    if (whole.ok != split.ok)
        std::abort();
    if (!whole.ok)
        return 0;
    if (whole.entries.size() != split.entries.size())
        std::abort();
    for (size_t i = 0; i < whole.entries.size(); ++i) {
        if (whole.entries[i].href != split.entries[i].href ||
            whole.entries[i].propstats.size() != split.entries[i].propstats.size())
            std::abort();
    }
    return 0;
}
