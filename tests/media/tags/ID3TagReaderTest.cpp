// ID3v2 tag reader: byte helpers, hand-made hostile tags, and tags written by real tools
// (mutagen, id3lib's id3v2, ffmpeg) read back and compared with mutagen and ffprobe.
#include "media/tags/ID3TagReader.h"
#include "TagBytes.h"
#include "TagFixtures.h"
#include "media/tags/ByteSource.h"
#include "media/tags/MemoryByteSource.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

using zembo::ID3TagReader;
using zembo::MemoryByteSource;

namespace {

// Spreads the low 28 bits over four bytes of seven bits each, with the top bit of each byte clear:
// 257 is 2 * 128 + 1 and becomes 00 00 02 01. Bits above the 28th are dropped, so a value must
// stay below 256 MiB.
Bytes synchsafe(uint32_t value)
{
    return {uint8_t((value >> 21) & 0x7F), uint8_t((value >> 14) & 0x7F), uint8_t((value >> 7) & 0x7F),
            uint8_t(value & 0x7F)};
}

// Four big-endian bytes using all eight bits of each: 257 becomes 00 00 01 01. Up to 127 this form
// and the synchsafe one are the same bytes; from 128 on they differ.
Bytes plain(uint32_t value)
{
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// A frame of a 2.3 or 2.4 tag; plainSize writes a 2.4 size the way broken writers do.
Bytes frame(int version, const std::string &id, const Bytes &payload, uint8_t formatFlags = 0,
            bool plainSize = false)
{
    // The size in a frame header counts the payload alone, not the ten bytes of header (ID, size,
    // two flag bytes). The payload therefore has to include whatever the format flags announce,
    // such as a grouping byte or a data-length indicator.
    const uint32_t n = uint32_t(payload.size());
    return bytes(id) + (version == 4 && !plainSize ? synchsafe(n) : plain(n)) + Bytes{0, formatFlags} +
           payload;
}

// A 2.2 frame has a six-byte header: a three-character ID and a three-byte big-endian size, with
// no flag bytes.
Bytes frame22(const std::string &id, const Bytes &payload)
{
    const uint32_t n = uint32_t(payload.size());
    return bytes(id) + Bytes{uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)} + payload;
}

// The leading 0 is the encoding byte that selects Latin-1. It counts in the frame size, so
// latin1("t") is a payload of 2 bytes and a whole 2.3 frame of 12.
Bytes latin1(const std::string &text)
{
    return Bytes{0} + bytes(text);
}

// The size field covers the body without this ten-byte header and is synchsafe in each version. It
// is taken from the bytes as stored, so an unsynchronised body must be encoded before it is passed
// in.
Bytes tag(int version, uint8_t flags, const Bytes &body)
{
    return bytes("ID3") + Bytes{uint8_t(version), 0, flags} + synchsafe(uint32_t(body.size())) + body;
}

// The source is local and gone when this returns, so the checks made on the returned reader rely
// on it having taken its values during creation. The result is null when the bytes are not
// accepted as a tag.
std::unique_ptr<ID3TagReader> read(const Bytes &file, int32_t mask = ID3TagReader::FrameAll)
{
    MemoryByteSource source(file.data(), file.size());
    return ID3TagReader::createWithSourceFramesToRead(source, mask);
}

// Enough of a JPEG for byte comparison, not a picture that decodes. It holds FF E0 and FF 00, the
// two kinds of pair that unsynchronisation has to break up, so encoding it adds exactly two zero
// bytes: 14 bytes become 16.
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0xFF, 0x00, 0xFF, 0xD9};

} // namespace

TEST(ID3TagReader, ByteHelpers)
{
    // The same four bytes are read both ways: as synchsafe 2 * 128 + 1 = 257, as a plain number
    // 0x201 = 513. The three-byte read starts one byte later and gives the same plain value, since
    // the skipped byte is zero.
    const Bytes s = {0x00, 0x00, 0x02, 0x01};
    EXPECT_EQ(ID3TagReader::getUnsynchsafeUInt(s.data()), 257u);
    EXPECT_EQ(ID3TagReader::getUInt(s.data()), 0x201u);
    EXPECT_EQ(ID3TagReader::getUIntLength(s.data() + 1, 3), 0x201u);
    // The largest synchsafe value: four times seven set bits make 28, the ceiling for a tag size.
    const Bytes big = {0x7F, 0x7F, 0x7F, 0x7F};
    EXPECT_EQ(ID3TagReader::getUnsynchsafeUInt(big.data()), 0x0FFFFFFFu);

    struct Case
    {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0xFF, 0x00, 0xE0}, {0xFF, 0xE0}},
        {{0xFF, 0x00, 0x00}, {0xFF, 0x00}}, // only the first 0x00 after the 0xFF goes
        {{0x00, 0xFF, 0x00, 0xFF, 0x00}, {0x00, 0xFF, 0xFF}},
        {{0xFF}, {0xFF}},
        {{0x12, 0x00, 0xFF}, {0x12, 0x00, 0xFF}},
    };
    // Decoding works in place and returns the new length, which is why the rows are not const.
    // Bytes past that length are leftovers, so only the first n are compared.
    for (Case &c : cases) {
        const size_t n = ID3TagReader::convertToUnsynchronizedDataDataLength(c.in.data(), c.in.size());
        EXPECT_EQ(Bytes(c.in.begin(), c.in.begin() + long(n)), c.out);
    }
    // Upper-case letters and digits make a valid ID. Lower-case letters and zero bytes do not,
    // which is how a walk over the frames can tell padding or a misread size from another frame.
    EXPECT_TRUE(ID3TagReader::isValidFrameID(bytes("TYE0").data()));
    EXPECT_FALSE(ID3TagReader::isValidFrameID(bytes("Tit2").data()));
    EXPECT_FALSE(ID3TagReader::isValidFrameID(Bytes{'T', 'I', 0, 0}.data()));
    EXPECT_EQ(ID3TagReader::getFrameTypeFromFrameIDTagVersion(bytes("APIC").data(), 4),
              ID3TagReader::FramePicture);
    EXPECT_EQ(ID3TagReader::getFrameTypeFromFrameIDTagVersion(bytes("PIC").data(), 2),
              ID3TagReader::FramePicture);
    // An ID of a kind that is not collected maps to 0, a value without any bit of the frame mask.
    EXPECT_EQ(ID3TagReader::getFrameTypeFromFrameIDTagVersion(bytes("TIT1").data(), 3), 0);
}

