#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zembo {

class ByteSource;

// Reads the ID3v2 tag (versions 2.2, 2.3 and 2.4) at the start of an MP3 file and keeps up
// to seven values: title, artist, album, genre, track number, part of set and the attached
// picture. The caller names the frame kinds it wants as a bit mask (FrameType).
//
// Standard C++ only: bytes in, strings (UTF-8) and numbers out. The frame headers are read
// where they lie, through a read-ahead buffer, and only the frames asked for are read
// whole, each once; every length taken from the file is checked against the file size and
// the tag size before anything is allocated or read, and frames above the limits below are
// passed over unread, so a read takes bounded memory whatever the tag declares.
class ID3TagReader
{
public:
    enum FrameType : int32_t {
        FrameTitle = 1,
        FrameArtist = 2,
        FrameAlbum = 4,
        FrameGenre = 8,
        FrameTrack = 16,
        FramePartOfSet = 32,
        FramePicture = 64,
        FrameAll = 127,
    };

    // Largest picture frame read into memory (as for MPEG-4 covers).
    static constexpr uint64_t maximumPictureBytes = uint64_t(64) << 20;
    // Largest text frame read into memory.
    static constexpr uint64_t maximumTextBytes = uint64_t(1) << 20;

    // Reads the tag of the file at path. Empty when the file cannot be read or has no
    // ID3v2 tag; the reason is logged except for a missing tag.
    static std::unique_ptr<ID3TagReader> createWithFileFramesToRead(const std::string &path,
                                                                    int32_t framesToRead);
    // The same read over any byte source (the file's bytes from offset 0). A read whose stop
    // is set ends before the next frame, keeping the values read so far (wasStopped()).
    static std::unique_ptr<ID3TagReader>
    createWithSourceFramesToRead(ByteSource &source, int32_t framesToRead,
                                 const std::atomic<bool> *stop = nullptr);
    // The most frames a reader that keeps an object per frame could make of the tag at the
    // start of source: the frames passed under each reading of the sizes a 2.4 tag allows
    // (synchsafe, plain, and plain where only it reaches a valid frame ID), the largest count,
    // and for a chapter or table-of-contents frame as many embedded frames as its bytes
    // could hold. Counting stops once past limit (the answer is then above it). Empty without
    // a readable tag, or when stop is set; 0 for a tag without frames.
    static std::optional<uint64_t> countFrames(ByteSource &source, uint64_t limit,
                                               const std::atomic<bool> *stop = nullptr);

    explicit ID3TagReader(int32_t framesToRead = FrameAll);

    const std::optional<std::string> &title() const { return m_title; }
    void setTitle(std::optional<std::string> value) { m_title = std::move(value); }
    const std::optional<std::string> &artist() const { return m_artist; }
    void setArtist(std::optional<std::string> value) { m_artist = std::move(value); }
    const std::optional<std::string> &album() const { return m_album; }
    void setAlbum(std::optional<std::string> value) { m_album = std::move(value); }
    const std::optional<std::string> &genre() const { return m_genre; }
    void setGenre(std::optional<std::string> value) { m_genre = std::move(value); }
    std::optional<int32_t> trackNumber() const { return m_trackNumber; }
    void setTrackNumber(std::optional<int32_t> value) { m_trackNumber = value; }
    // Empty until a picture frame was read.
    const std::vector<uint8_t> &albumArtData() const { return m_albumArtData; }
    void setAlbumArtData(std::vector<uint8_t> value) { m_albumArtData = std::move(value); }
    std::optional<int32_t> partOfSet() const { return m_partOfSet; }
    void setPartOfSet(std::optional<int32_t> value) { m_partOfSet = value; }

    int32_t frameTypesToRead() const { return m_frameTypesToRead; }
    int32_t majorVersion() const { return m_majorVersion; }
    bool usesUnsynchronisation() const { return m_usesUnsynchronisation; }
    uint32_t framesDataSize() const { return m_framesDataSize; }
    uint32_t framesDataPosition() const { return m_framesDataPosition; }
    // The read ended at its stop before the frames did.
    bool wasStopped() const { return m_stopped; }

