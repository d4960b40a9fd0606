// Hand-built channel-extension streams and their decoding through the core entry points, shared by
// the suites that play such streams whole: the Pro writer makes a stream of one coded channel laid
// out as stereo whose tile extension data carry the frame and tile headers and the parameters of
// every extension tile (stand-in quantiser codes); the table set chooses whether the decoder rebuilds
// the second channel (stand-ins) or passes the extension over (built-in tables).
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "WmaChexWriter.h"
#include "WmaExtTestRig.h"
#include "WmaProWriter.h"
#include "WmaTables.h"

namespace codecpack::wma::test {

// Stand-ins for every extension table the stream's mode asks for: the channel extension's quantiser
// codes (read), and frequency-extension and peak tables that these streams never read.
struct ExtStandIns {
    StandInChexCodes chex;
    StandInCode gainAbsolute{flatLengths(18)};
    StandInCode gainDifferential{flatLengths(64)};
    WmaFexCodeTables fex;
    int peaks = 0;
    WmaTableSet set = wma_builtin_tables();
    ExtStandIns();
};

const ExtStandIns& extStandIns();

// The band values every extension tile of a stream carries.
struct ChexStreamCase {
    const char* name;
    int32_t level;  // quantA index at resolution 2 (1 dB a step)
    int32_t ratio;  // quantB index (10 of 11: a correlation of 1.0)
    double gainFirst, gainOther;
};

inline void PrintTo(const ChexStreamCase& c, std::ostream* os) { *os << c.name; }

// A band level ratio a gives channel 0 2(a + 1)/(a + 1/a + 2) and channel 1 2(1/a + 1)/(a + 1/a + 2)
// of the coded signal when the correlation is 1.0.
inline double chexGainOf(double a, bool first) { return 2 * ((first ? a : 1 / a) + 1) / (a + 1 / a + 2); }

// Trims of the first and last frames: -1 keeps the writer's own choice, -2 writes none.
struct StreamTrims {
    int32_t start = -1;
    int32_t end = -1;
};

// Writes a 12-frame stream whose every frame carries the extension: the frame header in its first
// subframe, the tile header and the parameters in its last (where the frame is cut into tiles).
bool writeChexStream(const ChexStreamCase& c, uint32_t seed, ProStream& out, std::string& error,
                     StreamTrims trims = {});

// Interleaved 16-bit PCM.
struct Pcm {
    std::vector<int32_t> samples;
    int channels = 2;
    long frames() const { return static_cast<long>(samples.size()) / channels; }
    int32_t at(long j, int c) const { return samples[static_cast<size_t>(j * channels + c)]; }
};

// How decodeCore sets up its decoder.
struct CoreDecodeOptions {
    bool ownChannels = false;               // the stream's own channels instead of stereo
    std::function<void(CoreRig&)> prepare;  // runs on the built decoder before its first call
};

// Through the core entry points with the given table set (null: the built-in one); every decode result
// is kept. Fails when the decoder is not built or never asks for more input.
bool decodeCore(const ProStream& stream, const WmaTableSet* tables, Pcm& out, std::vector<int32_t>& results,
                std::string& error, const CoreDecodeOptions& options = {});

// The stream written again with every subframe's extension bits damaged: 0 to 3 flipped bits and, one
// time in four, a cut.
bool writeDamagedExtension(const ProStream& clean, std::mt19937& gen, ProStream& out, std::string& error);

// Through the exported table, packet by packet as a player hands them over: 16-bit PCM.
bool decodeAdapter(const std::vector<uint8_t>& asf, Pcm& out, std::string& error);

double rms(const Pcm& p, int c, long from, long to);

// The RMS difference between a channel and the base layer's channel 0 scaled by a gain, relative to
// the scaled base's RMS, over [from, to).
double relativeError(const Pcm& ours, int c, const Pcm& base, double gain, long from, long to);

}  // namespace codecpack::wma::test
