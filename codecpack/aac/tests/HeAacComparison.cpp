// HE-AAC comparison helpers: both decoders' output in one form, alignment, low-band PSNR and
// energy per QMF band.
#include "HeAacComparison.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>

#include "AacDecoder.h"
#include "AacSbr.h"
#include "Fft.h"
#include "MediaDemuxer.h"
#include "ReferenceDecoder.h"
#include "decoder_api.h"

namespace aac_test {
namespace {

// Bytes offered to each decode call: 65536, or 32768 samples of 16 bits.
constexpr int32_t kRoom = 8 * 2 * 2048 * 2;

// One decoder handle of the in-process copy, driven as a client drives the library.
class InProcess {
public:
    // The function table has to be filled before create can be called through it.
    InProcess() {
        rbGetAACDecAPI(&api_);
        api_.create(&handle_);
        room_.resize(kRoom);
    }
    ~InProcess() { api_.destroy(handle_); }
    // The destructor destroys handle_, so a copy would destroy the same handle a second time.
    InProcess(const InProcess&) = delete;
    InProcess& operator=(const InProcess&) = delete;

    int32_t setParam(int32_t id, const void* v) { return api_.set_param(handle_, id, v); }

    // set_input, then decode until the decoder asks for input (bounded).
    void feed(const Bytes& input, HeDecoded& out) {
        DecBuffer in{};
        in.data = const_cast<uint8_t*>(input.data());
        in.length = static_cast<int32_t>(input.size());
        // A refused input is recorded as ERR_INVALID_ARG whatever code came back, and nothing is
        // decoded for it.
        if (api_.set_input(handle_, &in) != DEC_OK) {
            out.errors.push_back(ERR_INVALID_ARG);
            return;
        }
        for (int guard = 0; guard < 1000000; ++guard) {
            DecBuffer buf{};
            buf.data = room_.data();
            buf.length = kRoom;
            AudioFormat fmt{};
            const int32_t rc = api_.decode(handle_, &buf, &fmt);
            // Both answers end this feed without counting as errors; the handle keeps its state
            // for the next piece.
            if (rc == ERR_NEED_INPUT || rc == ERR_NO_FRAMES) break;
            if (rc != DEC_OK) {
                out.errors.push_back(rc);
                // Caps the list when a stream yields nothing but errors: the loop stops at the
                // 10001st.
                if (out.errors.size() > 10000) break;
                continue;
            }
            // Skips a unit without a channel count, which would otherwise divide by zero below.
            if (fmt.channels <= 0) continue;
            out.channels = fmt.channels;
            out.rate = fmt.sample_rate;
            out.bits = fmt.bits_per_sample;
            const auto* p = reinterpret_cast<const int16_t*>(room_.data());
            const int32_t samples = buf.length / 2;
            // Frames per channel: 8192 bytes are 4096 samples, which in stereo make 2048 frames.
            out.unitSamples.push_back(samples / fmt.channels);
            for (int32_t i = 0; i < samples; ++i) out.pcm.push_back(p[i]);
        }
    }

