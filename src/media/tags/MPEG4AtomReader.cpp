/*
 * Turns the nested atoms of an MPEG-4 file into a map of tag values. readAtom takes the atom at
 * m_position, probes its content for child atoms, goes down into those by recursion and hands the
 * rest to readLeaf with its dotted path. That path alone decides what a leaf means, and decodeData
 * turns an item's bytes into text, a number or a picture. m_position is the shared cursor: each
 * level sets it before going down and reads it back afterwards. A cover takes two passes, since
 * the walk only notes its offset and a later readAtomTags call there loads it.
 */
#include "media/tags/MPEG4AtomReader.h"

#include "media/tags/ByteSource.h"
#include "media/tags/GenreNames.h"
#include "media/tags/UTF8Text.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <new>

namespace zembo {

namespace {

const char *const kDurationKey = "approximate duration in seconds";
// Paths made by readTags begin with "TOP", so this one arises only when readAtomTags is called
// with the prefix "IMAGE.covr" on a "data" atom.
const char *const kCoverPath = "IMAGE.covr.data";

// Big-endian: the bytes 01 2C give 300. Beyond 8 bytes the first ones would be shifted out, so
// callers must keep length at 8 or less.
uint64_t uint64FromData(const uint8_t *data, size_t length)
{
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i)
        value = (value << 8) | data[i];
    return value;
}

// How the value of one ilst item is stored.
enum class ItemKind { Text, Number, Genre, Cover };

struct Item
{
    const char *key;
    ItemKind kind;
};

// ilst item paths → tag key. The item names are Latin-1 in the file ("\xA9" is "©"); the
// paths here are UTF-8.
const std::map<std::string, Item> &items()
{
    static const std::string ilst = "TOP.moov.udta.meta.ilst.";
    static const std::map<std::string, Item> table = {
        {ilst + "\u00A9alb.data", {"album", ItemKind::Text}},
        {ilst + "\u00A9art.data", {"artist", ItemKind::Text}},
        {ilst + "\u00A9ART.data", {"album artist", ItemKind::Text}},
        {ilst + "\u00A9cmt.data", {"comments", ItemKind::Text}},
        {ilst + "\u00A9day.data", {"year", ItemKind::Text}},
        {ilst + "\u00A9nam.data", {"title", ItemKind::Text}},
        {ilst + "\u00A9gen.data", {"genre", ItemKind::Text}},
        {ilst + "gnre.data", {"genre", ItemKind::Genre}},
        {ilst + "trkn.data", {"track number", ItemKind::Number}},
        {ilst + "disk.data", {"disk number", ItemKind::Number}},
        {ilst + "\u00A9wrt.data", {"composer", ItemKind::Text}},
        {ilst + "\u00A9too.data", {"source encoder", ItemKind::Text}},
        {ilst + "tmpo.data", {"tempo", ItemKind::Number}},
        {ilst + "cpil.data", {"compilation", ItemKind::Number}},
        {ilst + "pgap.data", {"gapless playback", ItemKind::Number}},
        {ilst + "covr.data", {"cover", ItemKind::Cover}},
    };
    return table;
}

// On a duplicate key the later atom wins, so with several tracks the last usable media header sets
// the duration.
void merge(MPEG4Tags &into, MPEG4Tags &&from)
{
    for (auto &[key, value] : from)
        into.insert_or_assign(key, std::move(value));
}

// Atoms whose content is never a list of child atoms, however it looks.
bool isOpaque(const std::optional<std::string> &name)
{
    // An atom whose name cannot be read is not opaque, so its content is still probed for
    // children.
    return name && (*name == "mdat" || *name == "free" || *name == "skip" || *name == "wide");
}

} // namespace

MPEG4AtomReader::MPEG4AtomReader(ByteSource &source, std::string filePath)
    : m_source(source), m_filePath(std::move(filePath))
{}

MPEG4Tags MPEG4AtomReader::readTags()
{
    MPEG4Tags tags;
    const uint64_t size = m_source.size();
    m_position = 0;
    // readAtom moves m_position forward on every path while it is below size, so this loop ends
    // even on damaged data. m_moovRead is not reset here: once it is set, another call returns an
    // empty map until setMoovRead(false).
    while (!m_moovRead && m_position < size)
        merge(tags, readAtom("TOP", size, 0));
    return tags;
}