// The first byte picks the encoding and the rest is the text. In the surrogate row the
// little-endian units are D83C and DFB5, giving 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5. A lone
// surrogate becomes U+FFFD and the text after it is kept, whereas invalid UTF-8 yields no value
// for the whole frame.
TEST(ID3TagReader, TextEncodingsAndTrimming)
{
    struct Case
    {
        const char *what;
        Bytes data;
        // No value and an empty string are different answers: a frame without even an encoding
        // byte has no text, while one with only that byte has an empty text.
        std::optional<std::string> text;
    } cases[] = {
        {"Latin-1", {0, 'C', 'a', 'f', 0xE9}, "Caf\u00e9"},
        {"encoding above 3 is Latin-1", {7, 0xC4}, "\u00c4"},
        {"UTF-16 little-endian BOM", {1, 0xFF, 0xFE, 'h', 0, 'i', 0, 0, 0}, "hi"},
        {"UTF-16 big-endian BOM", {1, 0xFE, 0xFF, 0, 'h', 0x26, 0x03}, "h\u2603"},
        {"UTF-16 without BOM is big-endian", {2, 0, 'o', 0, 'k'}, "ok"},
        {"UTF-16 surrogate pair", {1, 0xFF, 0xFE, 0x3C, 0xD8, 0xB5, 0xDF}, "\U0001F3B5"},
        {"UTF-16 lone surrogate", {1, 0xFE, 0xFF, 0xD8, 0x00, 0, 'x'}, "\uFFFDx"},
        {"UTF-8", {3, 0xE2, 0x98, 0x83, 0}, "\u2603"},
        {"invalid UTF-8", {3, 0xC3}, std::nullopt},
        {"control then white space trimmed", {0, 0x01, ' ', 'a', ' ', '\n', 0}, "a"},
        {"only the encoding byte", {0}, ""},
        {"no data", {}, std::nullopt},
    };
    // The row without data passes length 0 and a pointer that may be null, so the length has to be
    // looked at before the encoding byte.
    for (const Case &c : cases)
        EXPECT_EQ(ID3TagReader::stringFromTextFrameDataLength(c.data.data(), c.data.size()), c.text)
            << c.what;
}

TEST(ID3TagReader, GenreAndTrackText)
{
    // A number in parentheses is looked up in the genre table and replaces the whole string, so
    // "(17)Rock" gives "Rock" and not "RockRock". Out of range, unclosed or without parentheses,
    // the text comes back unchanged; the eleven-digit number does not fit 32 bits and must not
    // wrap into a valid index.
    const std::pair<const char *, const char *> genres[] = {
        {"(12)", "Other"}, {"(17)", "Rock"},  {"(17)Rock", "Rock"},  {"(200)", "(200)"},
        {"(-1)", "(-1)"},  {"(RX)", "Blues"}, {"Rock", "Rock"},      {"17", "17"},
        {"", ""},          {"(17", "(17"},    {"(147)", "Synthpop"}, {"(99999999999)", "(99999999999)"},
    };
    for (const auto &[in, out] : genres)
        EXPECT_EQ(ID3TagReader::updateGenreFromGenreString(in), out) << in;
    // The table is used by position, so a name missing or added would shift all the later ones.
    // One entry near the front and one near the end pin both the positions and the spelling.
    EXPECT_EQ(ID3TagReader::id3GenreNames()[40], std::string("Alternative Rock"));
    EXPECT_EQ(ID3TagReader::id3GenreNames()[146], std::string("Jpop"));

    // The number before the slash counts and the total after it is dropped. White space around it
    // is accepted, text without a number gives 0, and a minus sign is kept.
    const std::pair<const char *, int32_t> tracks[] = {{"7/10", 7},  {"3", 3}, {"", 0},
                                                       {" 12 ", 12}, {"x", 0}, {"-2", -2}};
    for (const auto &[in, out] : tracks)
        EXPECT_EQ(ID3TagReader::updateTrackNumberFromTrackNumberString(in), out) << in;
}

