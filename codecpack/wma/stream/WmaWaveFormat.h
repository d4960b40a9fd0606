// The output-format record the decoder's create step writes: a WAVEFORMATEX (18 bytes) or a
// WAVEFORMATEXTENSIBLE (40 bytes) describing the PCM it delivers, as little-endian bytes.
#pragma once

#include <cstdint>

#include "WmaRecords.h"

namespace codecpack::wma {

inline constexpr int kWaveFormatExBytes = 18;
inline constexpr int kWaveFormatExtensibleBytes = 40;
inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// The fields of the record, read back from its bytes.
struct WaveFormatFields {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t cbSize = 0;
    uint16_t validBitsPerSample = 0;  // extensible only
    uint32_t channelMask = 0;         // extensible only
    uint8_t subFormat[16] = {};       // extensible only
};

void wma_write_waveformatex(uint8_t* out, const WmaPcmFormat& pcm);
void wma_write_waveformatextensible(uint8_t* out, const WmaPcmFormat& pcm);
// Chooses the record the output needs and writes it into the 40-byte buffer.
void wma_write_output_format(uint8_t* out, const WmaPcmFormat& pcm);
WaveFormatFields wma_read_output_format(const uint8_t* in);

}  // namespace codecpack::wma
