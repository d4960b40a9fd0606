// Precision against libavcodec's float AAC decoder outside the bands where the two decoders may
// differ by design: noise-substituted bands (different generators) and intensity bands under
// ms_mask_present 2 (the sign rule). The lapped transform is orthogonal, so each frame's forward
// MDCT of the difference signal, with the frame's own window sequence and shapes, splits the
// time-domain error over the frame's spectral lines; summed over the lines outside those bands it
// gives the PSNR the output has there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacStreams.h"
#include "AacTables.h"
#include "DecoderSession.h"
#include "Fft.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "ReferenceDecoder.h"
#include "decoder_api.h"

extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

using codecpack_test::DecoderSession;
using namespace codecpack::aac;

namespace {

using aac_test::fft;

constexpr int32_t kRoomyOutput = 8 * 2 * 2048 * 2;

// What the decoder said about one channel of one access unit.
struct ChannelFrame {
    bool seen = false;
    uint8_t sequence = 0;
    uint8_t shape = 0;
    uint8_t previousShape = 0;
    int noiseLines = 0;      // lines of bands coded as noise (or mixed with a noise band)
    int intensityLines = 0;  // lines of intensity bands under ms_mask_present 2
    int tnsLines = 0;        // further lines a TNS filter carries those differences into
    int predictedBands = 0;  // bands with Main prediction applied
    std::vector<uint8_t> excluded = std::vector<uint8_t>(1024, 0);
};

struct Recording {
    int channels = 0;                              // output channels (mode 0)
    std::vector<std::vector<ChannelFrame>> units;  // per access unit, per output position
};

int outputPosition(const AacDecoder* d, int32_t j) {
    const int32_t index = std::clamp(d->channels_so_far + j, 0, kMaxChannels - 1);
    return d->channel_count <= 2 ? index : d->slot_of_index[index];
}

// Lines after the first excluded line of each TNS filter range, in the filter's direction: the
// all-pole filter carries a difference there into every later line of its range.
void spreadThroughTns(const AacDecoder* d, const AacChannelInfo& ch, ChannelFrame& f) {
    if (!ch.tns.present) return;
    const AacIcsInfo& ics = ch.ics;
    const bool shortWindows = ics.window_sequence == kEightShort;
    const int32_t rate = aac_table_rate(d);
    const int32_t maxBands = shortWindows ? kTnsMaxBandsShort[rate] : kTnsMaxBandsLong[rate];
    const int32_t numBands = shortWindows ? kNumSwbShort[rate] : kNumSwbLong[rate];
    const uint16_t* edge = aac_band_edges(d, ics);
    for (int32_t w = 0; w < (shortWindows ? 8 : 1); ++w) {
        const AacTnsWindow& t = ch.tns.window[w];
        const int32_t base = shortWindows ? 128 * w : 0;
        int32_t top = numBands;
        for (int32_t k = 0; k < t.n_filt; ++k) {
            const int32_t bottom = std::max(top - t.length[k], 0);
            const int32_t start = edge[std::min({bottom, maxBands, static_cast<int32_t>(ics.max_sfb)})];
            const int32_t end = edge[std::min({top, maxBands, static_cast<int32_t>(ics.max_sfb)})];
            top = bottom;
            if (t.order[k] == 0 || start >= end) continue;
            bool tainted = false;
            for (int32_t m = 0; m < end - start; ++m) {
                const int32_t i = base + (t.direction[k] ? end - 1 - m : start + m);
                if (f.excluded[i]) {
                    tainted = true;
                } else if (tainted) {
                    f.excluded[i] = 1;
                    ++f.tnsLines;
                }
            }
        }
    }
}

void observe(const AacDecoder* d, int32_t channels, void* context) {
    auto* rec = static_cast<Recording*>(context);
    std::vector<ChannelFrame>& unit = rec->units.back();
    const bool pair = channels == 2 && d->common_window;
    for (int32_t j = 0; j < channels; ++j) {
        const int pos = outputPosition(d, j);
        if (pos >= static_cast<int>(unit.size())) unit.resize(pos + 1);
        ChannelFrame& f = unit[pos];
        const AacChannelInfo& ch = d->ch[j];
        const AacIcsInfo& ics = ch.ics;
        f.seen = true;
        f.sequence = ics.window_sequence;
        f.shape = ics.window_shape & 1;
        f.previousShape = d->prev_window_shape[d->state_index[j]] & 1;
        const bool shortWindows = ics.window_sequence == kEightShort;
        aac_for_each_band(
            d, ics, [&](int32_t g, int32_t, int32_t sfb, int32_t band, int32_t start, int32_t width) {
                const int32_t cb = ch.sect_cb[band];
                bool noise = cb == 13;
                bool intensity = false;
                if (pair) {
                    const int32_t other = d->ch[1 - j].sect_cb[band];
                    const bool isBand = j == 1 && (cb == 14 || cb == 15);
                    const bool ms =
                        d->ms_mask_present == 2 || (d->ms_mask_present == 1 && d->ms_used[g][sfb]);
                    // Channel 1's intensity band copies channel 0; M/S mixes the two.
                    if (other == 13 && (isBand || ms)) noise = true;
                    intensity = isBand && d->ms_mask_present == 2;
                }
                if (!noise && !intensity) return;
                for (int32_t i = start; i < start + width; ++i) f.excluded[i] = 1;
                (noise ? f.noiseLines : f.intensityLines) += width;
            });
        spreadThroughTns(d, ch, f);
        if (d->object_type == 1 && !shortWindows && ics.predictor_data_present) {
            const int32_t rate = aac_table_rate(d);
            for (int32_t sfb = 0; sfb < std::min<int32_t>(ics.max_sfb, kMaxPredSfb[rate]); ++sfb) {
                f.predictedBands += ics.prediction_used[sfb] != 0;
            }
        }
    }
}

struct Ours {
    std::vector<int16_t> pcm;
    int channels = 0;
    int rate = 0;
    Recording rec;
    int errors = 0;
};

void runDecoder(DecoderSession& s, const std::vector<uint8_t>& input, Ours& out) {
    ASSERT_EQ(s.setInput(input), DEC_OK);
    std::vector<uint8_t> room(kRoomyOutput);
    for (int guard = 0; guard < 1000000; ++guard) {
        out.rec.units.emplace_back(8);
        DecBuffer buf{};
        buf.data = room.data();
        buf.length = kRoomyOutput;
        AudioFormat fmt{};
        const int32_t rc = s.api().decode(s.handle(), &buf, &fmt);
        if (rc != DEC_OK) out.rec.units.pop_back();
        if (rc == ERR_NEED_INPUT) break;
        if (rc != DEC_OK) {
            ++out.errors;
            continue;
        }
        out.channels = fmt.channels;
        out.rate = fmt.sample_rate;
        const auto* p = reinterpret_cast<const int16_t*>(room.data());
        out.pcm.insert(out.pcm.end(), p, p + buf.length / 2);
    }
}

DecoderApi inProcessApi() {
    DecoderApi api{};
    rbGetAACDecAPI(&api);
    return api;
}

void attach(DecoderSession& s, Ours& out) {
    auto* d = static_cast<AacDecoder*>(s.handle());
    d->element_observer = observe;
    d->element_observer_context = &out.rec;
    int32_t mode = 0;
    EXPECT_EQ(s.setParam(PARAM_AAC_CHANNEL_MODE, &mode), DEC_OK);
}

// An ADTS (format 1) or LOAS (format 4) file in one piece, or (format 0) the access units of an MP4
// file with its AudioSpecificConfig.
Ours decodeBandsOurs(const std::string& path, const testsupport::MediaStream& stream, int32_t format) {
    Ours out;
    DecoderSession s(inProcessApi());
    attach(s, out);
    if (format != 0) {
        EXPECT_EQ(s.setParam(PARAM_AAC_STREAM_FORMAT, &format), DEC_OK);
        runDecoder(s, testsupport::readFileBytes(path), out);
    } else {
        AacHeadData h{stream.extradata.data(), static_cast<uint32_t>(stream.extradata.size())};
        EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, &h), DEC_OK);
        for (const auto& packet : stream.packets) runDecoder(s, packet, out);
    }
    out.rec.channels = out.channels;
    return out;
}