// The fields before the picture are the encoding byte, the MIME type with its zero, the picture
// type, and the description with its terminator. In 2.2 three bytes without a terminator stand in
// place of the MIME type. The encoding decides whether the terminator is one zero byte or two, so
// a wrong choice moves the start of the picture.
TEST(ID3TagReader, PictureFrameLayouts)
{
    const Bytes mime = bytes("image/jpeg") + Bytes{0};
    struct Case
    {
        const char *what;
        Bytes frame;
        int version;
        // Empty when the picture cannot be located. In the row without a terminator the
        // description splits into the pair 41 00 and a single 42: the lone zero is half of a
        // character and must not be taken for the end.
        Bytes picture;
    } cases[] = {
        {"Latin-1, empty description", Bytes{0} + mime + Bytes{3, 0} + kJpeg, 3, kJpeg},
        {"UTF-8 description", Bytes{3} + mime + Bytes{3} + bytes("d\xC3\xA9") + Bytes{0} + kJpeg, 4, kJpeg},
        {"UTF-16, empty description with BOM", Bytes{1} + mime + Bytes{3, 0xFF, 0xFE, 0, 0} + kJpeg, 3,
         kJpeg},
        // "A" in UTF-16LE is 0x41 0x00: the terminator is the aligned 0x00 0x00 after it.
        {"UTF-16 description with a zero byte", Bytes{1} + mime + Bytes{3, 0xFF, 0xFE, 'A', 0, 0, 0} + kJpeg,
         3, kJpeg},
        {"UTF-16BE description", Bytes{2} + mime + Bytes{3, 0, 'A', 0, 0} + kJpeg, 4, kJpeg},
        {"PIC: three-byte image format", Bytes{0} + bytes("JPG") + Bytes{3} + bytes("d") + Bytes{0} + kJpeg,
         2, kJpeg},
        {"PIC with UTF-16 description", Bytes{1} + bytes("PNG") + Bytes{0, 0xFF, 0xFE, 'A', 0, 0, 0} + kJpeg,
         2, kJpeg},
        {"no terminator", Bytes{1} + mime + Bytes{3, 'A', 0, 'B'}, 3, {}},
        {"only an encoding byte", Bytes{0}, 3, {}},
    };
    // The version is passed along with the bytes because the 2.2 layout cannot be told from the
    // data alone. A search for two zeros that ignored alignment would stop one byte early in the
    // "A" row and leave a stray zero in front of the picture.
    for (const Case &c : cases)
        EXPECT_EQ(ID3TagReader::imageDataFromFrameDataLength(c.frame.data(), c.frame.size(), c.version),
                  c.picture)
            << c.what;
}

// Hand-made tags, many of them broken: the read must end cleanly with what can be read.
TEST(ID3TagReader, HandMadeTags)
{
    const Bytes apic = Bytes{0} + bytes("image/jpeg") + Bytes{0, 3, 0} + kJpeg;
    // 301 bytes with the encoding byte: plain 00 00 01 2D, synchsafe 00 00 02 2D. The plain form
    // misread as synchsafe gives 173 and lands among the x's, where no valid ID can start; the
    // synchsafe form misread as plain gives 557, past the end of the tag. The reader has to find
    // out which form was used.
    const Bytes bigTitle = latin1(std::string(300, 'x'));
    const Bytes tail(64, 0); // audio or padding after the tag

    // The extended-header rows differ in what the size covers. In 2.3 the value 6 leaves out its
    // own four bytes, so 10 bytes are passed over; in 2.4 it includes them, so only 6 are. Mixing
    // the two up would start the frame walk four bytes off and lose the title.
    struct Case
    {
        const char *what;
        Bytes file;
        // False expects no reader at all. True with empty values means the tag was recognised but
        // none of its frames could be used, as with the 2.2 compression bit or an oversized
        // extended header.
        bool exists;
        std::optional<std::string> title;
        std::optional<std::string> artist;
        // The defaults let a row name a picture or a mask only where it matters. A row that leaves
        // the picture out still checks that none is reported.
        Bytes picture = {};
        int32_t mask = ID3TagReader::FrameAll;
    } cases[] = {
        {"2.2 frames",
         tag(2, 0,
             frame22("TT2", latin1("t")) + frame22("TP1", latin1("a")) +
                 frame22("PIC", Bytes{0} + bytes("JPG") + Bytes{3, 0} + kJpeg)) +
             tail,
         true, "t", "a", kJpeg},
        {"2.2 with the compression bit: frames are not read",
         tag(2, 0x40, frame22("TT2", latin1("t"))) + tail, true, std::nullopt, std::nullopt},
        {"2.3 extended header, plain size without its own 4 bytes",
         tag(3, 0x40, plain(6) + Bytes(6, 0) + frame(3, "TIT2", latin1("t"))) + tail, true, "t",
         std::nullopt},
        {"2.4 extended header, synchsafe size of the whole header",
         tag(4, 0x40, synchsafe(6) + Bytes{1, 0} + frame(4, "TIT2", latin1("t"))) + tail, true, "t",
         std::nullopt},
        {"extended header larger than the tag",
         tag(3, 0x40, plain(0x7FFFFFF0) + frame(3, "TIT2", latin1("t"))) + tail, true, std::nullopt,
         std::nullopt},
        {"2.4 plain sizes of 128 and more",
         tag(4, 0, frame(4, "TIT2", bigTitle, 0, true) + frame(4, "TPE1", latin1("a"), 0, true)) + tail, true,
         std::string(300, 'x'), "a"},
        {"2.4 synchsafe sizes of 128 and more",
         tag(4, 0, frame(4, "TIT2", bigTitle) + frame(4, "TPE1", latin1("a"))) + tail, true,
         std::string(300, 'x'), "a"},
        {"2.4 data-length indicator", tag(4, 0, frame(4, "TIT2", synchsafe(2) + latin1("t"), 0x01)) + tail,
         true, "t", std::nullopt},
        {"2.4 unsynchronised frame with data-length indicator",
         tag(4, 0,
             frame(4, "APIC",
                   synchsafe(uint32_t(apic.size())) + Bytes{0} + bytes("image/jpeg") +
                       Bytes{0, 3, 0, 0xFF, 0xD8, 0xFF, 0x00, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0xFF,
                             0x00, 0x00, 0xFF, 0xD9},
                   0x03)) +
             tail,
         true, std::nullopt, std::nullopt, kJpeg},
        {"2.4 grouping byte", tag(4, 0, frame(4, "TIT2", Bytes{9} + latin1("t"), 0x40)) + tail, true, "t",
         std::nullopt},
        {"2.3 compressed title is skipped",
         tag(3, 0, frame(3, "TIT2", latin1("t"), 0x80) + frame(3, "TPE1", latin1("a"))) + tail, true,
         std::nullopt, "a"},
        {"2.4 encrypted title is skipped",
         tag(4, 0, frame(4, "TIT2", latin1("t"), 0x04) + frame(4, "TPE1", latin1("a"))) + tail, true,
         std::nullopt, "a"},
        {"padding ends the frames",
         tag(3, 0, frame(3, "TIT2", latin1("t")) + Bytes(20, 0) + frame(3, "TPE1", latin1("a"))) + tail, true,
         "t", std::nullopt},
        {"frame size beyond the tag keeps earlier values",
         tag(3, 0,
             frame(3, "TIT2", latin1("t")) + bytes("TPE1") + plain(0xFFFFFFF0) + Bytes{0, 0} + latin1("a")) +
             tail,
         true, "t", std::nullopt},
        {"later frame of a kind wins",
         tag(3, 0, frame(3, "TIT2", latin1("one")) + frame(3, "TIT2", latin1("two"))) + tail, true, "two",
         std::nullopt},
        {"mask leaves out the title",
         tag(3, 0, frame(3, "TIT2", latin1("t")) + frame(3, "APIC", apic)) + tail, true, std::nullopt,
         std::nullopt, kJpeg, ID3TagReader::FramePicture},
        {"no ID3 header", bytes("RIFF....WAVEfmt ") + tail, false, std::nullopt, std::nullopt},
        {"version 5 is not a tag", bytes("ID3") + Bytes{5, 0, 0, 0, 0, 0, 10} + tail, false, std::nullopt,
         std::nullopt},
        {"shorter than 14 bytes", bytes("ID3") + Bytes{3, 0, 0, 0, 0, 0, 1}, false, std::nullopt,
         std::nullopt},
        {"declared size beyond the file",
         bytes("ID3") + Bytes{3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F} + frame(3, "TIT2", latin1("t")), false,
         std::nullopt, std::nullopt},
        {"empty tag", bytes("ID3") + Bytes{4, 0, 0, 0, 0, 0, 0} + tail, true, std::nullopt, std::nullopt},
    };
    // In the row with a frame size of 0xFFFFFFF0 the artist's payload starts at byte 10 + 12 + 10
    // = 32 of the file. Adding the size in 32 bits would wrap to 16 and look in range, so the
    // check needs wider arithmetic or a comparison with the bytes left. The title read before it
    // must survive.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The unsynchronised 2.4 picture has a data-length indicator of 28, its size once decoded.
        // The frame itself holds 34 bytes: 4 of indicator and 30 of data, two of them inserted
        // zeros.
        const auto reader = read(c.file, c.mask);
        ASSERT_EQ(reader != nullptr, c.exists);
        // Rows that expect no reader have been checked in full by the assertion above; the
        // comparisons below would dereference null.
        if (!reader)
            continue;
        EXPECT_EQ(reader->title(), c.title);
        EXPECT_EQ(reader->artist(), c.artist);
        EXPECT_EQ(reader->albumArtData(), c.picture);
    }
}

