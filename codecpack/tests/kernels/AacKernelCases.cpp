// The AAC decoder in the harness: whole streams decoded at each level, the same PCM bit for bit, over
// streams that reach every window sequence, noise substitution, prediction and saturation, and the
// filter bank's kernels driven frame by frame. The SBR stage's kernels are in AacSbrKernelCases.cpp,
// the spectral tools' in AacToolKernelCases.cpp.
#include "AacKernelCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AacFilterBankFrames.h"
#include "AacKernels.h"
#include "AacStreams.h"
#include "AacTransform.h"
#include "DecoderSession.h"
#include "decoder_api.h"
#include "fixed_point.h"

extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

namespace codecpack_test {

using codecpack::VectorLevel;

KernelOutput decodeAacAt(const std::vector<uint8_t>& file, VectorLevel level) {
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

void addAacKernel(const char* kernel, std::function<std::vector<KernelCase>()> cases) {
    registerKernel({"Aac", kernel, [] { return codecpack::aac::aacBestVectorLevel(); }, std::move(cases)});
}

namespace {

using codecpack::aac::aacKernels;

// Long and short windows with transitions (clicks), noise bands (noise), full scale (loud), Main
// prediction, long-term prediction (the forward transform), six channels and mono; HE-AAC, whose
// core goes through the finer transform for the SBR stage.
const bool kAacRegistered = registerKernel(
    {"Aac", "WholeStreams", [] { return codecpack::aac::aacBestVectorLevel(); },
     [] {
         std::vector<KernelCase> cases;
         for (const char* name :
              {"exact_stereo_44k.aac", "exact_clicks_44k.aac", "exact_noise_16k.aac", "exact_loud_44k.aac",
               "exact_main_44k.aac", "exact_ltp_44k.aac", "exact_51_48k.aac", "exact_mono_22k.aac",
               "exact_tools_44k.aac", "he_stereo_24k.aac", "hev2_mono_24k.aac"}) {
             std::vector<uint8_t> file = aac_test::readFile(name);
             cases.push_back({name, [file](VectorLevel level) { return decodeAacAt(file, level); }});
         }
         return cases;
     }});

const bool kFilterBankKernels = [] {
    // The overlap-add of frames that are not only long, on random halves whose sums pass 32 bits
    // either way (the saturating cases), mixed with ordinary values and the limits themselves.
    addAacKernel("OverlapFrame", [] {
        std::vector<KernelCase> cases;
        std::mt19937 rng(33);
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<int32_t> frame(2048), overlap(1024);
            const int shift = trial % 4 == 0 ? 0 : static_cast<int>(rng() % 8);
            for (int32_t& v : frame) v = static_cast<int32_t>(rng()) >> shift;
            for (int32_t& v : overlap) v = static_cast<int32_t>(rng()) >> shift;
            for (int32_t n = 0; n < 1024; n += 97) {
                frame[n] = INT32_MAX;
                overlap[n] = n % 2 == 0 ? INT32_MAX : 1;
                frame[n + 1] = INT32_MIN;
                overlap[n + 1] = n % 2 == 0 ? INT32_MIN : -1;
            }
            cases.push_back({"trial " + std::to_string(trial), [frame, overlap](VectorLevel level) {
                                 std::vector<int32_t> o = overlap, time(1024);
                                 aacKernels(level).overlapFrame(frame.data(), o.data(), time.data());
                                 KernelOutput out;
                                 put(out, time);
                                 put(out, o);
                                 return out;
                             }});
        }
        return cases;
    });
    // The finer core of SBR streams on its own, long and short, against its plain form: coefficients
    // at every headroom (each guard the filter bank takes, and one more), spectra whose peak drives
    // the post-rotation's sums past its 2^30 saturation either way, INT32_MIN, and silence.
    addAacKernel("ImdctCoreFine", [] {
        std::vector<KernelCase> cases;
        std::mt19937 rng(36);
        for (const int32_t n : {2048, 256}) {
            static constexpr int32_t kMagnitudes[] = {
                0,        1, 1000, (1 << 26) - 1, (1 << 27) - 1, (1 << 28) - 1, (1 << 29) - 1, (1 << 30) - 1,
                INT32_MAX};
            for (const int32_t magnitude : kMagnitudes) {
                for (const bool peak : {false, true}) {
                    std::vector<int32_t> in(static_cast<size_t>(n / 2));
                    std::uniform_int_distribution<int64_t> value(-int64_t{magnitude}, magnitude);
                    const double n0 = (n / 2 + 1) / 2.0;
                    const int32_t at = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
                    for (int32_t k = 0; k < n / 2; ++k)
                        in[static_cast<size_t>(k)] =
                            peak ? (std::cos(2 * M_PI / n * (at + n0) * (k + 0.5)) < 0 ? -magnitude
                                                                                       : magnitude)
                                 : static_cast<int32_t>(value(rng));
                    if (!peak && magnitude == INT32_MAX) in[rng() % in.size()] = INT32_MIN;
                    uint32_t mags = 0;
                    for (const int32_t v : in)
                        mags |= v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
                    const int32_t headroom = mags == 0 ? 31 : __builtin_clz(mags) - 1;
                    const int32_t least = std::max(4 - headroom, 0);
                    for (const int32_t guard : {least, least + 1}) {
                        auto run = [in, n, guard](auto core) {
                            std::vector<int32_t> y(static_cast<size_t>(n / 2));
                            core(in.data(), y.data(), n, guard);
                            KernelOutput out;
                            put(out, y);
                            return out;
                        };
                        cases.push_back(aacTableCase("n " + std::to_string(n) + ", magnitude " +
                                                         std::to_string(magnitude) + (peak ? ", peak" : "") +
                                                         ", guard " + std::to_string(guard),
                                                     &codecpack::aac::AacKernels::imdctCoreFine,
                                                     codecpack::aac::imdctCoreFinePlain, run));
                    }
                }
            }
        }
        return cases;
    });
    // The fold of the transform's middle half, long and short, on random values and the limits of
    // what the transform gives (it saturates at 2^30).
    addAacKernel("Fold", [] {
        std::vector<KernelCase> cases;
        std::mt19937 rng(34);
        for (const int32_t n : {256, 2048}) {
            for (int trial = 0; trial < 8; ++trial) {
                std::vector<int32_t> values(static_cast<size_t>(n));
                for (int32_t& v : values) v = static_cast<int32_t>(rng()) >> (2 + trial % 4);
                values[static_cast<size_t>(n / 4)] = -0x3FFFFFFF;
                values[static_cast<size_t>(n / 2)] = 0x3FFFFFFF;
                cases.push_back({std::to_string(n) + " values, trial " + std::to_string(trial),
                                 [values, n](VectorLevel level) {
                                     std::vector<int32_t> v = values;
                                     aacKernels(level).fold(v.data(), n);
                                     KernelOutput out;
                                     put(out, v);
                                     return out;
                                 }});
            }
        }
        return cases;
    });
    // The ONLY_LONG frame in one pass against the transform's plain core and the plain overlap-add
    // written out here: the filter bank's own windows (the vector forms read them from tables laid
    // out for them) and other windows, random ones and the limits, at every guard, with PCM at
    // strides 1 and 2 (the other channel's samples kept) and without.
    addAacKernel("LongFrame", [] {
        using codecpack::aac::filterBankTables;
        std::vector<KernelCase> cases;
        std::mt19937 rng(37);
        struct Windows {
            const char* name;
            int32_t rise, fall;  // shapes of the filter bank's windows, or -1 for windows made here
        };
        static constexpr Windows kWindows[] = {
            {"sine", 0, 0}, {"sine to KBD", 0, 1}, {"KBD to sine", 1, 0}, {"KBD", 1, 1}, {"own", -1, -1}};
        static constexpr int32_t kMagnitudes[] = {0,        1000, (1 << 26) - 1, (1 << 28) - 1, (1 << 30) - 1,
                                                  INT32_MAX};
        int32_t trial = 0;
        for (const Windows& windows : kWindows) {
            for (const int32_t magnitude : kMagnitudes) {
                for (const int32_t stride : {0, 1, 2}) {
                    ++trial;
                    std::vector<int32_t> x(1024), overlap(1024), rise(1024), fall(1024);
                    std::uniform_int_distribution<int64_t> value(-int64_t{magnitude}, magnitude);
                    for (int32_t& v : x) v = static_cast<int32_t>(value(rng));
                    if (magnitude == INT32_MAX && trial % 2 == 0) x[rng() % 1024] = INT32_MIN;
                    // The overlap a frame leaves: windowed values, below 2^29 in magnitude.
                    for (int32_t& v : overlap) v = static_cast<int32_t>(rng()) >> 3;
                    const auto& t = filterBankTables();
                    for (int32_t n = 0; n < 1024; ++n) {
                        rise[n] =
                            windows.rise >= 0 ? t.window[0][windows.rise][n] : static_cast<int32_t>(rng());
                        fall[n] =
                            windows.fall >= 0 ? t.window[0][windows.fall][n] : static_cast<int32_t>(rng());
                    }
                    if (windows.rise < 0) {
                        rise[0] = INT32_MAX;
                        rise[1023] = INT32_MIN;
                        fall[0] = INT32_MIN;
                        fall[1023] = INT32_MAX;
                    }
                    uint32_t mags = 0;
                    for (const int32_t v : x) mags |= codecpack::magnitude(v);
                    const int32_t guard = std::max(0, 4 - (mags == 0 ? 31 : __builtin_clz(mags) - 1));
                    // The windows passed are the tables' own where the case names a shape, as the filter
                    // bank passes them.
                    const int32_t* risePtr = windows.rise >= 0 ? t.window[0][windows.rise] : nullptr;
                    const int32_t* fallPtr = windows.fall >= 0 ? t.window[0][windows.fall] : nullptr;
                    auto run = [=](bool plain, VectorLevel level) {
                        std::vector<int32_t> o = overlap, time(1024);
                        std::vector<int16_t> pcm(2048);
                        for (size_t n = 0; n < pcm.size(); ++n) pcm[n] = static_cast<int16_t>(n * 7919);
                        const int32_t* r = risePtr != nullptr ? risePtr : rise.data();
                        const int32_t* f = fallPtr != nullptr ? fallPtr : fall.data();
                        const auto kernel = plain ? nullptr : aacKernels(level).longFrame;
                        if (kernel != nullptr) {
                            kernel(x.data(), guard, r, f, o.data(), time.data(),
                                   stride > 0 ? pcm.data() : nullptr, stride);
                        } else {
                            std::vector<int32_t> y(1024);
                            codecpack::aac::imdctCorePlain(x.data(), y.data(), 2048, guard);
                            using codecpack::aac::windowed;
                            auto add = [](int32_t a, int32_t b) {
                                return static_cast<int32_t>(static_cast<uint32_t>(a) +
                                                            static_cast<uint32_t>(b));
                            };
                            for (int32_t n = 0; n < 512; ++n)
                                time[n] = add(o[n], windowed(-y[511 - n], r[n]));
                            for (int32_t n = 512; n < 1024; ++n)
                                time[n] = add(o[n], windowed(y[n - 512], r[n]));
                            for (int32_t n = 0; n < 512; ++n) o[n] = windowed(y[n + 512], f[1023 - n]);
                            for (int32_t n = 512; n < 1024; ++n) o[n] = windowed(y[1535 - n], f[1023 - n]);
                            if (stride > 0)
                                for (int32_t n = 0; n < 1024; ++n)
                                    pcm[n * stride] = codecpack::aac::timeToPcm(time[n]);
                        }
                        KernelOutput out;
                        put(out, time);
                        put(out, o);
                        put(out, pcm);
                        return out;
                    };
                    cases.push_back({std::string(windows.name) + ", magnitude " + std::to_string(magnitude) +
                                         ", stride " + std::to_string(stride),
                                     [run](VectorLevel level) { return run(false, level); },
                                     [run] { return run(true, VectorLevel::plain); }});
                }
            }
        }
        return cases;
    });
    // The filter bank driven directly, frame after frame, in every layout: the PCM block, the time
    // values and the overlaps after each frame.
    addAacKernel("FilterBank", [] {
        std::vector<KernelCase> cases;
        for (const aac_test::FilterBankLayout& layout : aac_test::kFilterBankLayouts)
            cases.push_back({layout.name, [layout](VectorLevel level) {
                                 EXPECT_EQ(codecpack::aac::aacSetVectorLevel(level), level);
                                 const aac_test::FilterBankOutput o = aac_test::runFilterBankFrames(layout);
                                 codecpack::aac::aacSetVectorLevel(VectorLevel::avx512);
                                 KernelOutput out;
                                 put(out, o.values);
                                 return out;
                             }});
        return cases;
    });
    return true;
}();

}  // namespace
}  // namespace codecpack_test