struct Reference {
    std::vector<float> pcm;
    int channels = 0;
};

Reference decodeBandsReference(const testsupport::MediaStream& stream) {
    Reference ref;
    const std::string decoder = stream.codec_name == "aac_latm" ? "aac_latm" : "aac";
    std::string error;
    EXPECT_TRUE(testsupport::ReferenceDecoder::decodeFloat(stream, decoder, ref.pcm, &error)) << error;
    ref.channels = stream.channels;
    return ref;
}

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Rising halves (n < N/2) of the sine and Kaiser-Bessel-derived windows, as the standard defines them.
struct Windows {
    std::vector<double> rise[2][2];  // [short][shape]
    Windows() {
        for (int s = 0; s < 2; ++s) {
            const int n = s ? 256 : 2048;
            const double alpha = s ? 6 : 4;
            std::vector<double> kernel(n / 2 + 1);
            double total = 0;
            for (int k = 0; k <= n / 2; ++k) {
                const double r = (k - n / 4.0) / (n / 4.0);
                kernel[k] = besselI0(M_PI * alpha * std::sqrt(std::max(0.0, 1 - r * r)));
                total += kernel[k];
            }
            double running = 0;
            for (int k = 0; k < n / 2; ++k) {
                rise[s][0].push_back(std::sin(M_PI * (k + 0.5) / n));
                running += kernel[k];
                rise[s][1].push_back(std::sqrt(running / total));
            }
        }
    }
};