// Whole-tag unsynchronisation (2.3): the picture's 0xFF 0x00 pairs come back as 0xFF.
TEST(ID3TagReader, UnsynchronisedTag)
{
    const Bytes apic = Bytes{0} + bytes("image/jpeg") + Bytes{0, 3, 0} + kJpeg;
    // The frame sizes are written before the encoding, so they count decoded bytes. The reader has
    // to undo the unsynchronisation before it applies them, or the picture would end two bytes
    // short.
    Bytes body = frame(3, "TIT2", latin1("t")) + frame(3, "APIC", apic);
    const size_t n = body.size();
    Bytes encoded;
    // The encoder side of the scheme: a zero goes in after an FF that is followed by 00 or by E0
    // and above, or that ends the data. The test for the last byte comes first so that the
    // look-ahead stays inside the body. FF D8 is left alone, FF E0 becomes FF 00 E0.
    for (size_t i = 0; i < n; ++i) {
        encoded.push_back(body[i]);
        if (body[i] == 0xFF && (i + 1 == n || body[i + 1] == 0 || body[i + 1] >= 0xE0))
            encoded.push_back(0);
    }
    // Without an inserted byte the rest of the test would pass on a reader that ignores the flag.
    ASSERT_GT(encoded.size(), body.size());
    // 0x80 is the header flag for a tag unsynchronised as a whole. The size that goes into the
    // header is that of the encoded body.
    const auto reader = read(tag(3, 0x80, encoded) + Bytes(16, 0));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->usesUnsynchronisation());
    EXPECT_EQ(reader->title(), "t");
    EXPECT_EQ(reader->albumArtData(), kJpeg);
}

// A file that cannot be opened gives null, the same answer as a file without a tag, so callers
// have a single case to handle.
TEST(ID3TagReader, MissingFileGivesNothing)
{
    EXPECT_EQ(ID3TagReader::createWithFileFramesToRead("/nonexistent/zembo/none.mp3", ID3TagReader::FrameAll),
              nullptr);
}

