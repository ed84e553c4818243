#pragma once

#include <cstdint>
#include <optional>

namespace zembo {

class ByteSource;

// The header of one MPEG audio frame (MPEG 1, 2 and 2.5, layers I to III) and what little
// an MP3 file tells about itself from its first frame: where its audio starts and how long
// it plays. Standard C++ only; nothing here reads more than a bounded window of the file.
class MPEGAudioFrame
{
public:
    enum class Version { MPEG1, MPEG2, MPEG25 };

    // The 4 header bytes → the frame, or empty when they are not a valid header (no frame
    // sync, a reserved version, layer, bitrate or sample rate, or a free-format bitrate).
    static std::optional<MPEGAudioFrame> fromHeader(const uint8_t *bytes);

    // A frame at offset whose successor starts right where it ends, with the same version,
    // layer and sample rate: the test that audio frames (not stray bytes) start there.
    static std::optional<MPEGAudioFrame> streamStartAt(ByteSource &source, uint64_t offset);

    // The first stream start found in the window bytes from offset on; its offset in *at.
    static std::optional<MPEGAudioFrame> findStreamStart(ByteSource &source, uint64_t offset, uint64_t window,
                                                         uint64_t *at);

    // The playing time of the audio from the frame at offset up to end (the file's end, or
    // where a tag at the end begins): from the frame count of a Xing, Info or VBRI header
    // in that first frame, else from its bitrate as if it held for the whole stream.
    double durationInSeconds(ByteSource &source, uint64_t offset, uint64_t end) const;

    Version version() const { return m_version; }
    // 1, 2 or 3.
    int layer() const { return m_layer; }
    // Kilobits per second.
    int bitrate() const { return m_bitrate; }
    int sampleRate() const { return m_sampleRate; }
    int samplesPerFrame() const { return m_samplesPerFrame; }
    bool isMono() const { return m_mono; }
    // Bytes of the whole frame, header included.
    uint32_t frameLength() const { return m_frameLength; }

private:
    // The header bits that every frame of one stream shares: sync, version, layer and
    // sample rate.
    static constexpr uint32_t streamHeaderMask = 0xFFFE0C00;

    Version m_version = Version::MPEG1;
    int m_layer = 3;
    int m_bitrate = 0;
    int m_sampleRate = 0;
    int m_samplesPerFrame = 0;
    bool m_mono = false;
    uint32_t m_frameLength = 0;
    uint32_t m_header = 0;
};

} // namespace zembo
