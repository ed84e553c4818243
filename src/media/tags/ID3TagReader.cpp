/*
 * Finds the ID3v2 tag at the start of a source, walks its frames and keeps the text fields and
 * picture the caller asked for. The header is read first, because its version and flags decide the
 * frame header size, how sizes are coded and where unsynchronisation is undone. withFrames turns
 * that into a byte range and hands it either to the parsing walk, which passes wanted frames
 * through readFrame to storeFrame, or to the counting walk, which stores nothing. Sizes found in
 * the data are compared with the bytes left before they are used to advance or allocate.
 */
#include "media/tags/ID3TagReader.h"

#include "media/tags/BufferedByteSource.h"
#include "media/tags/FileByteSource.h"
#include "media/tags/GenreNames.h"
#include "media/tags/MemoryByteSource.h"
#include "media/tags/UTF8Text.h"
#include "media/tags/UnsynchronisedByteSource.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace zembo {

namespace {

// The ten-byte tag header plus the first four bytes of an extended header, which hold its size. A
// source shorter than this is treated as having no tag.
constexpr size_t kHeaderBytes = 14;

// ---- text decoding: every encoding is turned into code points, trimmed, then UTF-8 ----

bool decodeLatin1(const uint8_t *data, size_t length, std::u32string &out)
{
    out.reserve(length);
    for (size_t i = 0; i < length; ++i)
        out.push_back(char32_t(data[i]));
    return true;
}

// UTF-16 with the byte order from a byte-order mark, big-endian without one. A lone
// surrogate becomes U+FFFD; an odd last byte is dropped.
bool decodeUTF16(const uint8_t *data, size_t length, std::u32string &out)
{
    bool bigEndian = true;
    size_t i = 0;
    if (length >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        bigEndian = false;
        i = 2;
    } else if (length >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        i = 2;
    }
    auto unitAt = [&](size_t at) {
        return bigEndian ? char16_t((data[at] << 8) | data[at + 1])
                         : char16_t((data[at + 1] << 8) | data[at]);
    };
    out.reserve((length - i) / 2);
    while (i + 1 < length) {
        const char16_t unit = unitAt(i);
        i += 2;
        // A high surrogate is joined to the next unit only if that is a low one: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Otherwise only the first unit is consumed, and
        // the next is decoded on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
            const char16_t low = unitAt(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.push_back(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        out.push_back(unit >= 0xD800 && unit <= 0xDFFF ? char32_t(0xFFFD) : char32_t(unit));
    }
    return true;
}

// Besides the C0 and C1 controls this covers invisible format characters, such as zero-width
// spaces, direction marks and the byte-order mark. Zero counts too, which is how trailing string
// terminators are removed.
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C ||
           c == 0x6DD || c == 0x70F || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool isWhiteSpaceOrLineEnd(char32_t c)
{
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Removes matching characters from both ends only; those inside the text stay. Text made up wholly
// of matches becomes empty.
template <typename Pred> void trim(std::u32string &text, Pred pred)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && pred(text[begin]))
        ++begin;
    while (end > begin && pred(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
}

// Expects code points without surrogates, as decodeUTF16 ensures by substituting U+FFFD. U+00E9,
// for example, takes the two-byte branch and becomes C3 A9.
std::string toUTF8(const std::u32string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A leading integer read the way a C-style integer parse of a string reads it: leading
// white space, an optional sign, then digits; no digits give 0; out-of-range values
// saturate.
int32_t leadingInteger(const std::string &text, size_t begin = 0, size_t end = std::string::npos)
{
    end = std::min(end, text.size());
    size_t i = begin;
    while (i < end && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capping at 2^31 after each digit keeps the next multiplication far from overflow however
        // long the digit run is. The cap is one above INT32_MAX so that its negation is exactly
        // INT32_MIN.
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        return int32_t(-value);
    return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

} // namespace

// ---- reading ----

ID3TagReader::ID3TagReader(int32_t framesToRead) : m_frameTypesToRead(framesToRead) {}

// The file is open only during this call; the returned reader holds decoded values and does not
// need it afterwards. No stop flag is passed, so this route cannot be interrupted.
std::unique_ptr<ID3TagReader> ID3TagReader::createWithFileFramesToRead(const std::string &path,
                                                                       int32_t framesToRead)
{
    FileByteSource file(path);
    if (!file.isOpen()) {
        ZLOG("Error opening file");
        return nullptr;
    }
    return createWithSourceFramesToRead(file, framesToRead);
}

std::unique_ptr<ID3TagReader> ID3TagReader::createWithSourceFramesToRead(ByteSource &source,
                                                                         int32_t framesToRead,
                                                                         const std::atomic<bool> *stop)
{
    auto reader = std::make_unique<ID3TagReader>(framesToRead);
    // Set before the walk starts, because parseFrames polls it between frames. A stopped parse
    // still returns the reader with what it has gathered; null means that the header or the frame
    // range could not be used.
    reader->m_stop = stop;
    ID3TagReader &r = *reader;
    if (!withFrames(source, r, [&r](ByteSource &frames, uint64_t base, uint64_t total) {
            r.parseFrames(frames, base, total);
        }))
        return nullptr;
    return reader;
}

// Parsing and counting both go through here, so they see the same bytes. The work receives a
// source that lives only for the duration of the call, with base as the offset of the first frame
// and total as the length of the frame area. It is not called for a tag without frames, which
// still counts as success.
bool ID3TagReader::withFrames(
    ByteSource &source, ID3TagReader &reader,
    const std::function<void(ByteSource &frames, uint64_t base, uint64_t total)> &work)
{
    uint8_t header[kHeaderBytes];
    if (!source.readAt(0, header, kHeaderBytes)) {
        ZLOG("Error reading tagHeaderData");
        return false;
    }
    if (!reader.readHeaderFromData(header, kHeaderBytes))
        return false;
    if (reader.m_framesDataSize == 0)
        return true;

    const uint64_t position = reader.m_framesDataPosition;
    const uint64_t size = reader.m_framesDataSize;
    // The size comes from the file: it is checked against the file before anything is read.
    if (position > source.size() || size > source.size() - position) {
        ZLOG("Error reading tagFramesData");
        return false;
    }
    // The frames are read where they lie, one header at a time through a read-ahead
    // buffer; only the frames asked for are read whole.
    BufferedByteSource buffered(source);
    // Up to 2.3 unsynchronisation covers the whole tag, frame headers included, so it must be
    // undone before any frame size is read. In 2.4 the headers can be read as they lie and
    // readFrame undoes it for each frame's contents.
    if (reader.m_usesUnsynchronisation && reader.m_majorVersion <= 3) {
        UnsynchronisedByteSource frames(buffered, position, size);
        if (!frames.isValid()) {
            ZLOG("Error reading tagFramesData");
            return false;
        }
        // The length is now that of the restored bytes, and offsets start at 0 in the new source
        // instead of at the tag position.
        reader.m_framesDataSize = uint32_t(frames.size());
        work(frames, 0, frames.size());
    } else {
        work(buffered, position, size);
    }
    return true;
}

// Gives an estimate on the high side for a caller that wants to know whether a tag exceeds limit.
// Walks end once the count passes the limit, so a result above it means "more than limit" and not
// an exact number. An empty tag gives 0; an unreadable or stopped one gives no value.
std::optional<uint64_t> ID3TagReader::countFrames(ByteSource &source, uint64_t limit,
                                                  const std::atomic<bool> *stop)
{
    ID3TagReader header;
    uint64_t count = 0;
    const bool read = withFrames(source, header, [&](ByteSource &frames, uint64_t base, uint64_t total) {
        const int version = header.m_majorVersion;
        if (version != 4) {
            count = countFramesWith(frames, base, total, version, Sizes::Plain, limit, stop);
            return;
        }
        // A 2.4 tag may hold synchsafe or plain sizes, and each reading can find a different
        // number of frames. The largest count is kept, and further readings are skipped once the
        // limit is passed.
        for (const Sizes sizes : {Sizes::Synchsafe, Sizes::Plain, Sizes::Repaired})
            if (count <= limit)
                count = std::max(count, countFramesWith(frames, base, total, version, sizes, limit, stop));
    });
    if (!read || (stop && stop->load()))
        return std::nullopt;
    return count;
}

uint64_t ID3TagReader::countFramesWith(ByteSource &source, uint64_t base, uint64_t total, int version,
                                       Sizes sizes, uint64_t limit, const std::atomic<bool> *stop)
{
    const uint64_t headerSize = uint64_t(frameHeaderSizeForTagVersion(version));
    uint64_t count = 0;
    uint64_t p = 0;
    uint8_t header[10];
    // The strict comparison leaves out a header with no body at the very end. parseFrames uses the
    // same condition.
    while (p + headerSize < total && count <= limit) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (!source.readAt(base + p, header, size_t(headerSize)) || header[0] == 0)
            break;
        uint64_t size;
        if (version < 3)
            size = getUIntLength(header + 3, 3);
        else if (sizes == Sizes::Synchsafe)
            size = getUnsynchsafeUInt(header + 4);
        else
            size = getUInt(header + 4);
        if (sizes == Sizes::Repaired) {
            // The synchsafe reading unless it lands off a frame ID where the plain one lands on one.
            const uint64_t synchsafe = getUnsynchsafeUInt(header + 4);
            uint8_t id[4];
            const auto landsOnID = [&](uint64_t frameSize) {
                // The order matters: the first test keeps the subtraction in the second from
                // wrapping, and the second makes sure four ID bytes remain to be read.
                return frameSize <= total - p - headerSize && total - p - headerSize - frameSize >= 4 &&
                       source.readAt(base + p + headerSize + frameSize, id, 4) && isValidFrameID(id);
            };
            // Below 128 the synchsafe value is taken without looking ahead. Size bytes 00 00 01 00
            // mean 128 synchsafe but 256 plain; 256 is chosen only if an ID follows there and none
            // follows at 128.
            if (synchsafe < 128 || landsOnID(synchsafe) || !landsOnID(size))
                size = synchsafe;
        }
        if (size > total - p - headerSize)
            break;
        ++count;
        // The walk steps over these bodies without entering them, so embedded frames are added as
        // an upper bound: a 100-byte CHAP adds 10 to the one already counted.
        if (version >= 3 && (std::memcmp(header, "CHAP", 4) == 0 || std::memcmp(header, "CTOC", 4) == 0))
            count += size / headerSize; // the most embedded frames, each at least a header
        p += headerSize + size;
    }
    return count;
}

// Fills in the version, the unsynchronisation flag and the frame range. False means there is no
// supported tag; true with a frame size of 0 means a tag was found but no frames can be taken from
// it.
bool ID3TagReader::readHeaderFromData(const uint8_t *data, size_t length)
{
    if (length < 10 || !findHeader(data, length))
        return false;
    m_majorVersion = data[3];
    const uint8_t flags = data[5];
    m_usesUnsynchronisation = (flags & 0x80) != 0;
    m_framesDataSize = getUnsynchsafeUInt(data + 6);
    m_framesDataPosition = 10;
    if (flags & 0x40) {
        // In 2.2 this bit means the whole tag is compressed, in a scheme never defined:
        // the frames cannot be read.
        if (m_majorVersion <= 2 || length < 14) {
            m_framesDataSize = 0;
            return true;
        }
        // 2.4: synchsafe size of the whole extended header. 2.3: plain size that excludes
        // its own four bytes.
        const uint64_t extended =
            m_majorVersion == 3 ? uint64_t(getUInt(data + 10)) + 4 : uint64_t(getUnsynchsafeUInt(data + 10));
        if (extended > m_framesDataSize) {
            m_framesDataSize = 0;
            return true;
        }
        m_framesDataSize -= uint32_t(extended);
        m_framesDataPosition += uint32_t(extended);
    }
    return true;
}

// Parses frame bytes already in memory, without the tag header. The version must have been set by
// then, since it decides how each frame header is read.
void ID3TagReader::parseFramesData(const uint8_t *data, size_t length)
{
    MemoryByteSource frames(data, length);
    parseFrames(frames, 0, length);
}

// A trial walk over 2.4 frame headers that stores nothing and reports how far one reading of the
// sizes gets. The result is clean only if the frames lead exactly to the end or to zero padding; a
// bad ID, an oversized frame, a failed read or a stop leaves it unclean with the frames passed so
// far.
ID3TagReader::FrameWalk ID3TagReader::walkFrames(ByteSource &source, uint64_t base, uint64_t total,
                                                 bool plainSizes, const std::atomic<bool> *stop)
{
    FrameWalk walk;
    uint64_t p = 0;
    uint8_t header[10];
    auto isZero = [](uint8_t byte) { return byte == 0; };
    while (total - p >= 10) {
        if ((stop && stop->load(std::memory_order_relaxed)) || !source.readAt(base + p, header, 10))
            return walk;
        if (std::all_of(header, header + 10, isZero)) {
            walk.clean = true; // the padding begins
            return walk;
        }
        if (!isValidFrameID(header))
            return walk;
        const uint64_t size = plainSizes ? getUInt(header + 4) : getUnsynchsafeUInt(header + 4);
        // Keeps p at or below total, which the unsigned subtractions here and in the loop
        // condition depend on.
        if (size > total - p - 10)
            return walk;
        ++walk.frames;
        p += 10 + size;
    }
    // Fewer than ten bytes are left, too few for a header, so they must all be zero. With nothing
    // left the check passes.
    uint8_t rest[10] = {};
    const size_t left = size_t(total - p);
    walk.clean = source.readAt(base + p, rest, left) && std::all_of(rest, rest + left, isZero);
    return walk;
}

void ID3TagReader::parseFrames(ByteSource &source, uint64_t base, uint64_t total)
{
    const int version = m_majorVersion;
    const uint64_t headerSize = uint64_t(frameHeaderSizeForTagVersion(version));
    // Some writers put plain sizes into 2.4 tags. The sizes of one tag are all written the
    // same way: the plain reading is taken when only it walks cleanly through the tag to its
    // end or padding, or, when neither does, when it passes more frames before it goes astray.
    bool plainSizes = false;
    // The plain walk runs only if the synchsafe one fails, so a tag that suits both readings is
    // taken as synchsafe. Synchsafe also wins when neither is clean and both pass equally many
    // frames.
    if (version == 4) {
        const FrameWalk synchsafe = walkFrames(source, base, total, false, m_stop);
        if (!synchsafe.clean) {
            const FrameWalk plain = walkFrames(source, base, total, true, m_stop);
            plainSizes = plain.clean || plain.frames > synchsafe.frames;
        }
    }

    uint64_t p = 0;
    uint8_t header[10];
    while (p + headerSize < total) {
        if (isStopping()) {
            m_stopped = true;
            break;
        }
        // A zero where an ID should begin marks the padding, so the walk ends there.
        if (!source.readAt(base + p, header, size_t(headerSize)) || header[0] == 0)
            break;
        uint64_t size;
        uint8_t formatFlags = 0;
        if (version >= 3) {
            size = version == 3 || plainSizes ? getUInt(header + 4) : getUnsynchsafeUInt(header + 4);
            formatFlags = header[9];
        } else {
            size = getUIntLength(header + 3, 3);
        }
        // A frame that claims more than is left ends the walk, because the start of the next frame
        // can no longer be found. Values stored before it are kept.
        if (size > total - p - headerSize)
            break;

        const int32_t kind = getFrameTypeFromFrameIDTagVersion(header, version);
        // Frames not asked for are stepped over by their size without reading the body. When a
        // kind occurs twice, both are read and the later one replaces the earlier.
        if (kind != 0 && (kind & m_frameTypesToRead))
            readFrame(source, kind, base + p + headerSize, size, formatFlags);
        p += headerSize + size;
    }
}

// Strips the extra fields that the format flags announce, loads the body, undoes unsynchronisation
// and passes the result to storeFrame. Frames it cannot decode are left out without ending the
// walk. Both the flag bits and their meaning differ between 2.3 and 2.4, while 2.2 frames have
// none.
void ID3TagReader::readFrame(ByteSource &source, int32_t kind, uint64_t offset, uint64_t frameLength,
                             uint8_t formatFlags)
{
    const int version = m_majorVersion;
    std::optional<uint64_t> dataLength;
    if (version == 3) {
        if (formatFlags & 0xC0) // compressed or encrypted
            return;
        if (formatFlags & 0x20) { // grouping identity byte
            if (frameLength < 1)
                return;
            ++offset, --frameLength;
        }
    } else if (version == 4) {
        if (formatFlags & 0x0C) // compressed or encrypted
            return;
        // The grouping byte comes before the data-length field, so it must be removed first. A
        // 105-byte frame with flags 0x41 loses 1 byte and then 4, leaving 100 bytes of content.
        if (formatFlags & 0x40) { // grouping identity byte
            if (frameLength < 1)
                return;
            ++offset, --frameLength;
        }
        if (formatFlags & 0x01) { // data-length indicator
            uint8_t indicator[4];
            if (frameLength < 4 || !source.readAt(offset, indicator, 4))
                return;
            dataLength = getUnsynchsafeUInt(indicator);
            offset += 4, frameLength -= 4;
        }
    }
    // Oversized frames are passed over unread.
    if (frameLength > (kind == FramePicture ? maximumPictureBytes : maximumTextBytes))
        return;
    std::vector<uint8_t> data;
    // Running out of memory costs this one frame instead of ending the whole read.
    try {
        data.resize(size_t(frameLength));
    } catch (const std::bad_alloc &) {
        return;
    }
    if (!source.readAt(offset, data.data(), data.size()))
        return;
    size_t length = data.size();
    // In 2.4 the header flag says every frame is unsynchronised, the frame flag says it per frame.
    if (version == 4 && ((formatFlags & 0x02) || m_usesUnsynchronisation))
        length = convertToUnsynchronizedDataDataLength(data.data(), length);
    // Applied after the inserted zeros are gone, because the indicator gives the length without
    // them. It can only shorten the data; an indicator larger than what was read is ignored.
    if (dataLength && *dataLength < length)
        length = size_t(*dataLength);
    data.resize(length);
    storeFrame(kind, std::move(data));
}

// Takes over the frame's buffer and overwrites the field for its kind, even when decoding fails: a
// later bad frame clears a text or picture set by an earlier one, and a number becomes 0.
void ID3TagReader::storeFrame(int32_t kind, std::vector<uint8_t> &&data)
{
    if (kind == FramePicture) {
        // The picture keeps the frame's buffer: the bytes before it are moved out of the way.
        const std::optional<size_t> start = pictureOffset(data.data(), data.size(), m_majorVersion);
        if (!start) {
            m_albumArtData.clear();
            return;
        }
        // Shifting the image to the front reuses the same allocation, so a large picture is not
        // held twice.
        data.erase(data.begin(), data.begin() + std::ptrdiff_t(*start));
        m_albumArtData = std::move(data);
        return;
    }
    const std::optional<std::string> text = stringFromTextFrameDataLength(data.data(), data.size());
    switch (kind) {
    case FrameTitle:
        m_title = text;
        break;
    case FrameArtist:
        m_artist = text;
        break;
    case FrameAlbum:
        m_album = text;
        break;
    case FrameGenre:
        m_genre = text ? std::optional(updateGenreFromGenreString(*text)) : std::nullopt;
        break;
    case FrameTrack:
        m_trackNumber = updateTrackNumberFromTrackNumberString(text.value_or(std::string()));
        break;
    case FramePartOfSet:
        m_partOfSet = updateTrackNumberFromTrackNumberString(text.value_or(std::string()));
        break;
    default:
        break;
    }
}

// ---- byte helpers ----

bool ID3TagReader::findHeader(const uint8_t *data, size_t length)
{
    return length >= 4 && data[0] == 'I' && data[1] == 'D' && data[2] == '3' && data[3] < 5;
}

int ID3TagReader::frameHeaderSizeForTagVersion(int majorVersion)
{
    // Up to 2.2 a header is a three-byte ID and a three-byte size; from 2.3 it is a four-byte ID,
    // a four-byte size and two flag bytes.
    return majorVersion < 3 ? 6 : 10;
}

uint32_t ID3TagReader::getUInt(const uint8_t *data)
{
    // Big-endian. Each byte is widened to unsigned first, since shifting a promoted int by 24
    // could reach the sign bit.
    return (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) |
           uint32_t(data[3]);
}

uint32_t ID3TagReader::getUIntLength(const uint8_t *data, size_t length)
{
    if (length >= 4)
        return getUInt(data);
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i)
        value = (value << 8) | data[i];
    return value;
}

// Joins the low seven bits of four bytes, so the result is below 2^28: 00 00 02 01 gives 2 * 128 +
// 1 = 257. A set top bit is ignored, not reported as an error.
uint32_t ID3TagReader::getUnsynchsafeUInt(const uint8_t *data)
{
    return (uint32_t(data[0] & 0x7F) << 21) | (uint32_t(data[1] & 0x7F) << 14) |
           (uint32_t(data[2] & 0x7F) << 7) | uint32_t(data[3] & 0x7F);
}

uint32_t ID3TagReader::getUnsynchsafeUIntLength(const uint8_t *data, size_t length)
{
    if (length >= 4)
        return getUnsynchsafeUInt(data);
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i)
        value = (value << 7) | (data[i] & 0x7F);
    return value;
}

// Drops, in place, each zero that follows an FF, and returns the new length; the bytes beyond it
// are leftovers the caller must cut off. FF 00 E0 becomes FF E0, and FF 00 00 becomes FF 00, since
// only the first zero was inserted.
size_t ID3TagReader::convertToUnsynchronizedDataDataLength(uint8_t *data, size_t length)
{
    if (length < 2)
        return length;
    size_t out = 1;
    for (size_t in = 1; in < length; ++in) {
        // The write position trails the read position after a removal, so data[in - 1] still holds
        // the original byte.
        if (data[in] == 0x00 && data[in - 1] == 0xFF)
            continue;
        data[out++] = data[in];
    }
    return out;
}

int32_t ID3TagReader::getFrameTypeFromFrameIDTagVersion(const uint8_t *frameID, int majorVersion)
{
    struct Entry
    {
        const char *id4;
        const char *id3;
        int32_t kind;
    };
    static constexpr Entry kinds[] = {
        {"TIT2", "TT2", FrameTitle},   {"TPE1", "TP1", FrameArtist}, {"TALB", "TAL", FrameAlbum},
        {"TCON", "TCO", FrameGenre},   {"TRCK", "TRK", FrameTrack},  {"TPOS", "TPA", FramePartOfSet},
        {"APIC", "PIC", FramePicture},
    };
    for (const Entry &e : kinds) {
        // IDs have three characters up to 2.2 and four from 2.3. An ID outside the table gives 0,
        // which parseFrames takes as a frame to skip.
        if (majorVersion >= 3 ? std::memcmp(frameID, e.id4, 4) == 0 : std::memcmp(frameID, e.id3, 3) == 0)
            return e.kind;
    }
    return 0;
}

bool ID3TagReader::isValidFrameID(const uint8_t *frameID)
{
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = frameID[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The first byte selects the encoding, and values other than 1, 2 and 3 are read as Latin-1. No
// value is returned for an empty body or failed decoding, whereas text that trims to nothing gives
// an empty string.
std::optional<std::string> ID3TagReader::stringFromTextFrameDataLength(const uint8_t *data, size_t length)
{
    if (length == 0)
        return std::nullopt;
    std::u32string text;
    const uint8_t encoding = data[0];
    bool ok;
    if (encoding == 1 || encoding == 2)
        ok = decodeUTF16(data + 1, length - 1, text);
    else if (encoding == 3)
        ok = decodeUTF8(data + 1, length - 1, &text);
    else
        ok = decodeLatin1(data + 1, length - 1, text);
    if (!ok)
        return std::nullopt;
    // Controls go first so that a closing terminator does not shield the spaces before it from the
    // second trim.
    trim(text, isControl);
    trim(text, isWhiteSpaceOrLineEnd);
    return toUTF8(text);
}

// Replaces a leading number in parentheses by its table name and drops what follows: "(17)" and
// "(17)Rock" both give entry 17. Text without parentheses, or with a number outside the table such
// as "(200)", is returned as it is.
std::string ID3TagReader::updateGenreFromGenreString(const std::string &genre)
{
    if (genre.empty() || genre[0] != '(')
        return genre;
    const size_t close = genre.find(')');
    if (close == std::string::npos)
        return genre;
    const int32_t number = leadingInteger(genre, 1, close);
    if (number < 0 || number >= int32_t(id3GenreNames().size()))
        return genre;
    return id3GenreNames()[size_t(number)];
}

int32_t ID3TagReader::updateTrackNumberFromTrackNumberString(const std::string &text)
{
    // Only the part before the slash counts: "3/12" gives 3. Empty text gives 0.
    return leadingInteger(text);
}

// Copies the image out and leaves the frame untouched, unlike storeFrame, which moves it within
// its own buffer. Empty when no image bytes are found.
std::vector<uint8_t> ID3TagReader::imageDataFromFrameDataLength(const uint8_t *data, size_t length,
                                                                int majorVersion)
{
    const std::optional<size_t> start = pictureOffset(data, length, majorVersion);
    if (!start)
        return {};
    return std::vector<uint8_t>(data + *start, data + length);
}

// Steps over the encoding, format, picture type and description to the first image byte. From 2.3,
// encoding 0 with "image/png" and an empty description gives 1 + 10 + 1 + 1 = 13; the 2.2 layout
// gives 1 + 3 + 1 + 1 = 6.
std::optional<size_t> ID3TagReader::pictureOffset(const uint8_t *data, size_t length, int majorVersion)
{
    if (length == 0)
        return std::nullopt;
    const uint8_t encoding = data[0];
    uint64_t i = 1;
    if (majorVersion < 3) {
        i += 3; // PIC: fixed three-byte image format, no terminator
    } else {
        while (i < length && data[i] != 0)
            ++i;
        ++i; // the MIME type's terminator
    }
    ++i; // picture type
    if (encoding == 1 || encoding == 2) {
        // UTF-16 description: its terminator is a 0x00 0x00 code unit.
        while (i + 1 < length && !(data[i] == 0 && data[i + 1] == 0))
            i += 2;
        i += 2;
    } else {
        while (i < length && data[i] != 0)
            ++i;
        ++i;
    }
    // Reached when a terminator is missing or no bytes follow the description. The index may have
    // run past the end by then, so it must not be used before this check.
    if (i >= length)
        return std::nullopt;
    return size_t(i);
}

const std::array<const char *, 148> &ID3TagReader::id3GenreNames()
{
    return numberedGenreNames();
}

} // namespace zembo