// Tags written by mutagen (2.3 with and without whole-tag unsynchronisation, 2.4), by
// id3lib's id3v2 (2.3, TCON "(17)") and by ffmpeg (2.3 and 2.4 with an attached picture),
// read back and compared with mutagen's reading and with ffprobe.
TEST(ID3TagReader, AgreesWithRealWriters)
{
    using namespace zembo::test;
    if (!requireTools({"ffmpeg", "ffprobe", "id3v2", "/usr/bin/python3"}))
        return;
    QTemporaryDir dir;
    const QString cover = makeImage(dir.path(), "cover.jpg", "red");
    const QString tone = makeTone(dir.path(), "tone.mp3", 1.0, {"-c:a", "libmp3lame", "-b:a", "64k"});
    ASSERT_FALSE(cover.isEmpty());
    ASSERT_FALSE(tone.isEmpty());
    const QByteArray coverBytes = readFile(cover);

    struct Fixture
    {
        QString name;
        bool ffprobeReadsIt; // ffmpeg loses its place in unsynchronised 2.3 tags
    };
    std::vector<Fixture> fixtures;
    for (const auto &[name, version, unsync] :
         {std::tuple{"mutagen23.mp3", 3, false}, {"mutagen23u.mp3", 3, true}, {"mutagen24.mp3", 4, false}}) {
        const QString path = dir.filePath(name);
        // Each writer gets its own copy of the tone, so one tool's frames cannot end up in
        // another's fixture.
        ASSERT_TRUE(QFile::copy(tone, path));
        ASSERT_TRUE(writeMutagenTag(path, version, unsync, cover));
        fixtures.push_back({name, !unsync});
    }
    const QString id3lib = dir.filePath("id3lib.mp3");
    ASSERT_TRUE(QFile::copy(tone, id3lib));
    ASSERT_EQ(runTool("id3v2", {"-2", "-t", "Song \u00e9", "-a", "Artist", "-A", "Album", "-g", "17", "-T",
                                "7/10", id3lib}),
              0);
    fixtures.push_back({"id3lib.mp3", true});
    for (const char *version : {"3", "4"}) {
        const QString name = QStringLiteral("ffmpeg%1.mp3").arg(version);
        // Both streams are copied, so the picture in the tag stays byte for byte the cover file
        // and can be compared with it later. The title on the picture stream becomes the picture's
        // description; its non-ASCII letter makes the reader step over an encoded description to
        // reach the image.
        ASSERT_EQ(runTool("ffmpeg", {"-v",
                                     "error",
                                     "-nostdin",
                                     "-i",
                                     tone,
                                     "-i",
                                     cover,
                                     "-map",
                                     "0",
                                     "-map",
                                     "1",
                                     "-c",
                                     "copy",
                                     "-id3v2_version",
                                     version,
                                     "-metadata",
                                     "title=Fm \u2603",
                                     "-metadata",
                                     "artist=Fa",
                                     "-metadata",
                                     "album=Fb",
                                     "-metadata",
                                     "track=4/9",
                                     "-metadata",
                                     "genre=Jazz",
                                     "-metadata:s:v",
                                     "comment=Cover (front)",
                                     "-metadata:s:v",
                                     "title=\u00c4 pic",
                                     "-y",
                                     dir.filePath(name)}),
                  0);
        fixtures.push_back({name, true});
    }

    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.name.toStdString());
        const QString path = dir.filePath(f.name);
        QByteArray json;
        ASSERT_EQ(runTool("/usr/bin/python3",
                          {ZEMBO_SOURCE_DIR "/tests/media/tags/id3fixture.py", "read", path}, &json),
                  0);
        const QJsonObject oracle = QJsonDocument::fromJson(json).object();
        // Guards against an oracle that says nothing. JSON that fails to parse gives an empty
        // object and so empty strings, which would match a reader that had found nothing either.
        ASSERT_FALSE(oracle.value("title").toString().isEmpty());
        ASSERT_FALSE(oracle.value("genre").toString().isEmpty());

        const auto reader =
            ID3TagReader::createWithFileFramesToRead(path.toStdString(), ID3TagReader::FrameAll);
        ASSERT_TRUE(reader);
        // A missing value turns into a null QString, which Qt compares equal to an empty one, so a
        // frame that neither side has counts as agreement.
        auto text = [](const std::optional<std::string> &v) {
            return v ? QString::fromStdString(*v) : QString();
        };
        EXPECT_EQ(text(reader->title()), oracle.value("title").toString());
        EXPECT_EQ(text(reader->artist()), oracle.value("artist").toString());
        EXPECT_EQ(text(reader->album()), oracle.value("album").toString());
        EXPECT_EQ(text(reader->genre()), oracle.value("genre").toString());
        // The fallback of -1 keeps a missing number from matching the oracle's 0, which is what
        // toInt() gives for an empty string. From "7/10" the section before the slash, 7, is
        // compared.
        EXPECT_EQ(reader->trackNumber().value_or(-1),
                  oracle.value("track").toString().section('/', 0, 0).toInt());
        // An explicit JSON null skips the check. A key that is absent altogether is undefined in
        // Qt, not null, and would go into the comparison.
        if (!oracle.value("part").isNull()) {
            EXPECT_EQ(reader->partOfSet().value_or(-1),
                      oracle.value("part").toString().section('/', 0, 0).toInt());
        }
        const QByteArray picture(reinterpret_cast<const char *>(reader->albumArtData().data()),
                                 qsizetype(reader->albumArtData().size()));
        EXPECT_EQ(picture.toHex(), oracle.value("picture").toString().toLatin1());
        // The id3v2 command above adds no picture, so for that fixture the previous line has
        // compared two empty strings.
        if (!f.name.startsWith("id3lib")) {
            EXPECT_EQ(picture, coverBytes);
        }

        if (f.ffprobeReadsIt) {
            const ProbeResult probed = probe(path);
            EXPECT_EQ(text(reader->title()), probed.title);
            EXPECT_EQ(text(reader->artist()), probed.artist);
            EXPECT_EQ(text(reader->album()), probed.album);
            EXPECT_EQ(text(reader->genre()), probed.genre);
            // Extraction needs a picture stream in the file, which the id3lib fixture does not
            // have.
            if (!picture.isEmpty()) {
                EXPECT_EQ(picture, extractPicture(path, dir.path()));
            }
        }
    }
}