    // Looks straight into the decoder behind the handle, which works because the decoder is linked
    // into this process. Call it after the last feed and while the handle lives; the band edges
    // are copied, so `out` may outlast the decoder. Without SBR state the fields stay as they
    // were.
    void readSbrState(HeDecoded& out) const {
        const auto* d = static_cast<const codecpack::aac::AacDecoder*>(handle_);
        if (d->sbr == nullptr) return;
        out.sbrHeaders = d->sbr->header[0].count;
        if (d->sbr->header[0].count > 0 && d->sbr->tables[0] != nullptr) {
            const codecpack::aac::SbrFreqTables& t = *d->sbr->tables[0];
            out.kx = t.kx;
            // n bands have n + 1 edges, hence the extra element here and for the low table.
            out.fHigh.assign(t.f_high, t.f_high + t.n_high + 1);
            out.fLow.assign(t.f_low, t.f_low + t.n_low + 1);
        }
    }

private:
    DecoderApi api_{};
    DecoderHandle handle_ = nullptr;
    std::vector<uint8_t> room_;
};

// The odd length gives the filter a middle tap, 255, so its delay is a whole number of samples and
// lowPass can remove it exactly.
constexpr int kTaps = 511;
constexpr double kKaiserBeta = 12.0;  // about -120 dB stop band

}  // namespace

// Picks one channel out of the interleaved samples; a channel number out of range gives an empty
// vector.
std::vector<double> HeDecoded::channel(int c) const {
    std::vector<double> out;
    if (c < 0 || c >= channels) return out;
    out.reserve(frames());
    for (size_t n = 0; n < frames(); ++n)
        out.push_back(pcm[n * static_cast<size_t>(channels) + static_cast<size_t>(c)]);
    return out;
}

// With maxPiece 0 the stream goes in as one input; otherwise it is cut into pieces of 1 to
// maxPiece bytes that ignore frame borders, each drained before the next goes in.
HeDecoded decodeOursAdts(const Bytes& stream, size_t maxPiece) {
    HeDecoded out;
    InProcess d;
    int32_t adts = 1, mode = 0;
    d.setParam(PARAM_AAC_STREAM_FORMAT, &adts);
    d.setParam(PARAM_AAC_CHANNEL_MODE, &mode);
    if (maxPiece == 0) {
        d.feed(stream, out);
    } else {
        // The fixed seed makes the cuts the same on every run, so a failure can be repeated.
        uint32_t state = 12345;
        for (size_t pos = 0; pos < stream.size();) {
            state = state * 1103515245u + 12345u;
            // The shift drops the generator's low bits, which repeat after short periods; the
            // minimum trims the last piece to what is left.
            const size_t n = std::min<size_t>(1 + (state >> 8) % maxPiece, stream.size() - pos);
            d.feed(
                Bytes(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + n)),
                out);
            pos += n;
        }
    }
    d.readSbrState(out);
    return out;
}

// Like decodeOursAdts with one input, but with SBR or PS switched off before any data goes in. A
// refused switch is recorded in errors and decoding goes on, so callers must look at errors before
// trusting the comparison.
HeDecoded decodeOursAdtsWithout(const Bytes& stream, bool disableSbr, bool disablePs) {
    HeDecoded out;
    InProcess d;
    int32_t adts = 1, mode = 0, sbrOff = disableSbr ? 1 : 0, psOff = disablePs ? 1 : 0;
    d.setParam(PARAM_AAC_STREAM_FORMAT, &adts);
    d.setParam(PARAM_AAC_CHANNEL_MODE, &mode);
    if (d.setParam(PARAM_AAC_DISABLE_SBR, &sbrOff) != DEC_OK ||
        d.setParam(PARAM_AAC_DISABLE_PS, &psOff) != DEC_OK)
        out.errors.push_back(ERR_INVALID_ARG);
    d.feed(stream, out);
    d.readSbrState(out);
    return out;
}

// Decodes raw access units: the configuration goes in first as head data, since there are no ADTS
// headers to carry it, then each unit is one input. A refused configuration returns before any
// unit is fed.
HeDecoded decodeOursUnits(const Bytes& audioSpecificConfig, const std::vector<Bytes>& units) {
    HeDecoded out;
    InProcess d;
    AacHeadData head{audioSpecificConfig.data(), static_cast<uint32_t>(audioSpecificConfig.size())};
    if (d.setParam(PARAM_HEAD_DATA, &head) != DEC_OK) {
        out.errors.push_back(ERR_INVALID_ARG);
        return out;
    }
    int32_t mode = 0;
    d.setParam(PARAM_AAC_CHANNEL_MODE, &mode);
    for (const Bytes& u : units) d.feed(u, out);
    d.readSbrState(out);
    return out;
}

