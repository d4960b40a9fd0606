// WAVEFORMATEX and WAVEFORMATEXTENSIBLE writers.
#include "WmaWaveFormat.h"

#include <cstring>

namespace codecpack::wma {
namespace {

// The published PCM and IEEE-float subtype identifiers differ only in their first word.
constexpr uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Keeps the low 16 bits of v and drops the rest; put32 relies on this when it passes its whole
// value for the lower half.
void waveFormatPut16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    waveFormatPut16(p, v);
    waveFormatPut16(p + 2, v >> 16);
}
uint16_t waveFormatGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    return waveFormatGet16(p) | static_cast<uint32_t>(waveFormatGet16(p + 2)) << 16;
}

void writeCommon(uint8_t* out, uint16_t tag, const WmaPcmFormat& pcm, uint32_t bits, uint16_t cbSize) {
    // Bytes per frame, with bits rounded up to whole bytes: 2 channels of 20 bits give 2 * 3 = 6,
    // and at 48000 Hz a byte rate of 288000.
    const uint32_t blockAlign = pcm.channels * ((bits + 7) / 8);
    waveFormatPut16(out + 0, tag);
    waveFormatPut16(out + 2, pcm.channels);
    put32(out + 4, pcm.sampleRate);
    put32(out + 8, pcm.sampleRate * blockAlign);
    waveFormatPut16(out + 12, blockAlign);
    waveFormatPut16(out + 14, bits);
    waveFormatPut16(out + 16, cbSize);
}

}  // namespace

void wma_write_waveformatex(uint8_t* out, const WmaPcmFormat& pcm) {
    // Reads the tag already in out, so the caller must have set those two bytes if isFloat can be
    // other than 0 or 1; that tag is then kept.
    uint16_t tag = static_cast<uint16_t>(waveFormatGet16(out));
    if (pcm.isFloat == 0 || pcm.isFloat == 1) tag = pcm.isFloat != 0 ? kWaveFormatFloat : kWaveFormatPcm;
    writeCommon(out, tag, pcm, pcm.bitsPerSample, 0);
}

void wma_write_waveformatextensible(uint8_t* out, const WmaPcmFormat& pcm) {
    // Rounds the valid bits up to whole bytes, then widens to the container if that is larger: 20
    // bits in 4 bytes give 24, then 32.
    uint32_t container = (pcm.bitsPerSample + 7) / 8 * 8;
    if (8 * pcm.containerBytes > container) container = 8 * pcm.containerBytes;
    writeCommon(out, kWaveFormatExtensible, pcm, container, 22);
    waveFormatPut16(out + 18, pcm.bitsPerSample);
    put32(out + 20, pcm.channelMask);
    // For other isFloat values the 16 subtype bytes stay as they were in out.
    if (pcm.isFloat == 0 || pcm.isFloat == 1) {
        put32(out + 24, pcm.isFloat != 0 ? kWaveFormatFloat : kWaveFormatPcm);
        std::memcpy(out + 28, kSubFormatTail, sizeof(kSubFormatTail));
    }
}

void wma_write_output_format(uint8_t* out, const WmaPcmFormat& pcm) {
    bool extensible;
    if (pcm.isFloat == 1) {
        extensible = pcm.channels > 2;
    } else if (pcm.channels > 2 || pcm.bitsPerSample % 8 != 0) {
        extensible = true;
    } else {
        // Integer mono or stereo gets the short record when samples fill a container of one or two
        // bytes: 16 bits in 2 bytes does, 24 bits in 3 does not.
        extensible = !(pcm.containerBytes <= 2 && pcm.bitsPerSample == 8 * pcm.containerBytes);
    }
    if (extensible) {
        wma_write_waveformatextensible(out, pcm);
    } else {
        wma_write_waveformatex(out, pcm);
    }
    const uint16_t tag = waveFormatGet16(out);
    if (tag == kWaveFormatPcm || tag == kWaveFormatFloat) waveFormatPut16(out + 16, 0);
    if (tag == kWaveFormatExtensible) waveFormatPut16(out + 16, 22);
}

WaveFormatFields wma_read_output_format(const uint8_t* in) {
    WaveFormatFields f;
    f.formatTag = waveFormatGet16(in);
    f.channels = waveFormatGet16(in + 2);
    f.samplesPerSec = get32(in + 4);
    f.avgBytesPerSec = get32(in + 8);
    f.blockAlign = waveFormatGet16(in + 12);
    f.bitsPerSample = waveFormatGet16(in + 14);
    f.cbSize = waveFormatGet16(in + 16);
    // Bytes past 18 are read for this tag alone, so a short record needs no more than 18.
    if (f.formatTag == kWaveFormatExtensible) {
        f.validBitsPerSample = waveFormatGet16(in + 18);
        f.channelMask = get32(in + 20);
        std::memcpy(f.subFormat, in + 24, sizeof(f.subFormat));
    }
    return f;
}

}  // namespace codecpack::wma