// 2.4 tags whose frame sizes were written plain (as some writers do) or synchsafe, for every
// title frame size from 1 to 1000 bytes, followed by an artist frame, with and without
// padding: every frame is found, as mutagen finds it. Plain sizes of 128 to 255 read as
// synchsafe stay below 128 and used to cut the title short and lose the artist. The title
// text is made of frame-ID characters, so a misread size lands on plausible frame IDs.
TEST(ID3TagReader, PlainFrameSizesOfEveryLengthAreFound)
{
    using namespace zembo::test;
    if (!requireTools({"/usr/bin/python3"}))
        return;
    QTemporaryDir dir;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct Written
    {
        QString path;
        std::string title;
    };
    std::vector<Written> files;
    // The size includes the encoding byte, so the title has size - 1 characters and size 1 means
    // an empty title. The range crosses both 128, where the two forms part, and 256, where a
    // second byte comes into use.
    for (uint32_t size = 1; size <= 1000; ++size) {
        std::string title;
        for (uint32_t i = 0; i + 1 < size; ++i)
            title.push_back(alphabet[i % alphabet.size()]);
        for (const bool plainSizes : {false, true}) {
            // Odd sizes have the artist frame end exactly at the end of the tag; even ones have 24
            // zeros after it. The end of the frames is a clue to which size form is right, and it
            // has to work in both shapes.
            const Bytes padding(size % 2 ? 0 : 24, 0);
            // A title frame of 300 bytes has the plain size 01 2C. No top bit is set, so it passes
            // for synchsafe and reads as 172: the bit pattern alone cannot settle the form. The
            // 0x55 bytes after the tag are the letter U, so a reader that ran past the end would
            // meet plausible frame IDs instead of padding.
            const Bytes file = tag(4, 0,
                                   frame(4, "TIT2", latin1(title), 0, plainSizes) +
                                       frame(4, "TPE1", latin1("Artist"), 0, plainSizes) + padding) +
                               Bytes(32, 0x55);
            const QString path =
                dir.filePath(QStringLiteral("%1%2.mp3").arg(size).arg(plainSizes ? "p" : "s"));
            writeFile(path, QByteArray(reinterpret_cast<const char *>(file.data()), qsizetype(file.size())));
            files.push_back({path, title});
        }
    }
    // All 2000 paths go to one Python process, since starting an interpreter for each file would
    // dominate the test's running time. That is why the files are written in a first pass and
    // checked in a second.
    QStringList arguments = {ZEMBO_SOURCE_DIR "/tests/media/tags/id3fixture.py", "read-all"};
    for (const Written &w : files)
        arguments << w.path;
    QByteArray json;
    ASSERT_EQ(runTool("/usr/bin/python3", arguments, &json), 0);
    const QList<QByteArray> lines = json.trimmed().split('\n');
    // The results are matched to the files by position alone, one JSON line per path, so a missing
    // or extra line would compare a file with another one's tags.
    ASSERT_EQ(size_t(lines.size()), files.size());

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path.toStdString());
        const QJsonObject oracle = QJsonDocument::fromJson(lines[qsizetype(i)]).object();
        const auto reader =
            ID3TagReader::createWithFileFramesToRead(files[i].path.toStdString(), ID3TagReader::FrameAll);
        ASSERT_TRUE(reader);
        // The placeholder keeps a lost title apart from an empty one, which is the right answer
        // for frame size 1.
        EXPECT_EQ(reader->title().value_or("<none>"), files[i].title);
        EXPECT_EQ(reader->artist().value_or("<none>"), "Artist");
        EXPECT_EQ(QString::fromStdString(reader->title().value_or("<none>")),
                  oracle.value("title").toString());
        EXPECT_EQ(QString::fromStdString(reader->artist().value_or("<none>")),
                  oracle.value("artist").toString());
    }
}

// Whole-tag unsynchronisation decoded while reading, across read-ahead blocks: a picture of
// 300 KiB full of 0xFF 0x00 pairs comes back as the in-memory decoding gives it.
TEST(ID3TagReader, UnsynchronisedTagAcrossBlocks)
{
    Bytes picture(300 << 10);
    // A fixed seed gives the same picture on each run, so a failure can be repeated. The generator
    // relies on unsigned 32-bit wrap-around.
    uint32_t state = 7;
    for (uint8_t &b : picture) {
        state = state * 1103515245 + 12345;
        // About a third of the bytes are forced to FF, so inserted zeros are dense and some pairs
        // are likely to be split between two reads. The decoder has to remember a trailing FF from
        // one block to the next.
        b = (state >> 16) % 3 == 0 ? 0xFF : uint8_t(state >> 24);
    }
    const Bytes apic = Bytes{0} + bytes("image/jpeg") + Bytes{0, 3, 0} + picture;
    // The artist sits behind the picture on purpose: it is found only if the decoded length of the
    // whole picture was counted exactly.
    const Bytes body = frame(3, "TIT2", latin1("t")) + frame(3, "APIC", apic) + frame(3, "TPE1", latin1("a"));
    Bytes encoded;
    for (size_t i = 0; i < body.size(); ++i) {
        encoded.push_back(body[i]);
        if (body[i] == 0xFF && (i + 1 == body.size() || body[i + 1] == 0 || body[i + 1] >= 0xE0))
            encoded.push_back(0);
    }
    // The oracle: the whole-buffer decoding.
    Bytes decoded = encoded;
    decoded.resize(ID3TagReader::convertToUnsynchronizedDataDataLength(decoded.data(), decoded.size()));
    // Shows first that the in-place decoding undoes the encoder above, so that a later mismatch
    // points at the decoding done while reading.
    ASSERT_EQ(decoded, body);

    const auto reader = read(tag(3, 0x80, encoded) + Bytes(16, 0));
    ASSERT_TRUE(reader);
    // The reported size is that of the decoded frames, smaller than the size in the tag header,
    // which counts the encoded bytes.
    EXPECT_EQ(reader->framesDataSize(), body.size());
    EXPECT_EQ(reader->title(), "t");
    EXPECT_EQ(reader->artist(), "a");
    EXPECT_EQ(reader->albumArtData(), picture);
}