// Decodes the file through the demuxer and the reference decoder. A failure of either leaves -1 in
// errors, and only pcm, channels and rate are filled.
HeDecoded decodeReference(const std::string& path) {
    HeDecoded out;
    testsupport::MediaStream stream;
    if (!testsupport::MediaDemuxer::read(path, stream)) {
        out.errors.push_back(-1);
        return out;
    }
    std::vector<float> ref;
    if (!testsupport::ReferenceDecoder::decodeFloat(stream, "aac", ref)) out.errors.push_back(-1);
    out.channels = stream.channels;
    out.rate = stream.sample_rate;
    out.pcm.resize(ref.size());
    // Brings floats of full scale 1.0 to the 16-bit scale of our own output, so 0.5 becomes 16384;
    // values are neither rounded nor clipped.
    for (size_t i = 0; i < out.pcm.size(); ++i) out.pcm[i] = static_cast<double>(ref[i]) * 32768.0;
    return out;
}

// Runs the faad program with its output on a pipe, collects all of it, then walks the WAV chunks
// to the samples. Any failure, including a missing program, returns with -1 in errors.
HeDecoded decodeFaad(const std::string& path) {
    HeDecoded out;
    // 32-bit float WAV on standard output, no shell between us and the file name.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        out.errors.push_back(-1);
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"faad", "-q", "-w", "-b", "4", path};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "faad", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would never report the end of
    // the data.
    close(pipeEnds[1]);
    Bytes wav;
    uint8_t chunk[65536];
    // Nothing is read when the spawn failed; a read interrupted by a signal is tried again.
    for (ssize_t n; spawned == 0 && (n = read(pipeEnds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        wav.insert(wav.end(), chunk, chunk + n);
    }
    close(pipeEnds[0]);
    int status = -1;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
    if (spawned == 0) waitpid(pid, &status, 0);
    // 44 bytes is the smallest header: 12 for RIFF, 24 for a 16-byte format chunk and 8 for the
    // data chunk's head.
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || wav.size() < 44) {
        out.errors.push_back(-1);
        return out;
    }
    // The chunks before the samples; on a pipe the data chunk's size is not known, so the samples
    // run to the end.
    auto le16 = [&](size_t at) { return static_cast<uint32_t>(wav[at] | wav[at + 1] << 8); };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    // The first chunk follows the 12 bytes of RIFF tag, size and WAVE tag.
    size_t at = 12;
    int format = 0, bits = 0;
    while (at + 8 <= wav.size()) {
        const uint32_t size = le32(at + 4);
        if (std::memcmp(&wav[at], "fmt ", 4) == 0 && at + 24 <= wav.size()) {
            format = static_cast<int>(le16(at + 8));
            out.channels = static_cast<int>(le16(at + 10));
            out.rate = static_cast<int>(le32(at + 12));
            bits = static_cast<int>(le16(at + 22));
        }
        if (std::memcmp(&wav[at], "data", 4) == 0) {
            at += 8;
            break;
        }
        // Steps over the chunk's head and body: a 16-byte format chunk at 12 leads to 36.
        at += 8 + size;
    }
    // Format 3 is IEEE float in WAV. The position can lie past the end when a chunk claims more
    // bytes than arrived.
    if (format != 3 || bits != 32 || out.channels <= 0 || at > wav.size()) {
        out.errors.push_back(-1);
        return out;
    }
    // A tail of fewer than 4 bytes is dropped; memcpy avoids reading a float through a byte
    // pointer.
    for (; at + 4 <= wav.size(); at += 4) {
        float v;
        std::memcpy(&v, &wav[at], 4);
        out.pcm.push_back(static_cast<double>(v) * 32768.0);
    }
    return out;
}