const Windows& windows() {
    static const Windows w;
    return w;
}

// Orthonormal MDCT of n windowed values (n / 2 lines): sqrt(4/n) sum z[k] cos(2pi/n (k + n0)(m + 1/2)),
// computed as the real part of a rotated n-point FFT.
std::vector<double> mdct(const double* z, int n) {
    std::vector<std::complex<double>> x(n);
    for (int k = 0; k < n; ++k) x[k] = z[k] * std::polar(1.0, -M_PI * k / n);
    fft(x);
    const double n0 = (n / 2 + 1) / 2.0;
    std::vector<double> out(n / 2);
    for (int m = 0; m < n / 2; ++m) {
        out[m] = std::sqrt(4.0 / n) * (x[m] * std::polar(1.0, -2 * M_PI * n0 * (m + 0.5) / n)).real();
    }
    return out;
}

// The frame's 1024 lines from the 2048 values its block covers (eight 128-line windows for short
// sequences, in window order).
std::vector<double> analyse(const double* block, const ChannelFrame& f) {
    const Windows& w = windows();
    const std::vector<double>& longPrev = w.rise[0][f.previousShape];
    const std::vector<double>& longCur = w.rise[0][f.shape];
    const std::vector<double>& shortPrev = w.rise[1][f.previousShape];
    const std::vector<double>& shortCur = w.rise[1][f.shape];
    std::vector<double> z(2048, 0.0);
    if (f.sequence == kEightShort) {
        std::vector<double> lines;
        for (int win = 0; win < 8; ++win) {
            const double* part = block + 448 + 128 * win;
            const std::vector<double>& rising = win == 0 ? shortPrev : shortCur;
            for (int k = 0; k < 128; ++k) {
                z[k] = part[k] * rising[k];
                z[128 + k] = part[128 + k] * shortCur[127 - k];
            }
            const std::vector<double> c = mdct(z.data(), 256);
            lines.insert(lines.end(), c.begin(), c.end());
        }
        return lines;
    }
    for (int k = 0; k < 1024; ++k) {
        double rise = longPrev[k];
        double fall = longCur[1023 - k];
        if (f.sequence == kLongStop) rise = k < 448 ? 0 : k < 576 ? shortPrev[k - 448] : 1;
        if (f.sequence == kLongStart) fall = k < 448 ? 1 : k < 576 ? shortCur[127 - (k - 448)] : 0;
        z[k] = block[k] * rise;
        z[1024 + k] = block[1024 + k] * fall;
    }
    return mdct(z.data(), 2048);
}

struct LineDiff {
    double rms = 0;     // LSB, over compared lines
    double maxAbs = 0;  // largest line difference, LSB
    double psnr = 0;
    double fullPsnr = 0;  // over every line, excluded ones too
    size_t lines = 0;
    size_t excluded = 0;
    int frames = 0;   // blocks compared
    int clipped = 0;  // blocks left out for clipping
};