namespace {

// A source of the given size holding the given pieces and zeros elsewhere, made on demand;
// counts the bytes it hands out.
class SparseByteSource : public zembo::ByteSource
{
public:
    // The pieces are keyed by their offset in the source. This allows a tag with a very large
    // frame to be described by a few bytes at each end, without allocating the frame.
    SparseByteSource(uint64_t size, std::map<uint64_t, Bytes> pieces)
        : m_size(size), m_pieces(std::move(pieces))
    {}
    uint64_t size() const override { return m_size; }
    bool readAt(uint64_t offset, void *buffer, size_t length) override
    {
        // A range that is not wholly inside the source fails as a whole: nothing is written to the
        // buffer and nothing is counted.
        if (!holds(offset, length))
            return false;
        auto *out = static_cast<uint8_t *>(buffer);
        std::fill(out, out + length, 0);
        for (const auto &[at, piece] : m_pieces) {
            // Only the overlap of the piece and the request is copied. Where they do not meet,
            // begin is not below end and the loop does nothing: a piece at 100 against a request
            // for bytes 0 to 50 gives begin 100 and end 50.
            const uint64_t begin = std::max(at, offset);
            const uint64_t end = std::min(at + piece.size(), offset + length);
            for (uint64_t i = begin; i < end; ++i)
                out[i - offset] = piece[i - at];
        }
        // Zeros count like stored bytes, so the total is what the reader asked for and the limit
        // tests can tell whether a frame was read or passed over.
        bytesRead += length;
        return true;
    }
    uint64_t bytesRead = 0;

private:
    uint64_t m_size;
    std::map<uint64_t, Bytes> m_pieces;
};

} // namespace

// A picture frame one byte over the limit is passed over without being read, and the frame
// after it is still found; one at the limit is read, once.
TEST(ID3TagReader, PictureLimit)
{
    const Bytes apicFields = Bytes{0} + bytes("image/jpeg") + Bytes{0, 3, 0};
    const Bytes title = frame(3, "TIT2", latin1("t"));
    const Bytes artist = frame(3, "TPE1", latin1("a"));
    for (const uint64_t pictureFrame :
         {ID3TagReader::maximumPictureBytes, ID3TagReader::maximumPictureBytes + 1}) {
        SCOPED_TRACE(pictureFrame);
        // Title frame, picture header, picture payload, artist frame and 16 bytes of padding. The
        // tag's own ten-byte header is left out here and added again wherever a file offset or the
        // source size is needed.
        const uint64_t tagSize = title.size() + 10 + pictureFrame + artist.size() + 16;
        // Only the first bytes of the picture are given; the source fills the rest with zeros. The
        // frame size is declared in full, so the reader decides by the header and not by what is
        // stored.
        const Bytes head = bytes("ID3") + Bytes{3, 0, 0} + synchsafe(uint32_t(tagSize)) + title +
                           bytes("APIC") + plain(uint32_t(pictureFrame)) + Bytes{0, 0} + apicFields + kJpeg;
        // 10 bytes of tag header, 12 of title frame and 10 of picture header put the artist at 32
        // + pictureFrame. One byte off and the walk would not meet a valid frame ID there.
        const uint64_t artistAt = 10 + title.size() + 10 + pictureFrame;
        SparseByteSource source(10 + tagSize + 1000, {{0, head}, {artistAt, artist}});
        const auto reader = ID3TagReader::createWithSourceFramesToRead(source, ID3TagReader::FrameAll);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->title(), "t");
        EXPECT_EQ(reader->artist(), "a");
        if (pictureFrame <= ID3TagReader::maximumPictureBytes) {
            // The limit applies to the whole frame payload, while the result is the picture alone:
            // 14 bytes of encoding, MIME type, picture type and empty description come off.
            EXPECT_EQ(reader->albumArtData().size(), pictureFrame - apicFields.size());
            EXPECT_TRUE(std::equal(kJpeg.begin(), kJpeg.end(), reader->albumArtData().begin()));
            // The allowance of 1 MiB over the payload covers headers and read-ahead.
            EXPECT_LT(source.bytesRead, pictureFrame + (uint64_t(1) << 20));
        } else {
            EXPECT_TRUE(reader->albumArtData().empty());
            EXPECT_LT(source.bytesRead, uint64_t(1) << 20);
        }
    }
}

// A text frame over its limit is passed over unread; the frames after it are still found.
TEST(ID3TagReader, TextLimit)
{
    const Bytes artist = frame(3, "TPE1", latin1("a"));
    for (const uint64_t titleFrame : {ID3TagReader::maximumTextBytes, ID3TagReader::maximumTextBytes + 1}) {
        SCOPED_TRACE(titleFrame);
        // No padding here: the artist frame ends exactly where the tag does, so a step that is one
        // byte too long loses it.
        const uint64_t tagSize = 10 + titleFrame + artist.size();
        const Bytes head = bytes("ID3") + Bytes{3, 0, 0} + synchsafe(uint32_t(tagSize)) + bytes("TIT2") +
                           plain(uint32_t(titleFrame)) + Bytes{0, 0} + latin1("long");
        SparseByteSource source(10 + tagSize + 100, {{0, head}, {10 + 10 + titleFrame, artist}});
        const auto reader = ID3TagReader::createWithSourceFramesToRead(source, ID3TagReader::FrameAll);
        ASSERT_TRUE(reader);
        // Only the presence of the title is checked. At the limit the payload is "long" followed
        // by zeros up to the declared size.
        EXPECT_EQ(reader->title().has_value(), titleFrame <= ID3TagReader::maximumTextBytes);
        EXPECT_EQ(reader->artist(), "a");
    }
}

