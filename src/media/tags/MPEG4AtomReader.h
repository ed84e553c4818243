#pragma once

#include "media/tags/BufferedByteSource.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zembo {

// Picture bytes of a JPEG or PNG "data" atom, not decoded.
struct MPEG4ImageData
{
    std::vector<uint8_t> bytes;
    bool operator==(const MPEG4ImageData &) const = default;
};

// One tag value: text (UTF-8), an unsigned number, or picture bytes.
using MPEG4Value = std::variant<std::string, uint64_t, MPEG4ImageData>;
// Tag values by key ("title", "artist", "approximate duration in seconds", ...).
using MPEG4Tags = std::map<std::string, MPEG4Value>;

// Walks the atom tree of an MPEG-4 audio file and collects the iTunes-style items below
// "moov.udta.meta.ilst", the duration from a track's media header, and where the cover
// picture lies (decoded only on request).
//
// Standard C++ only. Only atom headers and the small leaf contents that are needed are
// read; every size is checked against the atom that holds it and the source size, child
// atoms nest at most maximumDepth deep, and 64-bit (size 1) and to-the-end (size 0)
// atoms are understood, so tags after a media-data atom of any size are found.
class MPEG4AtomReader
{
public:
    static constexpr int maximumDepth = 64;
    // Largest text or number item read into memory; a larger leaf is skipped.
    static constexpr uint64_t maximumValueBytes = uint64_t(1) << 20;
    // Largest cover picture read into memory.
    static constexpr uint64_t maximumCoverBytes = uint64_t(64) << 20;

    // filePath only names the file in log lines.
    explicit MPEG4AtomReader(ByteSource &source, std::string filePath = {});

    // Reads the top-level atoms from offset 0 until "moov" has been walked or the source
    // ends. Empty when nothing was found.
    MPEG4Tags readTags();

    // Reads the one atom at position() with the dotted path prefix ("TOP", "IMAGE.covr")
    // and returns the tags found inside it; position() is then at the atom's end.
    MPEG4Tags readAtomTags(const std::string &prefix);

    uint64_t position() const { return m_position; }
    void setPosition(uint64_t position) { m_position = position; }
    // Offset of the last cover's "data" atom (its header); 0 when none was found.
    uint64_t coverOffset() const { return m_coverOffset; }
    bool isMoovRead() const { return m_moovRead; }
    void setMoovRead(bool moovRead) { m_moovRead = moovRead; }
    bool isDebugging() const { return m_debug; }
    void setDebug(bool debug) { m_debug = debug; }

    // Content of a "data" atom (type, locale, value) → text, number, picture or nothing.
    static std::optional<MPEG4Value> decodeData(const uint8_t *data, size_t length);
    // 1 to 4 bytes → unsigned big-endian value; other lengths give 0.
    static uint32_t uint32FromData(const uint8_t *data, size_t length);
    // Exactly 4 bytes of printable Latin-1 (or "©") → the atom name in UTF-8.
    static std::optional<std::string> atomIdFromData(const uint8_t *data, size_t length);

    static const std::array<const char *, 126> &mp4GenreNames();

private:
    MPEG4Tags readAtom(const std::string &prefix, uint64_t limit, int depth);
    void readLeaf(const std::string &path, uint64_t atomStart, uint64_t content, uint64_t length,
                  MPEG4Tags &tags);
    bool readBytes(uint64_t offset, uint64_t length, std::vector<uint8_t> &out);
    void storeNumber(const char *item, const char *key, const std::optional<MPEG4Value> &value,
                     MPEG4Tags &tags);

    // Read ahead in blocks: the walk costs one read of the file per block, however many
    // atoms it holds.
    BufferedByteSource m_source;
    std::string m_filePath;
    uint64_t m_position = 0;
    uint64_t m_coverOffset = 0;
    bool m_moovRead = false;
    bool m_debug = false;
};

} // namespace zembo