MPEG4Tags MPEG4AtomReader::readAtomTags(const std::string &prefix)
{
    return readAtom(prefix, m_source.size(), 0);
}

// Expects m_position at an atom header and leaves it at that atom's end, or at limit when nothing
// more can be found on this level. limit is the exclusive end of the enclosing atom.
MPEG4Tags MPEG4AtomReader::readAtom(const std::string &prefix, uint64_t limit, int depth)
{
    MPEG4Tags tags;
    const uint64_t start = m_position;
    uint8_t header[16];
    // The order of the tests matters: start > limit must come first, because the unsigned
    // subtraction after it would wrap.
    if (start > limit || limit - start < 8 || !m_source.readAt(start, header, 8)) {
        m_position = std::max(start, limit);
        return tags;
    }
    uint64_t size = uint32FromData(header, 4);
    uint64_t headerSize = 8;
    const std::optional<std::string> name = atomIdFromData(header + 4, 4);
    if (size == 1) {
        // 64-bit size after the name.
        if (limit - start < 16 || !m_source.readAt(start + 8, header + 8, 8)) {
            m_position = limit;
            return tags;
        }
        size = uint64FromData(header + 8, 8);
        headerSize = 16;
    } else if (size == 0) {
        // Only atoms read directly by readTags or readAtomTags get here, since the child probe
        // below does not accept a size of 0.
        size = limit - start; // runs to the end of what holds it
    }
    if (size < headerSize) {
        // A size that cannot be: nothing after it at this level can be found.
        m_position = limit;
        return tags;
    }
    // An atom never reaches past what holds it (a truncated file is read as far as it goes).
    const uint64_t end = start + std::min(size, limit - start);
    // end was built from the smaller of size and the room left, so a huge 64-bit size cannot
    // overflow the sum: with start 100, limit 1000 and size 5000 it is 1000.
    uint64_t content = start + headerSize;
    if (content > end) {
        m_position = end;
        return tags;
    }
    const std::string path = prefix + "." + (name ? *name : std::string("(null)"));
    if (m_debug)
        ZLOG("%s: 0x%llu Length=%llu Remainder=%llu", path.c_str(), static_cast<unsigned long long>(start),
             static_cast<unsigned long long>(size), static_cast<unsigned long long>(end - content));

    // Four zero bytes (version and flags) stand before the children and are skipped. With any
    // other value content stays put, and those bytes are probed as the start of a child header.
    if (name && *name == "meta") {
        uint8_t version[4];
        if (end - content >= 4 && m_source.readAt(content, version, 4)) {
            const uint32_t v = uint32FromData(version, 4);
            if (v == 0)
                content += 4;
            else
                ZLOG("'meta' atom has unknown version %u", v);
        }
    } else if (path == "TOP.moov") {
        m_moovRead = true;
    }
    // Nothing of use fits in 8 bytes or less: a child needs its header and at least one byte, and
    // a "data" atom needs type, locale and a value. m_moovRead is set before this, so even an
    // empty "moov" ends readTags.
    if (end - content < 9) {
        m_position = end;
        return tags;
    }

    // At the depth limit the content is treated as a leaf, which bounds the recursion whatever the
    // file nests.
    const bool mayHaveChildren = depth < maximumDepth && !isOpaque(name);
    uint64_t cursor = content;
    while (end - cursor >= 8) {
        bool isChild = false;
        uint8_t child[16];
        // Nothing marks an atom as a container, so the bytes have to look like a child header: a
        // readable name and a size of header plus at least one byte. The content of a text "data"
        // atom starts 00 00 00 01 00 00 00 00; the zero bytes where a name would be make it a
        // leaf.
        if (mayHaveChildren && m_source.readAt(cursor, child, 8) && atomIdFromData(child + 4, 4)) {
            const uint64_t childSize = uint32FromData(child, 4);
            if (childSize == 1)
                isChild = end - cursor >= 16 && m_source.readAt(cursor + 8, child + 8, 8) &&
                          uint64FromData(child + 8, 8) >= 16;
            else
                isChild = childSize >= 9;
        }
        if (!isChild) {
            // The leaf gets all that remains, so no sibling can follow it. start is passed as well
            // because a cover is remembered by its header, not its content.
            readLeaf(path, start, cursor, end - cursor, tags);
            break;
        }
        m_position = cursor;
        merge(tags, readAtom(path, end, depth + 1));
        cursor = m_position;
    }
    // Also steps over a tail too short for a header, so the caller goes on exactly at the next
    // sibling.
    m_position = end;
    return tags;
}