// Returns the lag at which b[n + lag] best matches a[n], so a positive result means b runs late: a
// click at 5000 in a and at 5010 in b gives 10. The compare functions take the lag with this sign.
int alignmentLag(const std::vector<double>& a, const std::vector<double>& b, int maxLag) {
    // The loudest 16384-sample stretch of a (after the first frames) carries the most evidence.
    const long total = static_cast<long>(std::min(a.size(), b.size()));
    long start = std::min<long>(2048, total / 4);
    long window = std::min<long>(16384, total - start - maxLag);
    // Below any energy, so even a silent stretch is accepted as the first candidate.
    double loudest = -1;
    for (long s = start; s + window + maxLag <= total; s += window) {
        double e = 0;
        for (long n = s; n < s + window; ++n) e += a[static_cast<size_t>(n)] * a[static_cast<size_t>(n)];
        if (e > loudest) {
            loudest = e;
            start = s;
        }
    }
    int best = 0;
    double bestScore = -1;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double s = 0, eb = 0;
        for (long n = start; n < start + window; ++n) {
            const long m = n + lag;
            if (m < 0 || m >= static_cast<long>(b.size())) continue;
            s += a[static_cast<size_t>(n)] * b[static_cast<size_t>(m)];
            eb += b[static_cast<size_t>(m)] * b[static_cast<size_t>(m)];
        }
        // Dividing by b's level keeps a loud passage of b from winning on loudness alone. The
        // energy of a is the same for every lag and can be left out.
        const double score = eb > 0 ? s / std::sqrt(eb) : 0;
        // The strict comparison keeps the smallest lag among equal scores.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Modified Bessel function of order zero by its power series, each term made from the one before.
// For x = 2 the terms are 1, 1, 0.25, 0.028 and so on, about 2.28 in all; for the 12 used here the
// terms have died out long before the 50th.
static double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Returns as many samples as it gets, with no delay, so filtered signals can still be compared
// index by index.
std::vector<double> lowPass(const std::vector<double>& x, double cutoffHz, int rate) {
    // Kaiser-windowed sinc; the stop band must hold back a high band that may be 100 dB louder
    // than the low band's differences.
    std::vector<double> h(kTaps);
    // The cutoff in cycles per sample, which is what the sinc below expects.
    const double fc = cutoffHz / rate;
    const int mid = kTaps / 2;
    double sum = 0;
    for (int i = 0; i < kTaps; ++i) {
        const int k = i - mid;
        // At the middle tap the quotient would be 0/0; its limit is 2 fc.
        const double sinc = k == 0 ? 2 * fc : std::sin(2 * M_PI * fc * k) / (M_PI * k);
        const double r = static_cast<double>(k) / mid;
        // The clamp keeps rounding at the outermost taps from putting a negative number under the
        // root.
        const double w = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(kKaiserBeta);
        h[static_cast<size_t>(i)] = sinc * w;
        sum += h[static_cast<size_t>(i)];
    }
    // Scales the taps to a sum of 1, so a constant signal passes at its own level.
    for (double& v : h) v /= sum;
    // Overlap-add with 8192-point FFTs.
    constexpr size_t kFft = 8192;
    // 7682 new samples per block: with the 510 the filter adds they just fill 8192, so the
    // circular convolution does not wrap around.
    const size_t step = kFft - kTaps + 1;
    std::vector<std::complex<double>> H(kFft), buf(kFft);
    for (size_t i = 0; i < h.size(); ++i) H[i] = h[i];
    fft(H);
    std::vector<double> y(x.size() + kTaps, 0.0);
    for (size_t start = 0; start < x.size(); start += step) {
        std::fill(buf.begin(), buf.end(), std::complex<double>());
        for (size_t i = 0; i < step && start + i < x.size(); ++i) buf[i] = x[start + i];
        fft(buf);
        // Inverse through the forward transform of the conjugate.
        for (size_t i = 0; i < kFft; ++i) buf[i] = std::conj(buf[i] * H[i]);
        // The result is real, so the final conjugation can be skipped and only the division by
        // kFft remains.
        fft(buf);
        // Each block's last 510 samples overlap the next block's first ones, hence the addition.
        for (size_t i = 0; i < kFft && start + i < y.size(); ++i) y[start + i] += buf[i].real() / kFft;
    }
    // Centre the filter's delay.
    return std::vector<double>(y.begin() + mid, y.begin() + mid + static_cast<long>(x.size()));
}

// Subtracts b, shifted by lag, from a, low-passes the difference and b itself, and takes the RMS
// of both away from the ends. Filtering the difference keeps anything above the SBR crossover out
// of the result.
LowBandDiff compareLowBand(const std::vector<double>& a, const std::vector<double>& b, int rate, int kx,
                           int lag) {
    LowBandDiff d;
    // At kx = 1 the cutoff computed below would be negative; compared stays untouched in this
    // early return.
    if (rate <= 0 || kx <= 1) return d;
    // Stop band (half the transition above the cutoff; Kaiser beta 12 over 511 taps: 7.8 rate/511)
    // below QMF band kx's lower skirt at (kx - 0.5) rate/128.
    const double transition = 7.8 * rate / kTaps;
    // At 48000 Hz and kx = 32: 31.5 * 375 = 11812.5 Hz, less half of 732.7, gives about 11446 Hz.
    d.cutoff_hz = (kx - 0.5) * rate / 128.0 - transition / 2;
    const long na = static_cast<long>(a.size());
    std::vector<double> diff(a.size(), 0.0), ref(a.size(), 0.0);
    for (long n = 0; n < na; ++n) {
        const long m = n + lag;
        // Samples of a without a partner in b stay zero in both signals, so they do not count as
        // differences.
        if (m < 0 || m >= static_cast<long>(b.size())) continue;
        diff[static_cast<size_t>(n)] = a[static_cast<size_t>(n)] - b[static_cast<size_t>(m)];
        ref[static_cast<size_t>(n)] = b[static_cast<size_t>(m)];
    }
    const std::vector<double> ld = lowPass(diff, d.cutoff_hz, rate), lr = lowPass(ref, d.cutoff_hz, rate);
    // Leaves out 2048 samples at each end of the overlap, well beyond the 255 the filter reaches
    // to either side.
    const long from = 2048, to = std::min<long>(na, static_cast<long>(b.size()) - lag) - 2048;
    double ed = 0, er = 0;
    for (long n = from; n < to; ++n) {
        ed += ld[static_cast<size_t>(n)] * ld[static_cast<size_t>(n)];
        er += lr[static_cast<size_t>(n)] * lr[static_cast<size_t>(n)];
        ++d.compared;
    }
    // Too short an overlap compares nothing; callers can tell by the count.
    if (d.compared == 0) return d;
    d.rms = std::sqrt(ed / static_cast<double>(d.compared));
    d.signal_rms = std::sqrt(er / static_cast<double>(d.compared));
    // Relative to 16-bit full scale: an RMS of 1 gives 90.3 dB. Identical signals would divide by
    // zero and get 200 instead.
    d.psnr_db = d.rms > 0 ? 20 * std::log10(32768.0 / d.rms) : 200;
    return d;
}

// Adds up power spectra of back-to-back 2048-sample Hann windows, starting at offset. Band k takes
// bins 16k to 16k + 15, so 64 bands reach half the rate; at 44100 Hz each is about 344.5 Hz wide.
// The sums are not averaged, so they grow with length, and a tail shorter than a window is
// ignored.
std::vector<double> qmfBandEnergies(const std::vector<double>& x, int rate, int offset) {
    (void)rate;  // bands are fractions of the rate: 2048 bins over the rate, 16 per band
    std::vector<double> e(64, 0.0);
    std::vector<std::complex<double>> buf(2048);
    const long start0 = std::max(0, offset);
    for (long start = start0; start + 2048 <= static_cast<long>(x.size()); start += 2048) {
        for (size_t k = 0; k < 2048; ++k) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(k) / 2048.0);
            buf[k] = x[static_cast<size_t>(start) + k] * hann;
        }
        fft(buf);
        for (int band = 0; band < 64; ++band)
            for (int bin = 16 * band; bin < 16 * band + 16; ++bin)
                e[static_cast<size_t>(band)] += std::norm(buf[static_cast<size_t>(bin)]);
    }
    return e;
}

