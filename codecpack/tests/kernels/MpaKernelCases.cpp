// The MPEG audio decoder in the harness: whole streams decoded at each level, the same PCM bit for
// bit, over streams that reach long, short and mixed blocks, mono and stereo, quiet and loud window
// sums, MPEG-2 and 2.5 granules, layer II, and saturation in the transforms.
#include <random>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "MpaFrameWriter.h"
#include "MpaKernels.h"
#include "MpaTestSupport.h"

extern "C" int32_t rbGetMP3DecAPI(DecoderApi* api);

namespace codecpack_test {
namespace {

using codecpack::VectorLevel;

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
         std::vector<uint8_t> saturating = saturatingStream();
         cases.push_back(
             {"saturating", [saturating](VectorLevel level) { return decodeMpaAt(saturating, level); }});
         return cases;
     }});

}  // namespace
}  // namespace codecpack_test
