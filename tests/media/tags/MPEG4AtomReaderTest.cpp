// MPEG-4 atom walk on hand-made atom trees: item decoding, sizes of every kind, and
// damaged or hostile trees that must end cleanly.
#include "media/tags/MPEG4AtomReader.h"
#include "TagBytes.h"
#include "media/tags/MemoryByteSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zembo::MemoryByteSource;
using zembo::MPEG4AtomReader;
using zembo::MPEG4ImageData;
using zembo::MPEG4Tags;
using zembo::MPEG4Value;

namespace {

// Writes the low `width` bytes of value, highest byte first, the order MPEG-4 uses for its
// numbers: be(300, 2) gives 01 2C. Higher bits are dropped silently, so the width has to fit the
// value. The index is signed because the loop ends when it falls below zero.
Bytes be(uint64_t value, int width)
{
    Bytes out;
    for (int i = width - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

// name is raw Latin-1 ("\xA9nam").
Bytes atom(const std::string &name, const Bytes &content)
{
    // The size field counts its own header, four size bytes and four name bytes, so an empty atom
    // has size 8. The name must be exactly four bytes or that sum is wrong.
    return be(content.size() + 8, 4) + bytes(name) + content;
}

// Content is type, locale, then value, so the value starts 8 bytes in. text("T") is therefore 17
// bytes long, and an item holding it 25.
Bytes data(uint32_t type, const Bytes &value, uint32_t locale = 0)
{
    return atom("data", be(type, 4) + be(locale, 4) + value);
}

Bytes item(const std::string &name, const Bytes &dataAtom)
{
    return atom(name, dataAtom);
}

Bytes text(const std::string &value)
{
    return data(1, bytes(value));
}

Bytes ftyp()
{
    return atom("ftyp", bytes("M4A ") + be(0, 4) + bytes("M4A isom"));
}

// Version 1 widens both dates and the duration to 8 bytes, which moves the time scale from content
// offset 12 to 20 and the duration from 16 to 24. Version 0 keeps just the low 32 bits of the
// duration.
Bytes mdhd(int version, uint32_t timeScale, uint64_t duration)
{
    if (version == 1)
        return atom("mdhd",
                    Bytes{1, 0, 0, 0} + be(0, 8) + be(0, 8) + be(timeScale, 4) + be(duration, 8) + be(0, 4));
    return atom("mdhd", Bytes(4, 0) + be(0, 4) + be(0, 4) + be(timeScale, 4) + be(duration, 4) + be(0, 4));
}

Bytes trak(const Bytes &mediaHeader)
{
    return atom("trak", atom("mdia", mediaHeader + atom("hdlr", Bytes(4, 0) + Bytes(4, 0) + bytes("soun") +
                                                                    Bytes(13, 0))));
}

// Tracks come before the item list, so a file cut near its end can still yield a duration without
// a title. The default track lasts 220500 units at 44100 per second, which is 5 seconds. The movie
// header is all zeros, so that 5 has to come from the track's media header.
Bytes moov(const Bytes &items, const Bytes &tracks = trak(mdhd(0, 44100, 44100 * 5)))
{
    // The four zero bytes at the start of meta are its version and flags; its child atoms begin
    // after them.
    const Bytes hdlr = atom("hdlr", Bytes(8, 0) + bytes("mdirappl") + Bytes(9, 0));
    return atom("moov", atom("mvhd", Bytes(100, 0)) + tracks +
                            atom("udta", atom("meta", Bytes(4, 0) + hdlr + atom("ilst", items))));
}

MPEG4Tags readAll(const Bytes &file, uint64_t *coverOffset = nullptr)
{
    MemoryByteSource source(file.data(), file.size());
    MPEG4AtomReader reader(source, "test.m4a");
    MPEG4Tags tags = reader.readTags();
    // Asked for after readTags, because the walk is what locates the cover.
    if (coverOffset)
        *coverOffset = reader.coverOffset();
    return tags;
}

// Folds a tag into one string while keeping the kinds apart: a missing key is "<absent>", an empty
// text is "", and a number gets a "#", so the number 3 cannot pass for the text "3".
std::string textOf(const MPEG4Tags &tags, const std::string &key)
{
    const auto found = tags.find(key);
    if (found == tags.end())
        return "<absent>";
    if (const auto *s = std::get_if<std::string>(&found->second))
        return *s;
    if (const auto *n = std::get_if<uint64_t>(&found->second))
        return "#" + std::to_string(*n);
    return "<image>";
}

} // namespace

TEST(MPEG4AtomReader, DecodeData)
{
    // Content here starts after the atom header, at the type field. An empty optional means no tag
    // at all, which differs from a decoded 0: an implicit value of 3 bytes gives 0, while type 21
    // with no bytes or with 9, more than 64 bits can hold, gives nothing. The uint64_t casts pick
    // the variant's number alternative, since equality also compares which alternative is held.
    struct Case
    {
        const char *what;
        Bytes content;
        std::optional<MPEG4Value> value;
    } cases[] = {
        {"too short", Bytes(7, 0), std::nullopt},
        {"implicit, no value", be(0, 4) + be(0, 4), MPEG4Value(uint64_t(0))},
        {"implicit, 1 byte", be(0, 4) + be(0, 4) + Bytes{7}, MPEG4Value(uint64_t(7))},
        {"implicit, 2 bytes (gnre)", be(0, 4) + be(0, 4) + Bytes{1, 2}, MPEG4Value(uint64_t(0x102))},
        {"implicit, 3 bytes", be(0, 4) + be(0, 4) + Bytes{1, 2, 3}, MPEG4Value(uint64_t(0))},
        {"implicit, trkn 3 of 12", be(0, 4) + be(0, 4) + Bytes{0, 0, 0, 3, 0, 12, 0, 0},
         MPEG4Value(uint64_t(3))},
        {"UTF-8", be(1, 4) + be(0, 4) + bytes("Caf\xC3\xA9"), MPEG4Value(std::string("Caf\xC3\xA9"))},
        {"invalid UTF-8", be(1, 4) + be(0, 4) + Bytes{0xC3}, std::nullopt},
        {"JPEG", be(13, 4) + be(0, 4) + Bytes{0xFF, 0xD8}, MPEG4Value(MPEG4ImageData{{0xFF, 0xD8}})},
        {"PNG", be(14, 4) + be(0, 4) + Bytes{0x89, 'P'}, MPEG4Value(MPEG4ImageData{{0x89, 'P'}})},
        {"type 21, 1 byte (cpil)", be(21, 4) + be(0, 4) + Bytes{1}, MPEG4Value(uint64_t(1))},
        {"type 21, 2 bytes (tmpo)", be(21, 4) + be(0, 4) + Bytes{0x01, 0x2C}, MPEG4Value(uint64_t(300))},
        {"type 21, 4 bytes", be(21, 4) + be(0, 4) + be(70000, 4), MPEG4Value(uint64_t(70000))},
        {"type 21, 8 bytes", be(21, 4) + be(0, 4) + be(0x123456789AULL, 8),
         MPEG4Value(uint64_t(0x123456789AULL))},
        {"type 21 without a value byte", be(21, 4) + be(0, 4), std::nullopt},
        {"type 21, 9 bytes", be(21, 4) + be(0, 4) + Bytes(9, 1), std::nullopt},
        {"other type", be(2, 4) + be(0, 4) + bytes("x"), std::nullopt},
        {"non-zero locale", be(1, 4) + be(1, 4) + bytes("x"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MPEG4AtomReader::decodeData(c.content.data(), c.content.size()), c.value) << c.what;

    EXPECT_EQ(MPEG4AtomReader::uint32FromData(Bytes{1, 2}.data(), 2), 0x102u);
    // An unsupported length comes back as 0, which a caller cannot tell from a real zero.
    EXPECT_EQ(MPEG4AtomReader::uint32FromData(Bytes(5, 1).data(), 5), 0u);
    // The id is returned as UTF-8, so the single Latin-1 byte A9 becomes two bytes. A zero byte
    // within the name or a length other than four yields no id.
    EXPECT_EQ(MPEG4AtomReader::atomIdFromData(bytes("\xA9nam").data(), 4), "\u00A9nam");
    EXPECT_EQ(MPEG4AtomReader::atomIdFromData(Bytes{'a', 'b', 0, 'c'}.data(), 4), std::nullopt);
    EXPECT_EQ(MPEG4AtomReader::atomIdFromData(bytes("abc").data(), 3), std::nullopt);
}

TEST(MPEG4AtomReader, ItemsOfTheItemList)
{
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    // A hex escape swallows all hex digits that follow it, so names continuing with A, a, c or d
    // are split into two literals. "\xA9nam" needs no split because n is not a hex digit.
    const Bytes items = item("\xA9nam", text("Name")) +
                        item("\xA9"
                             "ART",
                             text("Band")) +
                        item("\xA9"
                             "alb",
                             text("Record")) +
                        item("\xA9"
                             "day",
                             text("2001")) +
                        item("\xA9wrt", text("Writer")) + item("\xA9gen", text("Rock")) +
                        item("trkn", data(0, Bytes{0, 0, 0, 3, 0, 12, 0, 0})) +
                        item("disk", data(0, Bytes{0, 0, 0, 2, 0, 3})) +
                        item("tmpo", data(21, Bytes{0x01, 0x2C})) + item("cpil", data(21, Bytes{1})) +
                        item("pgap", data(21, Bytes{0})) + item("covr", data(13, jpeg)) +
                        item("\xA9"
                             "cmt",
                             data(2, bytes("x")))              // unknown type: absent
                        + item("cpil", data(1, bytes("yes"))); // wrong type: kept the number
    const Bytes file = ftyp() + moov(items);
    uint64_t coverOffset = 0;
    const MPEG4Tags tags = readAll(file, &coverOffset);
    // \xA9ART is expected under "album artist", with "artist" left absent. Track and disk yield
    // the first number of their pair: 3 of 12 gives 3.
    const std::pair<const char *, const char *> expected[] = {
        {"title", "Name"},        {"album artist", "Band"},
        {"artist", "<absent>"},   {"album", "Record"},
        {"year", "2001"},         {"composer", "Writer"},
        {"genre", "Rock"},        {"track number", "#3"},
        {"disk number", "#2"},    {"tempo", "#300"},
        {"compilation", "#1"},    {"gapless playback", "#0"},
        {"comments", "<absent>"}, {"approximate duration in seconds", "#5"},
    };
    for (const auto &[key, value] : expected)
        EXPECT_EQ(textOf(tags, key), value) << key;

    // The cover is only located; decoding it is a separate read at that offset.
    ASSERT_NE(coverOffset, 0u);
    // A fresh reader jumps straight to the offset, so this read cannot lean on state left by the
    // first walk.
    MemoryByteSource source(file.data(), file.size());
    MPEG4AtomReader reader(source);
    reader.setPosition(coverOffset);
    const MPEG4Tags cover = reader.readAtomTags("IMAGE.covr");
    // Stops the test before at(), which would throw on a missing key.
    ASSERT_EQ(cover.count("cover"), 1u);
    EXPECT_EQ(std::get<MPEG4ImageData>(cover.at("cover")).bytes, jpeg);
}

TEST(MPEG4AtomReader, GenreNumbers)
{
    // The numbers count from 1, so 1 is the first genre. 0 gives a present but empty text, not an
    // absent tag. 126 is the last named genre, and everything tried above it, up to the two-byte
    // maximum 65535, gives the fallback name.
    const std::pair<uint64_t, const char *> cases[] = {
        {0, ""},
        {1, "Blues"},
        {18, "Rock"},
        {41, "AlternRock"},
        {68, "Psychadelic"},
        {124, "A Capella"},
        {126, "Dance Hall"},
        {127, "Unknown Genre"},
        {65535, "Unknown Genre"},
    };
    for (const auto &[number, name] : cases)
        EXPECT_EQ(textOf(readAll(ftyp() + moov(item("gnre", data(0, be(number, 2))))), "genre"), name)
            << number;
}

TEST(MPEG4AtomReader, AtomSizesAndLayouts)
{
    const Bytes tagged = moov(item("\xA9nam", text("T")));
    // Decoy tags: if the walk enters media data or continues past the first moov, the title can
    // turn into "fake".
    const Bytes fakeTags = moov(item("\xA9nam", text("fake")));
    // Size 1 means that a 64-bit size follows the name, making the header 16 bytes; hence the moov
    // variant drops the old 8-byte header and adds 8 to the size. Size 0 runs to the end of the
    // file. A size smaller than its header cannot move the walk forward, so the walk ends there
    // and the intact moov behind it goes unread. The size ~0 would wrap a plain sum: offset 24
    // plus it gives 23.
    struct Case
    {
        const char *what;
        Bytes file;
        const char *title;
        const char *duration;
    } cases[] = {
        {"moov after media data", ftyp() + atom("free", {}) + atom("mdat", Bytes(5000, 0x55)) + tagged, "T", "#5"},
        {"64-bit media data size", ftyp() + be(1, 4) + bytes("mdat") + be(16 + 100, 8) + Bytes(100, 0) + tagged, "T", "#5"},
        {"64-bit moov size", ftyp() + be(1, 4) + bytes("moov") + be(tagged.size() + 8, 8) + Bytes(tagged.begin() + 8, tagged.end()), "T", "#5"},
        {"to-the-end media data after moov", ftyp() + tagged + be(0, 4) + bytes("mdat") + Bytes(64, 0), "T", "#5"},
        {"to-the-end moov", ftyp() + be(0, 4) + bytes("moov") + Bytes(tagged.begin() + 8, tagged.end()), "T", "#5"},
        {"media data holding atom-like bytes is not walked", ftyp() + atom("mdat", fakeTags) + tagged, "T", "#5"},
        {"walk stops after moov", ftyp() + tagged + fakeTags, "T", "#5"},
        {"version 1 media header", ftyp() + moov(item("\xA9nam", text("T")), trak(mdhd(1, 1000, 0x200000000ULL))), "T", "#8589934"},
        {"last track's media header wins", ftyp() + moov({}, trak(mdhd(0, 10, 30)) + trak(mdhd(0, 10, 70))), "<absent>", "#7"},
        {"time scale 0", ftyp() + moov({}, trak(mdhd(0, 0, 30))), "<absent>", "<absent>"},
        {"short media header", ftyp() + moov({}, trak(atom("mdhd", Bytes(12, 0)))), "<absent>", "<absent>"},
        {"meta without version", ftyp() + atom("moov", atom("udta", atom("meta", atom("hdlr", Bytes(25, 0)) + atom("ilst", item("\xA9nam", text("Q")))))), "Q", "<absent>"},
        {"truncated moov", ftyp() + Bytes(tagged.begin(), tagged.end() - 2), "<absent>", "#5"},
        {"truncated after the title", [&] { Bytes m = moov(item("\xA9nam", text("T")) + item("\xA9" "alb", text("A"))); return ftyp() + Bytes(m.begin(), m.end() - 10); }(), "T", "#5"},
        {"atom size below 8", ftyp() + be(3, 4) + bytes("junk") + tagged, "<absent>", "<absent>"},
        {"64-bit size below 16", ftyp() + be(1, 4) + bytes("mdat") + be(4, 8) + tagged, "<absent>", "<absent>"},
        {"size beyond the file", ftyp() + be(0xFFFFFFF0, 4) + bytes("mdat") + tagged, "<absent>", "<absent>"},
        {"64-bit size beyond the file", ftyp() + be(1, 4) + bytes("mdat") + be(~0ULL, 8) + tagged, "<absent>", "<absent>"},
        {"child larger than its parent", ftyp() + atom("moov", atom("udta", atom("meta", Bytes(4, 0) + atom("ilst", be(1000, 4) + bytes("\xA9nam") + text("T")))) + Bytes(4, 0)), "T", "<absent>"},
        {"empty file", {}, "<absent>", "<absent>"},
        {"seven bytes", Bytes(7, 1), "<absent>", "<absent>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const MPEG4Tags tags = readAll(c.file);
        // Damage costs what lies at or behind it, not what was already read. Cutting 2 bytes
        // breaks the sole title item, while cutting 10 bytes breaks just the 25-byte album item
        // after the title. A child claiming 1000 bytes inside a smaller parent still gives its
        // title.
        EXPECT_EQ(textOf(tags, "title"), c.title);
        // Durations are whole seconds, rounded down: 0x200000000 is 8589934592, and at 1000 units
        // per second that gives 8589934. This value also needs more than 32 bits. A time scale of
        // 0, or a header that ends before the time scale, leaves the tag out instead of dividing.
        EXPECT_EQ(textOf(tags, "approximate duration in seconds"), c.duration);
    }
}

TEST(MPEG4AtomReader, DeepNestingEndsCleanly)
{
    // 10,000 nested containers before the real moov: the walk stops descending at its depth
    // limit, skips the rest by size and still finds the tags after it.
    const uint64_t depth = 10000;
    const Bytes leaf = text("deep");
    Bytes file = ftyp();
    for (uint64_t i = 0; i < depth; ++i) {
        // Headers are written from the outside in with sizes worked out beforehand, which avoids
        // recopying the growing buffer at each level. The leaf is 20 bytes, so the outermost atom
        // has size 80020 and the innermost 28.
        const Bytes header = be(8 * (depth - i) + leaf.size(), 4) + bytes("wrap");
        file.insert(file.end(), header.begin(), header.end());
    }
    file = file + leaf + moov(item("\xA9nam", text("after")));
    EXPECT_EQ(textOf(readAll(file), "title"), "after");
}

namespace {

// Counts the reads that reach the bytes.
class CountingByteSource : public MemoryByteSource
{
public:
    using MemoryByteSource::MemoryByteSource;
    // Counts calls whatever their length, so one large block costs the same as a 4-byte read.
    bool readAt(uint64_t offset, void *buffer, size_t length) override
    {
        ++reads;
        return MemoryByteSource::readAt(offset, buffer, length);
    }
    uint64_t reads = 0;
};

} // namespace

// A million tiny atoms (9 MB) inside moov before the item list: the walk reads the file in
// blocks, not two or three reads per atom, and finds the same tags as without them.
TEST(MPEG4AtomReader, MillionTinyAtomsAreReadInBlocks)
{
    const Bytes items = item("\xA9nam", text("Title")) + item("\xA9"
                                                              "alb",
                                                              text("Album"));
    Bytes tiny;
    // Each tiny atom is 9 bytes, an 8-byte header and one content byte, so this holds the million
    // without reallocating.
    tiny.reserve(9'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        const Bytes one = atom("tiny", Bytes{uint8_t(i)});
        tiny.insert(tiny.end(), one.begin(), one.end());
    }
    const Bytes plainFile = ftyp() + moov(items);
    Bytes crowded = moov(items);
    // Inserts right behind moov's 8-byte header, ahead of its other children. The size field still
    // holds the old length, so it must be rewritten afterwards or the walk would end moov among
    // the tiny atoms.
    crowded.insert(crowded.begin() + 8, tiny.begin(), tiny.end());
    const Bytes size = be(crowded.size(), 4);
    std::copy(size.begin(), size.end(), crowded.begin());
    const Bytes crowdedFile = ftyp() + crowded;

    CountingByteSource source(crowdedFile.data(), crowdedFile.size());
    MPEG4AtomReader reader(source, "crowded.m4a");
    const MPEG4Tags tags = reader.readTags();
    EXPECT_EQ(tags, readAll(plainFile));
    // Equality alone would also hold if both files gave no tags, so one title is checked by value.
    EXPECT_EQ(textOf(tags, "title"), "Title");
    // The file has 9,000,340 bytes, so fewer than 2197 reads are allowed; a single read per atom
    // would already take a million.
    EXPECT_LT(source.reads, crowdedFile.size() / 4096);
}
