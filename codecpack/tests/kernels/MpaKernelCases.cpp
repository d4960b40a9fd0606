// The MPEG audio decoder in the harness: whole streams decoded at each level, the same PCM bit for
// bit, over streams that reach long, short and mixed blocks, mono and stereo, quiet and loud window
// sums, MPEG-2 and 2.5 granules, layer II, a change from stereo to mono and back, and saturation in
// the transforms; and the long-block IMDCT
// on its own, over inputs from quiet to the full 32-bit range, sparse and dense, whole and partial
// groups of subbands; and the alias butterflies and the mid/side sums on their own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "MpaFrameWriter.h"
#include "MpaKernels.h"
#include "MpaTables.h"
#include "MpaTestSupport.h"

extern "C" int32_t rbGetMP3DecAPI(DecoderApi* api);

namespace codecpack_test {
namespace {

using codecpack::VectorLevel;
using Words = std::vector<int32_t>;

// Stereo layer III frames of dense +-1 lines at a gain that drives the requantised values, the
// IMDCT sums and the window sums to their limits; the block types change from frame to frame.
std::vector<uint8_t> saturatingStream() {
    std::mt19937 rng(21);
    std::vector<uint8_t> bytes;
    const int blockTypes[] = {0, 1, 3, 0};
    for (int i = 0; i < 16; ++i) {
        mpatest::Layer3Channel ch[2];
        for (mpatest::Layer3Channel& c : ch) {
            c.globalGain = 250;
            c.blockType = blockTypes[i % 4];
            c.lines.assign(576, 0);
            for (size_t k = 0; k < 240; ++k) c.lines[k] = static_cast<int8_t>(rng() % 2 ? 1 : -1);
        }
        const std::vector<uint8_t> frame = mpatest::writeLayer3Intensity(false, 0, 0, ch[0], ch[1], 0);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// The stream decoded by a handle created at `level`; the level goes back to the best afterwards.
KernelOutput decodeMpaAt(const std::vector<uint8_t>& bytes, VectorLevel level) {
    DecoderApi api{};
    rbGetMP3DecAPI(&api);
    codecpack::mpeg::mpaSetVectorLevel(level);
    const mpatest::Decoded decoded = mpatest::decodeStream(api, bytes);
    codecpack::mpeg::mpaSetVectorLevel(VectorLevel::avx512);
    KernelOutput out;
    if (decoded.frames == 0) return out;  // nothing decoded: the harness reports the case
    put(out, decoded.pcm);
    put(out, decoded.frames);
    return out;
}

const bool kMpaRegistered = registerKernel(
    {"Mpa", "WholeStreams", [] { return codecpack::cpuVectorLevel(); },
     [] {
         std::vector<KernelCase> cases;
         for (const char* name : {"l3_44_joint_128.mp3", "l3_48_stereo_320.mp3", "l3_44_attacks.mp3",
                                  "l3_12_attacks.mp3", "l3_44_square.mp3", "l3_44_mono_crc.mp3",
                                  "l3_44_noise_nores.mp3", "l3_8_mono.mp3", "l2_44_joint_crc.mp2"}) {
             std::vector<uint8_t> bytes = mpatest::readFile(mpatest::mediaPath(name));
             cases.push_back({name, [bytes](VectorLevel level) { return decodeMpaAt(bytes, level); }});
         }
         // A stereo stream, a few frames of a mono one and the stereo one again, back to back: the
         // second channel's history misses the mono frames' blocks, and the stereo frames behind them
         // must read it as it stands at every level. The mono parts end after frames whose blocks do
         // and do not bring the history's rows back into step (whole frames or cut ones).
         const std::vector<uint8_t> stereo = mpatest::readFile(mpatest::mediaPath("l3_44_joint_128.mp3"));
         const std::vector<uint8_t> mono = mpatest::readFile(mpatest::mediaPath("l3_44_mono_crc.mp3"));
         for (size_t monoBytes : {size_t{700}, size_t{1100}, size_t{1500}, size_t{1900}}) {
             std::vector<uint8_t> switching = stereo;
             switching.insert(switching.end(), mono.begin(),
                              mono.begin() + static_cast<std::ptrdiff_t>(std::min(monoBytes, mono.size())));
             switching.insert(switching.end(), stereo.begin(), stereo.end());
             cases.push_back({"stereo, " + std::to_string(monoBytes) + " bytes of mono, stereo",
                              [switching](VectorLevel level) { return decodeMpaAt(switching, level); }});
         }
         std::vector<uint8_t> saturating = saturatingStream();
         cases.push_back(
             {"saturating", [saturating](VectorLevel level) { return decodeMpaAt(saturating, level); }});
         return cases;
     }});

// A granule's 576 inputs for the long-block IMDCT: `kind` 0 random words within +-amplitude, 1 the
// same with most values zero (whole subbands, single values and one value of a pair), 2 words at the
// edges of the range and around +-2^30 and +-2^27, where a fast form may hand over to another.
Words imdctInputs(int kind, int64_t amplitude, unsigned seed) {
    Words xr = randomWords(576, amplitude, seed);
    std::mt19937 rng(seed);
    if (kind == 1) {
        for (size_t i = 0; i < xr.size(); ++i)
            if (rng() % 4 != 0 || (i / 18) % 3 == 2) xr[i] = 0;
    } else if (kind == 2) {
        const int32_t edges[] = {INT32_MAX,
                                 INT32_MIN,
                                 1 << 30,
                                 -(1 << 30),
                                 (1 << 30) - 1,
                                 -(1 << 30) - 1,
                                 (1 << 30) + 1,
                                 1 << 27,
                                 -(1 << 27),
                                 (1 << 27) - 1,
                                 -(1 << 27) - 1,
                                 0,
                                 1,
                                 -1};
        for (int32_t& v : xr)
            if (rng() % 3 == 0) v = edges[rng() % std::size(edges)];
    }
    return xr;
}

const bool kMpaImdctRegistered = registerKernel(
    {"Mpa", "ImdctLong", [] { return codecpack::cpuVectorLevel(); },
     [] {
         std::vector<KernelCase> cases;
         // Whole granules, the two long subbands of a mixed block, one subband, and groups that start
         // on an odd subband or end short of a whole register.
         const int32_t ranges[][2] = {{0, 32}, {0, 2}, {0, 1}, {1, 5}, {3, 29}, {29, 3}, {8, 9}};
         // Around 2^30 and 2^27 vector forms may change method: exact sums of products per input, per
         // pair of inputs, and without the saturation that bounded inputs cannot reach.
         const int64_t amplitudes[] = {int64_t{1} << 31,
                                       (int64_t{1} << 30) + 1,
                                       int64_t{1} << 30,
                                       (int64_t{1} << 27) + 1,
                                       int64_t{1} << 27,
                                       int64_t{1} << 25,
                                       1 << 8};
         unsigned seed = 1;
         for (int kind = 0; kind < 3; ++kind)
             for (int64_t amplitude : amplitudes)
                 for (const auto& range : ranges)
                     for (int window = 0; window < 3; ++window) {
                         const Words xr = imdctInputs(kind, amplitude, seed);
                         const Words history = randomWords(18 * 32, int64_t{1} << 28, seed + 1000);
                         seed += 1;
                         const int32_t first = range[0], count = range[1];
                         cases.push_back(
                             {"kind " + std::to_string(kind) + ", amplitude " + std::to_string(amplitude) +
                                  ", subbands " + std::to_string(first) + " + " + std::to_string(count) +
                                  ", window " + std::to_string(window),
                              [xr, history, first, count, window](VectorLevel level) {
                                  Words h = history;
                                  Words out(18 * 32, 0x5A5A5A5A);  // untouched words must stay as they are
                                  codecpack::mpeg::mpaKernels(level).imdctLong(
                                      xr.data(), &codecpack::mpeg::kImdctWindowLong[36 * window], h.data(),
                                      out.data(), first, count);
                                  KernelOutput o = wordsOut(h);
                                  put(o, out);
                                  return o;
                              }});
                     }
         return cases;
     }});

// The alias butterflies over every count of boundaries, on values that reach the saturation, that lie
// just within and just beyond the +-2^30 a vector form may leave it out below, and usual ones.
const bool kMpaAliasRegistered = registerKernel(
    {"Mpa", "AliasReduce", [] { return codecpack::cpuVectorLevel(); },
     [] {
         std::vector<KernelCase> cases;
         const int64_t amplitudes[] = {int64_t{1} << 31, (int64_t{1} << 30) + 1, int64_t{1} << 30,
                                       int64_t{1} << 25};
         unsigned seed = 500;
         for (int kind : {0, 2})
             for (int64_t amplitude : amplitudes)
                 for (int32_t boundaries : {1, 2, 7, 31}) {
                     const Words xr = imdctInputs(kind, amplitude, seed++);
                     cases.push_back(
                         {"kind " + std::to_string(kind) + ", amplitude " + std::to_string(amplitude) +
                              ", boundaries " + std::to_string(boundaries),
                          [xr, boundaries](VectorLevel level) {
                              Words x = xr;
                              codecpack::mpeg::mpaKernels(level).aliasReduce(x.data(), boundaries);
                              return wordsOut(x);
                          }});
                 }
         return cases;
     }});

// Mid/side over a granule's two channels: values all within the range the kernel takes (up to its
// edges, -2^29 and 2^29 - 1), and with one value just or far beyond it, in either channel, among the
// first eight values (the whole-register part of longer counts) or as the last one (the tail of counts
// that are not a multiple of eight), which must leave both channels as they were.
const bool kMpaMidSideRegistered = registerKernel(
    {"Mpa", "MidSide", [] { return codecpack::cpuVectorLevel(); },
     [] {
         std::vector<KernelCase> cases;
         const int32_t beyond[] = {1 << 29, -(1 << 29) - 1, INT32_MAX, INT32_MIN};
         unsigned seed = 900;
         auto add = [&](const std::string& name, const Words& l, const Words& r, int32_t count) {
             cases.push_back({name, [l, r, count](VectorLevel level) {
                                  Words a = l, b = r;
                                  const bool done = codecpack::mpeg::mpaKernels(level).midSideSmall(
                                      a.data(), b.data(), count);
                                  KernelOutput o = wordsOut(a);
                                  put(o, b);
                                  put(o, done);
                                  return o;
                              }});
         };
         for (int32_t count : {0, 1, 7, 8, 9, 23, 418, 576}) {
             const std::string size = "count " + std::to_string(count);
             add(size + ", usual values", randomWords(576, int64_t{1} << 24, seed),
                 randomWords(576, int64_t{1} << 24, seed + 1), count);
             Words l = randomWords(576, int64_t{1} << 29, seed + 2),
                   r = randomWords(576, int64_t{1} << 29, seed + 3);
             seed += 4;
             if (count > 0) {
                 l[0] = -(1 << 29);
                 r[count - 1] = (1 << 29) - 1;
             }
             add(size + ", up to the edges", l, r, count);
             if (count == 0) continue;
             for (int32_t value : beyond)
                 for (int channel = 0; channel < 2; ++channel)
                     for (int32_t at : {std::min(count - 1, 5), count - 1}) {
                         Words l2 = l, r2 = r;
                         (channel ? r2 : l2)[at] = value;
                         add(size + ", " + std::to_string(value) + " at " + std::to_string(at) +
                                 " of channel " + std::to_string(channel),
                             l2, r2, count);
                     }
         }
         return cases;
     }});

}  // namespace
}  // namespace codecpack_test