double psnrOf(double sumSquares, size_t count) {
    if (count == 0) return 0;
    const double rms = std::sqrt(sumSquares / static_cast<double>(count));
    return rms > 0 ? 20 * std::log10(32768.0 / rms) : 200;
}

// Our channel `ours` against reference channel `theirs`, whose sample t is our sample t + offset.
LineDiff compareLines(const Ours& a, int ours, const Reference& b, int theirs, long offset) {
    LineDiff r;
    const long frames = static_cast<long>(a.pcm.size() / a.channels);
    const long refFrames = static_cast<long>(b.pcm.size() / b.channels);
    double sum = 0, full = 0;
    size_t all = 0;
    std::vector<double> block(2048);
    for (size_t u = 0; u + 1 < a.rec.units.size(); ++u) {
        const long start = static_cast<long>(u) * 1024;
        if (start + 2048 > frames || start + offset < 0 || start + offset + 2048 > refFrames) continue;
        const ChannelFrame& f = a.rec.units[u][ours];
        if (!f.seen) continue;
        // Where either output reaches full scale, clipping turns a difference in the noise bands into
        // a difference on every line: such blocks are left out and counted.
        bool clipped = false;
        for (long k = 0; k < 2048; ++k) {
            const double raw = b.pcm[(start + offset + k) * b.channels + theirs] * 32768.0;
            const int16_t mine = a.pcm[(start + k) * a.channels + ours];
            clipped = clipped || std::fabs(raw) >= 32767.0 || mine >= 32767 || mine <= -32767;
            block[k] = mine - raw;
        }
        if (clipped) {
            ++r.clipped;
            continue;
        }
        const std::vector<double> lines = analyse(block.data(), f);
        for (int i = 0; i < 1024; ++i) {
            const double sq = lines[i] * lines[i];
            full += sq;
            ++all;
            if (f.excluded[i]) {
                ++r.excluded;
                continue;
            }
            sum += sq;
            r.maxAbs = std::max(r.maxAbs, std::fabs(lines[i]));
            ++r.lines;
        }
        ++r.frames;
    }
    r.rms = r.lines ? std::sqrt(sum / static_cast<double>(r.lines)) : 0;
    r.psnr = psnrOf(sum, r.lines);
    r.fullPsnr = psnrOf(full, all);
    return r;
}

// Time-domain PSNR of our channel against the reference channel at `offset`.
double timePsnr(const Ours& a, int ours, const Reference& b, int theirs, long offset, long from = 0,
                long to = -1) {
    const long frames = static_cast<long>(a.pcm.size() / a.channels);
    const long refFrames = static_cast<long>(b.pcm.size() / b.channels);
    if (to < 0) to = frames;
    double sum = 0;
    size_t count = 0;
    for (long k = std::max(from, -offset); k < std::min(to, refFrames - offset); ++k) {
        const double ref = std::clamp(b.pcm[(k + offset) * b.channels + theirs] * 32768.0, -32768.0, 32767.0);
        const double diff = a.pcm[k * a.channels + ours] - ref;
        sum += diff * diff;
        ++count;
    }
    return psnrOf(sum, count);
}

// The reference's leading trim (an MP4 edit list removes the encoder delay) found as the shift
// of the reference, within four frames, that best matches our first channel.
long findOffset(const Ours& a, const Reference& b) {
    long best = 0;
    double bestPsnr = -1;
    for (long shift = -4096; shift <= 4096; ++shift) {
        const long from = std::max(4096L, shift < 0 ? -shift : 0L);
        const double p = timePsnr(a, 0, b, 0, -shift, from, from + 4096);
        if (p > bestPsnr) {
            bestPsnr = p;
            best = -shift;
        }
    }
    return best;
}

struct LinesCase {
    const char* file;       // fixture name, or a path inside the media cache
    std::vector<int> map;   // our mode-0 channel -> reference channel
    bool cached = false;    // real file from the media cache (MP4, maybe trimmed)
    double minPsnr = 90.0;  // outside the noise and intensity bands
};

void PrintTo(const LinesCase& c, std::ostream* os) {
    std::string n = std::filesystem::path(c.file).filename().string();
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    *os << n;
}

class AacOutsideNoiseBands : public ::testing::TestWithParam<LinesCase> {};