// Sums QMF bands between neighbouring edges, the upper edge excluded: edges 4, 6, 9 give bands 4
// to 5 and 6 to 8. Fewer than two edges give an empty result.
std::vector<double> groupBands(const std::vector<double>& qmfEnergies, const std::vector<int>& edges) {
    std::vector<double> out;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        double s = 0;
        for (int k = std::max(0, edges[i]); k < edges[i + 1] && k < static_cast<int>(qmfEnergies.size()); ++k)
            s += qmfEnergies[static_cast<size_t>(k)];
        out.push_back(s);
    }
    return out;
}

// Level of a over b in dB per band. Bands where b is below the floor report 0, the same as a
// perfect match; the small addend keeps the logarithm finite when a is silent.
std::vector<double> bandDiffDb(const std::vector<double>& a, const std::vector<double>& b, double floor) {
    std::vector<double> out(std::min(a.size(), b.size()), 0.0);
    for (size_t i = 0; i < out.size(); ++i)
        if (b[i] >= floor && b[i] > 0) out[i] = 10 * std::log10((a[i] + 1e-9) / b[i]);
    return out;
}

// Compares the two decoders band by band for one channel. The lag, as alignmentLag returns it for
// ours against ref, moves the start in the reference so that the windows cover the same sound.
std::vector<double> sbrBandDiffDb(const HeDecoded& ours, const HeDecoded& ref, int channel, int lag,
                                  const std::vector<int>& edges) {
    const std::vector<double> ea = groupBands(qmfBandEnergies(ours.channel(channel), ours.rate), edges);
    const std::vector<double> eb = groupBands(qmfBandEnergies(ref.channel(channel), ref.rate, lag), edges);
    double total = 0;
    for (double e : eb) total += e;
    // Bands more than 60 dB below the reference's total over these edges are left at 0 dB.
    return bandDiffDb(ea, eb, total * 1e-6);
}