// Callers check length against their maximum first, so the cast to size_t loses nothing. A failed
// allocation counts as a failed read and costs only this item.
bool MPEG4AtomReader::readBytes(uint64_t offset, uint64_t length, std::vector<uint8_t> &out)
{
    try {
        out.resize(size_t(length));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return m_source.readAt(offset, out.data(), out.size());
}

void MPEG4AtomReader::readLeaf(const std::string &path, uint64_t atomStart, uint64_t content, uint64_t length,
                               MPEG4Tags &tags)
{
    if (path == "TOP.ftyp") {
        if (m_debug)
            ZLOG("%s: File Type Identified", path.c_str());
        return;
    }
    if (path == "TOP.moov.trak.mdia.mdhd") {
        uint8_t box[32];
        const size_t n = size_t(std::min<uint64_t>(length, sizeof box));
        // Version 0 needs 20 bytes: 4 of version and flags, two 4-byte times, then time scale at
        // 12 and duration at 16. In version 1 the times take 8 bytes each, which moves the time
        // scale to 20 and the duration to 24.
        if (n < 20 || !m_source.readAt(content, box, n))
            return;
        uint64_t timeScale;
        uint64_t duration;
        if (box[0] == 1) {
            // Version 1: 64-bit creation and modification times and duration.
            if (n < 32)
                return;
            timeScale = uint32FromData(box + 20, 4);
            duration = uint64FromData(box + 24, 8);
        } else {
            timeScale = uint32FromData(box + 12, 4);
            duration = uint32FromData(box + 16, 4);
        }
        // A zero time scale would divide by zero. The division drops the fraction: 445410 units at
        // 44100 per second are 10.1 seconds and give 10.
        if (timeScale != 0)
            tags.insert_or_assign(kDurationKey, MPEG4Value(duration / timeScale));
        return;
    }
    if (path == kCoverPath) {
        std::vector<uint8_t> bytes;
        if (length > maximumCoverBytes || !readBytes(content, length, bytes))
            return;
        std::optional<MPEG4Value> value = decodeData(bytes.data(), bytes.size());
        if (value && std::holds_alternative<MPEG4ImageData>(*value))
            tags.insert_or_assign("cover", std::move(*value));
        return;
    }
    const auto found = items().find(path);
    if (found == items().end())
        return;
    const Item &item = found->second;
    if (item.kind == ItemKind::Cover) {
        // The picture is not read here. The offset is that of the "data" header, where
        // readAtomTags must start to arrive at kCoverPath; a later cover replaces an earlier one.
        m_coverOffset = atomStart;
        return;
    }
    std::vector<uint8_t> bytes;
    if (length > maximumValueBytes || !readBytes(content, length, bytes))
        return;
    const std::optional<MPEG4Value> value = decodeData(bytes.data(), bytes.size());
    if (!value)
        return;
    // A text item keeps the kind that was decoded, so its value can also be a number, and users of
    // the map must check which alternative it holds.
    switch (item.kind) {
    case ItemKind::Text:
        // Pictures are only taken from the cover item.
        if (!std::holds_alternative<MPEG4ImageData>(*value))
            tags.insert_or_assign(item.key, *value);
        break;
    case ItemKind::Number:
        // The last 9 characters of the path are the item name and ".data", as in "trkn.data", so
        // this cuts out "trkn" for the log line.
        storeNumber(path.substr(path.size() - 9, 4).c_str(), item.key, value, tags);
        break;
    case ItemKind::Genre:
        if (const uint64_t *number = std::get_if<uint64_t>(&*value)) {
            std::string genre;
            // Numbers start at 1 and the table at 0: 41 takes index 40, "AlternRock". 127 and
            // above become "Unknown Genre", and 0 stores an empty string.
            if (*number >= 1 && *number <= mp4GenreNames().size())
                genre = mp4GenreNames()[size_t(*number - 1)];
            else if (*number > mp4GenreNames().size())
                genre = "Unknown Genre";
            tags.insert_or_assign(item.key, MPEG4Value(genre));
        } else {
            storeNumber("gnre", item.key, value, tags);
        }
        break;
    case ItemKind::Cover:
        break;
    }
}

// value must not be empty, as it is dereferenced unchecked. Anything but a number is logged and
// left out of the tags.
void MPEG4AtomReader::storeNumber(const char *item, const char *key, const std::optional<MPEG4Value> &value,
                                  MPEG4Tags &tags)
{
    if (std::holds_alternative<uint64_t>(*value)) {
        tags.insert_or_assign(key, *value);
        return;
    }
    const bool isText = std::holds_alternative<std::string>(*value);
    const std::string shown = isText
                                  ? std::get<std::string>(*value)
                                  : std::to_string(std::get<MPEG4ImageData>(*value).bytes.size()) + " bytes";
    ZLOG("File '%s' has illegal data type '%s' with value '%s' for '%s' field (uint8 expected)",
         m_filePath.c_str(), isText ? "text" : "image", shown.c_str(), item);
}

std::optional<MPEG4Value> MPEG4AtomReader::decodeData(const uint8_t *data, size_t length)
{
    if (!data || length < 8)
        return std::nullopt;
    const uint32_t type = uint32FromData(data, 4);
    const uint32_t locale = uint32FromData(data + 4, 4);
    // Only values with locale 0 are taken; any other is dropped as if the item were absent.
    if (locale != 0)
        return std::nullopt;
    const uint8_t *value = data + 8;
    const size_t valueLength = length - 8;
    switch (type) {
    case 0: // implicit: an integer whose width follows from the length
        // length includes the 8 bytes of type and locale, so 10 means a 2-byte value. From 4 value
        // bytes on only the first 4 count: a track item holding 00 00 00 03 00 0C 00 00 gives 3.
        // Lengths 8 and 11 give 0.
        if (length == 10)
            return MPEG4Value(uint64FromData(value, 2));
        if (length == 9)
            return MPEG4Value(uint64_t(value[0]));
        if (length >= 12)
            return MPEG4Value(uint64FromData(value, 4));
        return MPEG4Value(uint64_t(0));
    case 1: // UTF-8 text
        if (!isValidUTF8(value, valueLength))
            return std::nullopt;
        return MPEG4Value(std::string(reinterpret_cast<const char *>(value), valueLength));
    case 13: // JPEG
    case 14: // PNG
        if (valueLength == 0)
            return std::nullopt;
        return MPEG4Value(MPEG4ImageData{std::vector<uint8_t>(value, value + valueLength)});
    case 21: // big-endian integer of 1 to 8 bytes
        if (valueLength == 0 || valueLength > 8)
            return std::nullopt;
        // Read as unsigned: a single byte FF gives 255, not -1.
        return MPEG4Value(uint64FromData(value, valueLength));
    default:
        return std::nullopt;
    }
}

uint32_t MPEG4AtomReader::uint32FromData(const uint8_t *data, size_t length)
{
    if (!data || length < 1 || length > 4)
        return 0;
    return uint32_t(uint64FromData(data, length));
}

std::optional<std::string> MPEG4AtomReader::atomIdFromData(const uint8_t *data, size_t length)
{
    if (!data || length != 4)
        return std::nullopt;
    std::string name;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t c = data[i];
        // The one byte becomes two in UTF-8, the same spelling as in the keys of items(), without
        // which the lookup by path would fail.
        if (c == 0xA9) {
            name += "\u00A9";
        } else if (c >= 20 && c <= 126) {
            name.push_back(char(c));
        } else {
            return std::nullopt;
        }
    }
    return name;
}

const std::array<const char *, 126> &MPEG4AtomReader::mp4GenreNames()
{
    // The "gnre" atom numbers the first 126 of the same genres from 1; three of them are
    // spelt as MPEG-4 files name them.
    static const std::array<const char *, 126> names = [] {
        std::array<const char *, 126> n{};
        std::copy_n(numberedGenreNames().cbegin(), n.size(), n.begin());
        // An index here is the "gnre" number minus 1, so these replace the names of 41, 68 and
        // 124.
        n[40] = "AlternRock";
        n[67] = "Psychadelic";
        n[123] = "A Capella";
        return n;
    }();
    return names;
}

} // namespace zembo