TEST_P(AacOutsideNoiseBands, MatchesTheFloatDecoderLineByLine) {
    const LinesCase& c = GetParam();
    std::string path;
    if (c.cached) {
        const char* cache = std::getenv("CORVO_MEDIA_CACHE");
        if (cache != nullptr && *cache != '\0') path = (std::filesystem::path(cache) / c.file).string();
        if (path.empty() || !std::filesystem::exists(path)) {
            GTEST_SKIP() << c.file
                         << " not in the media cache (run scripts/fetch-media.sh, set CORVO_MEDIA_CACHE)";
        }
    } else {
        path = codecpack_test::fixturePath(c.file);
    }
    testsupport::MediaStream stream;
    ASSERT_TRUE(testsupport::MediaDemuxer::read(path, stream));
    const std::string name = c.file;
    const bool whole = name.ends_with(".aac") || name.ends_with(".latm");
    const Ours ours = decodeBandsOurs(path, stream,
                                      name.ends_with(".aac")    ? 1
                                      : name.ends_with(".latm") ? 4
                                                                : 0);
    const Reference ref = decodeBandsReference(stream);
    EXPECT_EQ(ours.errors, 0);
    ASSERT_EQ(ours.channels, ref.channels);
    ASSERT_EQ(ours.rec.units.size(), ours.pcm.size() / ours.channels / 1024);
    const long offset = whole ? 0 : findOffset(ours, ref);
    if (whole) {
        EXPECT_EQ(ours.pcm.size() / ours.channels, ref.pcm.size() / ref.channels);
    }

    for (int ch = 0; ch < ours.channels; ++ch) {
        const int theirs = c.map[ch];
        const LineDiff d = compareLines(ours, ch, ref, theirs, offset);
        const double time = timePsnr(ours, ch, ref, theirs, offset);
        int noise = 0, intensity = 0, tns = 0, shortFrames = 0;
        for (const auto& unit : ours.rec.units) {
            noise += unit[ch].noiseLines;
            intensity += unit[ch].intensityLines;
            tns += unit[ch].tnsLines;
            shortFrames += unit[ch].sequence == kEightShort;
        }
        std::printf(
            "%s channel %d: outside %zu of %zu lines (noise %d, intensity %d, TNS %d; %d frames, %d short, "
            "%d clipped "
            "left out; offset %ld): RMS %.3f LSB, max %.2f LSB, PSNR %.1f dB; all lines %.1f dB, time domain "
            "%.1f dB\n",
            c.file, ch, d.lines, d.lines + d.excluded, noise, intensity, tns, d.frames, shortFrames,
            d.clipped, offset, d.rms, d.maxAbs, d.psnr, d.fullPsnr, time);
        EXPECT_GT(d.frames, 5) << c.file;
        EXPECT_GE(d.psnr, c.minPsnr) << c.file << " channel " << ch;
        // Every line of every block compared, the transform-domain figure is the time-domain one
        // (orthogonality): this holds the analysis itself to account.
        if (d.excluded == 0 && d.clipped == 0) {
            EXPECT_NEAR(d.fullPsnr, time, 0.5) << c.file << " channel " << ch;
        }
    }
}

const std::vector<int> kStereo = {0, 1};
const std::vector<int> kMono = {0};
const std::vector<int> k51 = {0, 2, 1, 4, 5, 3};
const std::vector<int> k3 = {0, 1, 2};
const std::vector<int> k71 = {0, 2, 1, 6, 7, 4, 5, 3};