// Left over right in dB for each QMF band: four times the energy on the left gives about 6 dB. A
// band silent on either side reports 0. The rate passed on is 0 because qmfBandEnergies does not
// use it.
std::vector<double> channelLevelDb(const std::vector<double>& left, const std::vector<double>& right,
                                   int offset) {
    const std::vector<double> l = qmfBandEnergies(left, 0, offset), r = qmfBandEnergies(right, 0, offset);
    std::vector<double> out(64, 0.0);
    for (size_t k = 0; k < 64; ++k)
        if (l[k] > 0 && r[k] > 0) out[k] = 10 * std::log10(l[k] / r[k]);
    return out;
}

// Gives the parameter band of QMF band q, for 3 to 63: q = 12 reads entry 9, which is 15. Anything
// else gives -1.
int psParameterBand20(int q) {
    // The QMF part of the 20-band map (k_to_i_20 in codecpack/aac/tables/aac_ps.json, entries 10..70).
    static constexpr int8_t kMap[61] = {8,  9,  10, 11, 12, 13, 14, 14, 15, 15, 15, 16, 16, 16, 16, 17,
                                        17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18,
                                        19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
                                        19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19};
    return q >= 3 && q <= 63 ? kMap[q - 3] : -1;
}

// Turns a signed index into dB, with 0 in the middle of either table: index 3 is 7 dB in the
// default table and 6 dB in the fine one. Indices beyond 7, or 15 for fine, are clamped to the
// outermost step.
double psIidDb(int index, bool fine) {
    static constexpr int8_t kDefault[15] = {-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25};
    static constexpr int8_t kFine[31] = {-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10,
                                         -8,  -6,  -4,  -2,  0,   2,   4,   6,   8,   10,  13,
                                         16,  19,  22,  25,  30,  35,  40,  45,  50};
    if (fine) return kFine[std::clamp(index, -15, 15) + 15];
    return kDefault[std::clamp(index, -7, 7) + 7];
}

}  // namespace aac_test
