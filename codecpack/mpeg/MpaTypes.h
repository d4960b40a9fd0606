// Records of the MPEG audio decoder: the frame header, the layer III side information and the state
// blocks that a decoder handle owns (decoder state, synthesis state, input record).
#pragma once

#include <cstdint>

namespace codecpack::mpeg {

constexpr int32_t kRingBytes = 65544;
constexpr int32_t kReservoirBytes = 2568;

struct MpaFrameHeader {
    int32_t version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int32_t layer;    // 1..3
    int32_t crcPresent;
    int32_t bitRateIndex;
    int32_t bitRate;  // bits per second; the discovered rate for free format
    int32_t sampleRateIndex;
    int32_t sampleRate;
    int32_t mode;  // 3 stereo, 2 joint stereo, 1 dual channel, 0 single channel
    int32_t modeExtension;
    int32_t padding;
    int32_t channels;
    int32_t rateIndex;  // 0..8
    uint16_t headerCrc;
    uint16_t storedCrc;
    int32_t headerLength;
    int32_t frameLength;
};

constexpr int32_t kModeJointStereo = 2;

struct MpaGranuleInfo {
    int32_t part2_3_length;
    int32_t big_values;
    int32_t global_gain;
    int32_t scalefac_compress;
    int32_t window_switching_flag;
    int32_t block_type;
    int32_t mixed_block_flag;
    int32_t table_select[3];
    int32_t subblock_gain[3];
    int32_t region0_count;
    int32_t region1_count;
    int32_t preflag;
    int32_t scalefac_scale;
    int32_t count1table_select;
    uint8_t scalefac[39];
    uint8_t illegalPosition[39];  // MPEG-2 intensity channel: the value was its largest code
    int32_t nonZeroBound;
};

struct MpaDecoderState {
    MpaFrameHeader header;
    int32_t granules;
    // layer III side information of the current frame
    int32_t main_data_begin;
    int32_t sideInfoLength;
    uint8_t scfsi[2][4];
    MpaGranuleInfo granule[2][2];  // [granule][channel]
    // layer III spectra of the granule being decoded, 25 fraction bits
    int32_t spectrum[2][576];
    int32_t scratch[576];
    // subband samples of the frame, 23 fraction bits: block x 32 + subband
    int32_t subband[2][1152];
    // layer III hybrid filter bank history, windowed, 23 fraction bits: time slot x 32 + subband, so
    // that the vector kernels read and write neighbouring subbands together
    int32_t overlap[2][18 * 32];
    int32_t previousBlockType[2];
    int32_t keptSubbands[2];
};

struct MpaSynthState {
    int32_t history[2][16][64];  // the last 16 matrixed blocks per channel, 16 fraction bits
    int32_t peak[2][16];         // largest magnitude in each of those blocks
    int32_t phase;               // slot of the newest block
    // The vector kernels' 16-bit copy of the history (the values' low 16 bits, whole while every
    // block in the window fits in 16 bits): row r holds for each output j the two values one pair of window
    // taps reads, V_r[j] and V_{r+1}[32 + j], as the low and the high half of one 32-bit value. The AVX2
    // kernel keeps every row twice, at r and r + 16, so that the eight rows a window reads, every other
    // one from the newest, lie at fixed distances without wrapping; the AVX-512 kernel uses rows 0..15.
    int32_t pairs[2][32][32];
    // The same pairs' upper parts, for louder windows: each value v split as h * 2^16 + l with l in
    // -32768..32767 (l is the 16-bit value in `pairs`), h = (v + 2^15) >> 16 here, so that the window's
    // exact sum is 2^16 times the sum over these plus the sum over `pairs`. Kept as `pairs` is.
    int32_t pairsHigh[2][32][32];
    // The AVX2 kernel works the upper parts out only for loud windows: bit r set when row r of
    // `pairsHigh` is that of the history as it stands.
    uint32_t highPairsReady[2];
    // Set by a mono frame: the second channel's history went without the frame's blocks, so its rows
    // of pairs no longer follow from it, and the vector kernels make them anew when it comes back.
    int32_t secondChannelLeft;
};

struct MpaInputState {
    const uint8_t* client;  // the client's current input
    int32_t clientLength;
    const uint8_t* buffer;  // where the read position lies: the client's input or the ring
    int32_t position;       // read position within buffer
    int32_t left;           // bytes from the read position to the end of buffer's data
    int32_t inRing;
    int32_t held;    // bytes the ring holds in front of the client's input
    int32_t copied;  // bytes of the client's input copied behind them
    uint8_t* ring;
    int32_t freeFormatRate;
    int32_t freeFormatLength;  // unpadded length of the last free-format frame found, 0 if none
    uint8_t* reservoir;
    int32_t reservoirFill;
    int32_t tagLeft;  // bytes of a tag still to pass over before the search goes on
    // The read position is where the previous frame (`previous`) ended: the stream is in step, and a
    // frame found there that matches it needs no following header to vouch for it.
    int32_t inStep;
    MpaFrameHeader previous;
};

}  // namespace codecpack::mpeg