INSTANTIATE_TEST_SUITE_P(
    Streams, AacOutsideNoiseBands,
    ::testing::Values(
        // Without noise bands every line counts, and the figure equals the time-domain one.
        LinesCase{"exact_stereo_44k.aac", kStereo}, LinesCase{"exact_clicks_44k.aac", kStereo},
        // Intensity under ms_mask_present 2 on channel 1: 22.6 dB in the time domain.
        LinesCase{"exact_tools_44k.aac", kStereo},
        // ffmpeg's default LC coder: noise substitution (and intensity) on.
        LinesCase{"lc_stereo_44k.aac", kStereo}, LinesCase{"lc_stereo_44k_tools.aac", kStereo},
        LinesCase{"lc_mono_22k.aac", kMono}, LinesCase{"lc_51_48k.aac", k51}, LinesCase{"lc_71_48k.aac", k71},
        LinesCase{"lc_3ch_32k.aac", k3}, LinesCase{"lc_noise_16k.aac", kStereo},
        LinesCase{"lc_8k.aac", kMono}, LinesCase{"lc_96k.aac", kStereo},
        LinesCase{"ltp_stereo_44k.aac", kStereo}, LinesCase{"lc_stereo_44k.m4a", kStereo},
        LinesCase{"lc_mono_22k.m4a", kMono}, LinesCase{"lc_51_48k.m4a", k51}, LinesCase{"lc_71_48k.m4a", k71},
        LinesCase{"lc_3ch_32k.m4a", k3}, LinesCase{"lc_stereo_44k.latm", kStereo},
        LinesCase{"lc_51_48k.latm", k51},
        // Main prediction keeps its state in fixed point where the reference rounds a float state
        // to a short mantissa: strong predicted lines of the second channel differ by up to a few
        // thousandths of their value (60.5 dB measured; exact_main_44k, without noise bands, is
        // held to 60 dB in the time domain by the reference test).
        LinesCase{"main_stereo_44k.aac", kStereo, false, 55.0},
        LinesCase{"audiotools/test/m4a-faac.m4a", kStereo, true},
        LinesCase{"audiotools/test/m4a-nero.m4a", kStereo, true},
        LinesCase{"audiotools/test/m4a-itunes.m4a", kStereo, true}));

struct DriftCase {
    const char* fixture;
    int minPredictedBands;  // per channel over the stream: prediction is really in use
};

void PrintTo(const DriftCase& c, std::ostream* os) {
    std::string n = c.fixture;
    std::replace(n.begin(), n.end(), '.', '_');
    *os << n;
}

class AacMainPredictionDrift : public ::testing::TestWithParam<DriftCase> {};

// Main prediction runs on a fixed-point state where the reference runs the standard's float
// predictor. The two differ on predicted lines, but each predictor re-estimates from the decoded
// output, so the difference must stay bounded rather than build up: over 30 seconds or more, no
// 10-second segment falls more than kDriftDb below the first.
TEST_P(AacMainPredictionDrift, DifferenceDoesNotGrowOverTime) {
    constexpr double kDriftDb = 3.0;
    const DriftCase& c = GetParam();
    const std::string path = codecpack_test::fixturePath(c.fixture);
    testsupport::MediaStream stream;
    ASSERT_TRUE(testsupport::MediaDemuxer::read(path, stream));
    const Ours ours = decodeBandsOurs(path, stream, 1);
    const Reference ref = decodeBandsReference(stream);
    EXPECT_EQ(ours.errors, 0);
    ASSERT_EQ(ours.channels, 2);
    const long segment = 10 * 44100;
    const long frames = static_cast<long>(ours.pcm.size() / 2);
    ASSERT_GE(frames, 3 * segment);
    ASSERT_EQ(ours.pcm.size(), ref.pcm.size());
    int predicted = 0;
    for (const auto& unit : ours.rec.units) predicted += unit[0].predictedBands + unit[1].predictedBands;
    EXPECT_GE(predicted, c.minPredictedBands);
    for (int ch = 0; ch < 2; ++ch) {
        double first = 0;
        for (long k = 0; (k + 1) * segment <= frames; ++k) {
            const double psnr = timePsnr(ours, ch, ref, ch, 0, k * segment, (k + 1) * segment);
            std::printf("%s channel %d, %ld-%ld s: PSNR %.1f dB (%d predicted bands in the stream)\n",
                        c.fixture, ch, 10 * k, 10 * (k + 1), psnr, predicted);
            if (k == 0) first = psnr;
            EXPECT_GE(psnr, first - kDriftDb) << c.fixture << " channel " << ch << " segment " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, AacMainPredictionDrift,
                         ::testing::Values(
                             // Steady tones: a sine predicted in most bands, a square in short windows.
                             DriftCase{"exact_main_30s.aac", 10000},
                             // A 1.8-second mix of sweep, noise and square, twenty times over.
                             DriftCase{"exact_main_repeat_30s.aac", 500}));

}  // namespace