    // The first bytes of the file (14 hold the header and an extended header's size) →
    // true when they hold a tag header; fills version, flags, frame data size and position.
    // A tag whose frames cannot be read (2.2 compression, an extended header that does not
    // fit the tag) gets a frame data size of 0.
    bool readHeaderFromData(const uint8_t *data, size_t length);
    // The frame data (after undoing a whole-tag unsynchronisation) → fills the values.
    void parseFramesData(const uint8_t *data, size_t length);
    // The same over total bytes of frame data at base in source.
    void parseFrames(ByteSource &source, uint64_t base, uint64_t total);

    static bool findHeader(const uint8_t *data, size_t length);
    static int frameHeaderSizeForTagVersion(int majorVersion);
    static uint32_t getUInt(const uint8_t *data);
    static uint32_t getUIntLength(const uint8_t *data, size_t length);
    static uint32_t getUnsynchsafeUInt(const uint8_t *data);
    static uint32_t getUnsynchsafeUIntLength(const uint8_t *data, size_t length);
    // Removes every 0x00 that directly follows a 0xFF, in place; returns the new length.
    static size_t convertToUnsynchronizedDataDataLength(uint8_t *data, size_t length);
    static int32_t getFrameTypeFromFrameIDTagVersion(const uint8_t *frameID, int majorVersion);
    static bool isValidFrameID(const uint8_t *frameID);
    // Text frame data (encoding byte first) → decoded, trimmed UTF-8; empty optional for
    // data of length 0 or bytes that are not valid in their encoding.
    static std::optional<std::string> stringFromTextFrameDataLength(const uint8_t *data, size_t length);
    static std::string updateGenreFromGenreString(const std::string &genre);
    static int32_t updateTrackNumberFromTrackNumberString(const std::string &text);
    // APIC (2.3, 2.4) or PIC (2.2, fixed 3-byte image format) frame data → picture bytes.
    static std::vector<uint8_t> imageDataFromFrameDataLength(const uint8_t *data, size_t length,
                                                             int majorVersion = 3);

    static const std::array<const char *, 148> &id3GenreNames();

private:
    struct FrameWalk
    {
        bool clean = false;  // ended exactly at the end of the frame data or at its padding
        uint64_t frames = 0; // frames passed with valid IDs and sizes that fit
    };
    // Follows the frame headers of a 2.4 tag with plain or synchsafe sizes.
    static FrameWalk walkFrames(ByteSource &source, uint64_t base, uint64_t total, bool plainSizes,
                                const std::atomic<bool> *stop);
    enum class Sizes { Plain, Synchsafe, Repaired };
    static uint64_t countFramesWith(ByteSource &source, uint64_t base, uint64_t total, int version,
                                    Sizes sizes, uint64_t limit, const std::atomic<bool> *stop);
    // Reads the header and hands the frame data (a whole-tag unsynchronisation undone) to
    // work; false (logged) when the frame data cannot be read.
    static bool
    withFrames(ByteSource &source, ID3TagReader &reader,
               const std::function<void(ByteSource &frames, uint64_t base, uint64_t total)> &work);
    bool isStopping() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    // Where the picture begins in APIC or PIC frame data; empty when it holds none.
    static std::optional<size_t> pictureOffset(const uint8_t *data, size_t length, int majorVersion);
    void readFrame(ByteSource &source, int32_t kind, uint64_t offset, uint64_t frameLength,
                   uint8_t formatFlags);
    void storeFrame(int32_t kind, std::vector<uint8_t> &&data);

    std::optional<std::string> m_title;
    std::optional<std::string> m_artist;
    std::optional<std::string> m_album;
    std::optional<std::string> m_genre;
    std::optional<int32_t> m_trackNumber;
    std::vector<uint8_t> m_albumArtData;
    std::optional<int32_t> m_partOfSet;
    int32_t m_frameTypesToRead = FrameAll;
    int32_t m_majorVersion = 0;
    bool m_usesUnsynchronisation = false;
    uint32_t m_framesDataSize = 0;
    uint32_t m_framesDataPosition = 0;
    const std::atomic<bool> *m_stop = nullptr;
    bool m_stopped = false;
};

} // namespace zembo