// The frames a reader that keeps one object per frame could make of a tag: every size reading
// a 2.4 tag allows, embedded frames as many as a chapter's bytes could hold, counting ended
// past the limit.
TEST(ID3TagReader, CountsTheFramesAnyReadingCouldMake)
{
    const Bytes big(200, 'x');
    Bytes tiny;
    for (int i = 0; i < 50; ++i)
        tiny = tiny + frame(3, "PRIV", {'p'});
    // Element ID, its end and 16 bytes of times and offsets, then 110 bytes for embedded frames.
    const Bytes chapter = frame(4, "CHAP", bytes("c1") + Bytes(17, 0) + Bytes(110, 0));
    // The chapter counts as the two outer frames plus 129 / 10 = 12: its 2 + 17 + 110 bytes of
    // body divided by the ten bytes that a frame header takes at least. That is an upper bound on
    // the embedded frames, not a parse of them; here those bytes are zeros and still count.
    struct Case
    {
        const char *name;
        Bytes file;
        // Counting ends at the first frame past this number, so 50 frames with a limit of 10 give
        // 11. A caller needs only to know that the result is above the limit, and a huge tag is
        // not walked to its end.
        uint64_t limit;
        // No value means that there is no tag to count, which is different from a tag with 0
        // frames.
        std::optional<uint64_t> count;
    };
    const Case cases[] = {
        {"2.3 frames",
         tag(3, 0, frame(3, "TIT2", latin1("t")) + frame(3, "TPE1", latin1("a")) + Bytes(20, 0)), 100, 2},
        {"2.2 frames", tag(2, 0, frame22("TT2", latin1("t")) + frame22("PIC", Bytes(5, 1))), 100, 2},
        {"2.4 plain sizes",
         tag(4, 0,
             frame(4, "TIT2", Bytes{0} + big, 0, true) + frame(4, "TPE1", latin1("a"), 0, true) +
                 frame(4, "TALB", latin1("b"), 0, true)),
         100, 3},
        {"a chapter's bytes", tag(4, 0, frame(4, "TIT2", latin1("t")) + chapter), 100, 2 + (19 + 110) / 10},
        {"past the limit", tag(3, 0, tiny), 10, 11},
        {"no tag", bytes("RIFF") + Bytes(20, 0), 100, std::nullopt},
    };
    for (const Case &k : cases) {
        MemoryByteSource source(k.file.data(), k.file.size());
        EXPECT_EQ(ID3TagReader::countFrames(source, k.limit), k.count) << k.name;
    }
}

// A source that sets the stop on its n-th read and counts the reads after it.
class StoppingSource : public zembo::ByteSource
{
public:
    StoppingSource(const Bytes &bytes, int stopAt) : m_inner(bytes.data(), bytes.size()), m_stopAt(stopAt) {}
    uint64_t size() const override { return m_inner.size(); }
    bool readAt(uint64_t offset, void *buffer, size_t length) override
    {
        // The count goes up before the comparison, so stopAt 1 is the first read, and a stopAt of
        // -1 is not reached. The read that sets the stop still delivers its bytes, as if another
        // thread had set the flag in the middle of it.
        if (++m_reads == m_stopAt)
            stop = true;
        return m_inner.readAt(offset, buffer, length);
    }
    // Meaningful only once the stop has been set; with a stopAt of -1 the difference says nothing.
    int readsAfterStop() const { return m_reads - m_stopAt; }
    std::atomic<bool> stop{false};

private:
    MemoryByteSource m_inner;
    int m_stopAt;
    int m_reads = 0;
};

// A read, and a count, end at the first frame after their stop was set, with the values read
// so far.
TEST(ID3TagReader, StopsBetweenFrames)
{
    Bytes frames = frame(3, "TIT2", latin1("first"));
    const Bytes tiny = frame(3, "PRIV", {'p'});
    // Appending in place keeps this linear; building a new buffer for each of the 200,000 frames
    // would copy up to 2.2 MB every time.
    for (int i = 0; i < 200000; ++i)
        frames.insert(frames.end(), tiny.begin(), tiny.end());
    const Bytes file = tag(3, 0, frames + frame(3, "TPE1", latin1("last")));
    {
        // The title is the first frame and is taken before the third read, while the artist lies
        // some 2.2 MB further on. That places the stop between the two values being checked.
        StoppingSource source(file, 3);
        const auto reader =
            ID3TagReader::createWithSourceFramesToRead(source, ID3TagReader::FrameAll, &source.stop);
        ASSERT_TRUE(reader);
        // A stopped read still returns a reader, so this flag is the way to tell an artist that
        // was not reached from a tag that has none.
        EXPECT_TRUE(reader->wasStopped());
        EXPECT_EQ(reader->title(), "first");
        EXPECT_FALSE(reader->artist());
        EXPECT_LE(source.readsAfterStop(), 1);
    }
    {
        StoppingSource source(file, 3);
        // A stopped count gives no value, since a partial number could pass for a small tag. The
        // limit of 1,048,576 lies well above the 200,002 frames, so it is the stop that ends this
        // count.
        EXPECT_EQ(ID3TagReader::countFrames(source, 1 << 20, &source.stop), std::nullopt);
        EXPECT_LE(source.readsAfterStop(), 1);
    }
    // The control: unstopped, both ends are read.
    StoppingSource source(file, -1);
    const auto reader =
        ID3TagReader::createWithSourceFramesToRead(source, ID3TagReader::FrameAll, &source.stop);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->wasStopped());
    EXPECT_EQ(reader->artist(), "last");
    MemoryByteSource whole(file.data(), file.size());
    // The 200,000 small frames plus the title and the artist.
    EXPECT_EQ(ID3TagReader::countFrames(whole, 1 << 20), 200002u);
}
