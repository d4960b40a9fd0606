// HE-AAC output against libavcodec's float `aac` decoder: decoding both sides (ours in process, so
// the SBR state can be read), alignment, the band below the SBR crossover sample by sample, and
// energy per QMF band or per group of QMF bands above it. Reusable from any test of the suite.
//
//     const aac_test::HeDecoded ours = aac_test::decodeOursAdts(aac_test::readFile("he_mono_22k.aac"));
//     const aac_test::HeDecoded ref =
//     aac_test::decodeReference(codecpack_test::fixturePath("he_mono_22k.aac")); const std::vector<double> a
//     = ours.channel(0), b = ref.channel(0); const int lag = aac_test::alignmentLag(a, b, 1024);   //
//     kHeExpectedLag const aac_test::LowBandDiff low = aac_test::compareLowBand(a, b, ours.rate, ours.kx,
//     lag); const std::vector<double> ea = aac_test::qmfBandEnergies(a, ours.rate),
//                               eb = aac_test::qmfBandEnergies(b, ours.rate, lag);
//     // ea[k], eb[k]: energy of QMF band k (rate/128 Hz wide), k = 0..63; groupBands() sums SBR bands.
//
// Samples are in 16-bit LSB units (the reference's float is scaled by 32768) and interleaved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AacStreams.h"

namespace aac_test {

// Alignment: libavcodec's HE-AAC output runs 961 output samples behind its upsampled core (577 of
// QMF analysis and synthesis, 384 = 6 QMF slots of the SBR look-ahead). Ours buffers the same slots,
// in bypass too, so the two outputs line up with no lag.
inline constexpr int kHeExpectedLag = 0;

struct HeDecoded {
    std::vector<double> pcm;  // interleaved, LSB units
    int channels = 0;
    int rate = 0;
    std::vector<int32_t> errors;       // every decode answer other than OK and need-input, in order
    std::vector<int32_t> unitSamples;  // samples per channel of each delivered unit
    int bits = 0;                      // bits per sample as reported (ours)
    // Ours only: the SBR state after the last unit (channel 0's tables), -1 when SBR never started.
    int kx = -1;
    int sbrHeaders = 0;
    std::vector<int> fHigh;  // channel 0's high-resolution band borders in QMF bands (kx .. kx + M)
    std::vector<int> fLow;   // and the low-resolution ones

    size_t frames() const { return channels > 0 ? pcm.size() / static_cast<size_t>(channels) : 0; }
    std::vector<double> channel(int c) const;
};

// Ours, in process, mode-0 channels: an ADTS (or LOAS) byte stream given whole, or access units with
// the AudioSpecificConfig as head data.
// `maxPiece` > 0 hands the stream over in pieces of 1..maxPiece bytes (a fixed pseudo-random
// sequence), as a network client would.
HeDecoded decodeOursAdts(const Bytes& stream, size_t maxPiece = 0);
// The same with the client's switches PARAM_AAC_DISABLE_SBR / PARAM_AAC_DISABLE_PS set.
HeDecoded decodeOursAdtsWithout(const Bytes& stream, bool disableSbr, bool disablePs);
HeDecoded decodeOursUnits(const Bytes& audioSpecificConfig, const std::vector<Bytes>& units);
// libavcodec's `aac` decoder on a file through libavformat; `errors` holds one entry on failure.
HeDecoded decodeReference(const std::string& path);

// A second, independent reference: the `faad` program (Debian package faad) on the file, its float
// output scaled to LSB units. `errors` holds one entry when the program is missing or fails. Its
// output is not trimmed as libavcodec's is (no priming or edit list applied): align it first.
HeDecoded decodeFaad(const std::string& path);

// Lag (in samples of one channel) at which b lines up best with a: a[n] ~ b[n + lag].
int alignmentLag(const std::vector<double>& a, const std::vector<double>& b, int maxLag);

// Linear-phase low-pass (Kaiser-windowed sinc, 511 taps, transition about 1/65 of the rate wide
// centred on the cutoff, stop band below -110 dB).
std::vector<double> lowPass(const std::vector<double>& x, double cutoffHz, int rate);

struct LowBandDiff {
    double psnr_db = 0;     // against 16-bit full scale
    double rms = 0;         // LSB
    double signal_rms = 0;  // of the reference's low band, LSB
    double cutoff_hz = 0;
    size_t compared = 0;
};

// The band below QMF band kx - 1 (the band at the crossover is left out: QMF bands overlap) of a
// against b shifted by `lag`; the first and last 2048 samples are left out (filter start-up).
LowBandDiff compareLowBand(const std::vector<double>& a, const std::vector<double>& b, int rate, int kx,
                           int lag);

// Energy of each of the 64 QMF bands (rate/128 Hz wide) summed over Hann-windowed 2048-sample FFT
// blocks of x starting at `offset` (16 FFT bins per band).
std::vector<double> qmfBandEnergies(const std::vector<double>& x, int rate, int offset = 0);
// Sums QMF band energies into bands [edges[i], edges[i+1]) (e.g. an SBR f_high table).
std::vector<double> groupBands(const std::vector<double>& qmfEnergies, const std::vector<int>& edges);
// 10*log10(a/b) per band; bands where b is below `floor` get 0.
std::vector<double> bandDiffDb(const std::vector<double>& a, const std::vector<double>& b, double floor);

// Energy difference (ours over reference, dB) of each SBR band of `edges` (e.g. ours.fHigh) on one
// channel; bands where the reference holds less than 1e-6 of the whole band group's energy get 0.
std::vector<double> sbrBandDiffDb(const HeDecoded& ours, const HeDecoded& ref, int channel, int lag,
                                  const std::vector<int>& edges);

// Parametric stereo: level of left over right (dB) per QMF band, from two channels of one decoder
// (offset as in qmfBandEnergies). A band silent in either channel gets 0.
std::vector<double> channelLevelDb(const std::vector<double>& left, const std::vector<double>& right,
                                   int offset = 0);
// The 20-band parameter band of QMF band q (3..63); -1 below (those are split by the hybrid filter).
int psParameterBand20(int q);
// The level difference an IID index stands for, in dB (coarse: -7..7, fine: -15..15).
double psIidDb(int index, bool fine);

}  // namespace aac_test
