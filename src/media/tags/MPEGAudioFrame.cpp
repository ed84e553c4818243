/*
 * Decodes MPEG audio frame headers, finds where a run of frames begins and works out its playing
 * time. fromHeader turns four bytes into a frame by table lookup; streamStartAt adds the check of
 * the following header, and findStreamStart tries that at each candidate byte of a window. The
 * frame it returns and the offset it reports then go to durationInSeconds, which needs both to
 * look for a frame count inside that first frame.
 */
#include "media/tags/MPEGAudioFrame.h"

#include "media/tags/ByteSource.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zembo {

namespace {

uint32_t bigEndian32(const uint8_t *bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

// Kilobits per second by [MPEG 1 or not][layer - 1][index]; 0 marks free format and the
// reserved index 15.
constexpr int kBitrates[2][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

// Indexed by the numeric value of Version, so the rows must keep the order of that enum.
constexpr int kSampleRates[3][3] = {
    {44100, 48000, 32000}, // MPEG 1
    {22050, 24000, 16000}, // MPEG 2
    {11025, 12000, 8000},  // MPEG 2.5
};

} // namespace

// bytes must point to at least 4 readable bytes; the length is not checked here.
std::optional<MPEGAudioFrame> MPEGAudioFrame::fromHeader(const uint8_t *bytes)
{
    // The sync is eleven set bits: the whole first byte and the top three of the second. A second
    // byte of FF is refused although it has those bits.
    if (bytes[0] != 0xFF || bytes[1] == 0xFF || (bytes[1] & 0xE0) != 0xE0)
        return std::nullopt;
    MPEGAudioFrame frame;
    switch ((bytes[1] >> 3) & 0x03) {
    case 0:
        frame.m_version = Version::MPEG25;
        break;
    case 2:
        frame.m_version = Version::MPEG2;
        break;
    case 3:
        frame.m_version = Version::MPEG1;
        break;
    default:
        return std::nullopt;
    }
    const int layerBits = (bytes[1] >> 1) & 0x03;
    if (layerBits == 0)
        return std::nullopt;
    // The bits count backwards: 3 is layer I, 2 is layer II and 1 is layer III.
    frame.m_layer = 4 - layerBits;
    const bool mpeg1 = frame.m_version == Version::MPEG1;
    frame.m_bitrate = kBitrates[mpeg1 ? 0 : 1][frame.m_layer - 1][bytes[2] >> 4];
    const int rateIndex = (bytes[2] >> 2) & 0x03;
    // Both must be refused before the lookup below: the sample rate table has no column 3, and a
    // zero bitrate gives no frame length.
    if (frame.m_bitrate == 0 || rateIndex == 3)
        return std::nullopt;
    frame.m_sampleRate = kSampleRates[int(frame.m_version)][rateIndex];
    const uint32_t padding = (bytes[2] >> 1) & 0x01;
    frame.m_mono = (bytes[3] >> 6) == 3;
    if (frame.m_layer == 1) {
        frame.m_samplesPerFrame = 384;
        frame.m_frameLength =
            (12 * uint32_t(frame.m_bitrate) * 1000 / uint32_t(frame.m_sampleRate) + padding) * 4;
    } else {
        frame.m_samplesPerFrame = frame.m_layer == 3 && !mpeg1 ? 576 : 1152;
        // The factor 125 turns kilobits into bytes (1000 / 8). For layer III of MPEG 1 at 128
        // kbit/s and 44100 Hz, 1152 * 128 * 125 / 44100 gives 417, or 418 with padding.
        frame.m_frameLength = uint32_t(frame.m_samplesPerFrame) * uint32_t(frame.m_bitrate) * 125 /
                                  uint32_t(frame.m_sampleRate) +
                              padding;
    }
    frame.m_header = bigEndian32(bytes);
    return frame;
}

std::optional<MPEGAudioFrame> MPEGAudioFrame::streamStartAt(ByteSource &source, uint64_t offset)
{
    uint8_t bytes[4];
    if (!source.readAt(offset, bytes, 4))
        return std::nullopt;
    const std::optional<MPEGAudioFrame> frame = fromHeader(bytes);
    // The mask leaves out bitrate, padding and channel mode, so streams of varying bitrate pass. A
    // frame with no 4 bytes after it fails, even if its own header is valid.
    if (!frame || !source.readAt(offset + frame->m_frameLength, bytes, 4) ||
        (bigEndian32(bytes) & streamHeaderMask) != (frame->m_header & streamHeaderMask))
        return std::nullopt;
    return frame;
}

std::optional<MPEGAudioFrame> MPEGAudioFrame::findStreamStart(ByteSource &source, uint64_t offset,
                                                              uint64_t window, uint64_t *at)
{
    // Also keeps the subtraction below from wrapping.
    if (offset >= source.size())
        return std::nullopt;
    std::vector<uint8_t> bytes(size_t(std::min(window, source.size() - offset)));
    if (!source.readAt(offset, bytes.data(), bytes.size()))
        return std::nullopt;
    // Only the frame's first byte has to lie in the window; streamStartAt reads both headers from
    // source. at may be null and is left untouched when nothing is found.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != 0xFF)
            continue;
        if (std::optional<MPEGAudioFrame> frame = streamStartAt(source, offset + i)) {
            if (at)
                *at = offset + i;
            return frame;
        }
    }
    return std::nullopt;
}

double MPEGAudioFrame::durationInSeconds(ByteSource &source, uint64_t offset, uint64_t end) const
{
    if (end <= offset)
        return 0;
    // The Xing or Info header sits after the side information of a layer III frame, the
    // VBRI header 32 bytes after the frame header.
    const bool mpeg1 = m_version == Version::MPEG1;
    // Counted from the frame start, 4 header bytes included: 36 for MPEG 1 stereo, 21 for MPEG 1
    // mono or lower-rate stereo, 13 for lower-rate mono.
    const uint32_t xingAt = 4 + (mpeg1 ? (m_mono ? 17 : 32) : (m_mono ? 9 : 17));
    uint8_t bytes[64] = {};
    // Limited to this frame, so bytes of the next one are not taken for a count. 64 are enough, as
    // the furthest field read ends at 36 + 18 = 54.
    const size_t length = size_t(std::min<uint64_t>({sizeof bytes, m_frameLength, end - offset}));
    uint64_t frames = 0;
    if (source.readAt(offset, bytes, length)) {
        // Bit 0 of the flags after the name says that a frame count follows; without it the count
        // field is not used. If neither header yields a count, frames stays 0 and the bitrate
        // decides.
        if (m_layer == 3 && xingAt + 12 <= length &&
            (std::memcmp(bytes + xingAt, "Xing", 4) == 0 || std::memcmp(bytes + xingAt, "Info", 4) == 0) &&
            (bigEndian32(bytes + xingAt + 4) & 0x01))
            frames = bigEndian32(bytes + xingAt + 8);
        else if (36 + 18 <= length && std::memcmp(bytes + 36, "VBRI", 4) == 0)
            frames = bigEndian32(bytes + 36 + 14);
    }
    // 10000 frames of 1152 samples at 44100 Hz last about 261.2 seconds.
    if (frames > 0)
        return double(frames) * m_samplesPerFrame / m_sampleRate;
    // Bits divided by bits per second: 1600000 bytes at 128 kbit/s last 100 seconds. fromHeader
    // refuses a zero bitrate, so its frames cannot divide by zero here.
    return double(end - offset) * 8 / (double(m_bitrate) * 1000);
}

} // namespace zembo
