// The AAC decoder in the harness: whole streams decoded at each level, the same PCM bit for bit, over
// streams that reach every window sequence, noise substitution, prediction and saturation.
#include <string>
#include <vector>

#include "AacKernels.h"
#include "AacStreams.h"
#include "DecoderSession.h"
#include "KernelHarness.h"
#include "decoder_api.h"

extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

namespace codecpack_test {
namespace {

using codecpack::VectorLevel;

// The ADTS stream decoded by a handle created at `level`; the level goes back to the best afterwards.
KernelOutput decodeAt(const std::vector<uint8_t>& file, VectorLevel level) {
    codecpack::aac::aacSetVectorLevel(level);
    DecoderApi api{};
    rbGetAACDecAPI(&api);
    KernelOutput pcm;
    {
        DecoderSession s(api);
        int32_t adts = 1;
        if (s.setParam(PARAM_AAC_STREAM_FORMAT, &adts) == DEC_OK) s.feed(file, 8 * 2 * 2048 * 2, pcm);
    }
    codecpack::aac::aacSetVectorLevel(VectorLevel::avx512);
    return pcm;
}

// Long and short windows with transitions (clicks), noise bands (noise), full scale (loud), Main
// prediction, long-term prediction (the forward transform), six channels and mono; HE-AAC, whose
// core goes through the finer transform for the SBR stage.
const bool kRegistered = registerKernel(
    {"Aac", "WholeStreams", [] { return codecpack::aac::aacBestVectorLevel(); },
     [] {
         std::vector<KernelCase> cases;
         for (const char* name :
              {"exact_stereo_44k.aac", "exact_clicks_44k.aac", "exact_noise_16k.aac", "exact_loud_44k.aac",
               "exact_main_44k.aac", "exact_ltp_44k.aac", "exact_51_48k.aac", "exact_mono_22k.aac",
               "exact_tools_44k.aac", "he_stereo_24k.aac", "hev2_mono_24k.aac"}) {
             std::vector<uint8_t> file = aac_test::readFile(name);
             cases.push_back({name, [file](VectorLevel level) { return decodeAt(file, level); }});
         }
         return cases;
     }});

}  // namespace
}  // namespace codecpack_test
