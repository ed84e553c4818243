// libFuzzer entry for the listing line cutter: the input, cut into chunks at places taken
// from its first bytes, must give the same lines and entries as the whole input at once.
#include "platform/net/FtpListingParser.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Outcome
{
    std::vector<std::string> lines;
    bool ok = true;
    std::vector<zembo::FtpListingEntry> entries;
    bool parsed = true;
    std::size_t unreadable = 0;
    std::size_t read = 0;
};

Outcome run(std::string_view text, const std::vector<std::size_t> &cuts)
{
    Outcome outcome;
    zembo::FtpLineCutter cutter;
    zembo::FtpListingParser parser(zembo::FtpListingParser::Format::LIST, 1800000000);
    // Each line is copied, since the view need not stay valid after the call.
    const auto keep = [&](std::string_view line) {
        outcome.lines.emplace_back(line);
        return true;
    };
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        // Keeps each cut between the last one and the end of the text, so substr() is never given
        // a start past the end; equal cuts give an empty chunk, which must change nothing.
        const std::size_t end = std::min(std::max(cut, start), text.size());
        // feed() comes before the && so the cutter and the parser both get every chunk even after
        // one of them has failed.
        outcome.ok = cutter.feed(text.substr(start, end - start), keep) && outcome.ok;
        outcome.parsed = parser.feed(text.substr(start, end - start), outcome.entries) && outcome.parsed;
        start = end;
    }
    outcome.ok = cutter.feed(text.substr(start), keep) && outcome.ok;
    outcome.ok = cutter.finish(keep) && outcome.ok;
    outcome.parsed = parser.feed(text.substr(start), outcome.entries) && outcome.parsed;
    outcome.parsed = parser.finish(outcome.entries) && outcome.parsed;
    outcome.unreadable = parser.unreadableLines();
    outcome.read = parser.readLines();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data) + 3, size - 3);
    std::vector<std::size_t> cuts;
    // Maps 0 to the start and 255 to the end of the text; for 100 bytes a value of 128 gives 12800
    // / 255 = 50.
    for (std::size_t i = 0; i < 3; ++i)
        cuts.push_back(data[i] * text.size() / 255);
    // run() only moves forward, so a cut out of order would shrink to an empty chunk.
    std::sort(cuts.begin(), cuts.end());
    const Outcome whole = run(text, {});
    const Outcome pieces = run(text, cuts);
    // The abort is how libFuzzer learns of a difference and keeps the input that caused it.
    if (whole.lines != pieces.lines || whole.ok != pieces.ok || whole.entries != pieces.entries ||
        whole.parsed != pieces.parsed || whole.unreadable != pieces.unreadable || whole.read != pieces.read)
        std::abort();
    return 0;
}
