// SBR and parametric-stereo payloads in the bitstream syntax of ISO/IEC 14496-3 (sbr_extension_data,
// sbr_header, sbr_single/channel_pair_element, ps_data), coded with the codeword lists generated
// from codecpack/aac/tables, and their insertion into ADTS frames.
#include "SbrPayloadWriter.h"

#include <algorithm>

#include "AacStreams.h"
#include "AacTables.h"
#include "BitWriter.h"
#include "SbrCodewordLists.h"

namespace aac_test {
namespace {

using codecpack::aac::SbrHeader;

// Each identifier has a fixed width where it is written: kFil and kEnd take 3 bits, kSbrExtension
// 4 and kPsExtensionId 2. kEnd is 7, three one bits, and endBitOfAdtsFrame relies on that pattern
// to find the end of a frame.
constexpr int kFil = 6;
constexpr int kEnd = 7;
constexpr int kSbrExtension = 13;
constexpr int kPsExtensionId = 2;

// Book numbers in the generated lists (the decoder's order).
enum Book { kFEnv15 = 1, kFEnvBal15 = 3, kFEnv30 = 5, kFEnvBal30 = 7 };

void putCodeword(BitWriter& w, const sbr_codewords::Codeword& c) { w.put(c.bits, c.length); }

// The codeword of a zero delta in SBR book `book` (entries are value + lav).
void putSbrZero(BitWriter& w, int book) {
    // kLav[book] is the offset from value to list position, so the entry at position lav is the
    // one for value zero.
    const int lav = sbr_codewords::kLav[book];
    putCodeword(w, sbr_codewords::kBooks[book][lav]);
}

// The codeword of `delta` in a PS book (entries carry the signed value).
template <size_t N>
void putPsDelta(BitWriter& w, const sbr_codewords::Codeword (&book)[N], int delta) {
    for (const auto& c : book)
        if (c.index == delta) return putCodeword(w, c);
    // A delta outside the book is a caller's mistake; zero keeps the stream parseable.
    for (const auto& c : book)
        if (c.index == 0) return putCodeword(w, c);
}

// An index outside 0..11 gives rate 0 instead of reading past the rates used here.
int coreRateOf(int index) { return index >= 0 && index < 12 ? codecpack::aac::kAacRates[index] : 0; }

// Spreads a short list over all parameter bands: {4, 2} over 4 bands becomes 4, 2, 2, 2. An empty
// list gives zeros, and values beyond `bands` are ignored.
std::vector<int> expand(const std::vector<int>& values, int bands) {
    std::vector<int> out(static_cast<size_t>(bands), 0);
    for (int b = 0; b < bands; ++b)
        if (!values.empty())
            out[static_cast<size_t>(b)] = values[std::min<size_t>(static_cast<size_t>(b), values.size() - 1)];
    return out;
}

}  // namespace

// Only the header fields copied into `h` take part in deriving the tables; limiter_gains,
// interpol_freq and smoothing_mode go straight from the options into the header that payload()
// writes. The checks run in order and the first failure sets error_, so the tables are derived
// only for options that passed the earlier ones.
SbrPayloadWriter::SbrPayloadWriter(const SbrStreamOptions& options, int coreRate, bool pair)
    : o_(options), pair_(pair) {
    SbrHeader h{};
    h.amp_res = static_cast<uint8_t>(o_.amp_res);
    h.start_freq = static_cast<uint8_t>(o_.start_freq);
    h.stop_freq = static_cast<uint8_t>(o_.stop_freq);
    h.xover_band = static_cast<uint8_t>(o_.xover_band);
    h.freq_scale = static_cast<uint8_t>(o_.freq_scale);
    h.alter_scale = static_cast<uint8_t>(o_.alter_scale);
    h.noise_bands = static_cast<uint8_t>(o_.noise_bands);
    h.limiter_bands = static_cast<uint8_t>(o_.limiter_bands);
    // SBR doubles the sampling rate, so the band tables belong to the output rate: a 22050 Hz core
    // looks up 44100 Hz.
    const int rateIndex = codecpack::aac::sbr_rate_index(2 * coreRate);
    if (o_.envelopes != 1 && o_.envelopes != 2 && o_.envelopes != 4) {
        error_ = "a FIXFIX grid has 1, 2 or 4 envelopes";
    } else if (o_.grid != 0 && (o_.grid > 2 || o_.envelopes != 2)) {
        error_ = "grids 1 and 2 have 2 envelopes";
    } else if (pair_ && o_.ps) {
        error_ = "parametric stereo needs a mono core";
    } else if (codecpack::aac::sbr_derive_tables(h, h.fields(), rateIndex, tables_) != 0) {
        error_ = "no SBR band tables for these header fields at " + std::to_string(2 * coreRate) + " Hz";
    } else {
        valid_ = true;
    }
}

// Modes 3..5 repeat the band counts of 0..2 and differ only in the IID quantiser, hence the
// remainder: mode 4 gives 20 bands, as mode 1 does. Values outside 0..5 are clamped first.
int SbrPayloadWriter::psBands(int mode) {
    static constexpr int kBands[3] = {10, 20, 34};
    return kBands[std::clamp(mode, 0, 5) % 3];
}

int SbrPayloadWriter::ampRes() const { return o_.envelopes == 1 ? 0 : o_.amp_res; }

void SbrPayloadWriter::putGrid(BitWriter& w, int frame) const {
    if (o_.grid == 1) {
        w.put(1, 2);  // FIXVAR
        w.put(0, 2);  // trailing border at the frame end
        w.put(1, 2);  // one relative border: 4 time slots before it
        w.put(1, 2);
        // The pointer field is two bits wide, so the frame number wraps: frame 5 writes 1.
        w.put(static_cast<uint32_t>(frame % 4), 2);
        w.put(3, 2);  // high resolution
        return;
    }
    if (o_.grid == 2) {
        w.put(3, 2);  // VARVAR
        w.put(1, 2);  // leading border one time slot in, trailing one past the end
        w.put(1, 2);
        w.put(1, 2);  // one relative border after the leading one, none before the trailing
        w.put(0, 2);
        w.put(1, 2);
        w.put(static_cast<uint32_t>(frame % 4), 2);
        w.put(3, 2);
        return;
    }
    w.put(0, 2);  // FIXFIX
    // The count is coded as its base-2 logarithm: 1, 2 and 4 envelopes become 0, 1 and 2. The
    // constructor has already refused other counts.
    w.put(o_.envelopes == 1 ? 0 : o_.envelopes == 2 ? 1 : 2, 2);
    w.put(static_cast<uint32_t>(o_.freq_res), 1);
}

void SbrPayloadWriter::putDtdf(BitWriter& w) const {
    // Frequency deltas only: every envelope and noise floor stands on its own.
    for (int l = 0; l < o_.envelopes; ++l) w.put(0, 1);
    // A frame with several envelopes has two noise floors, otherwise one. putNoise uses the same
    // count, and the two must agree or the reader loses its place in the bits.
    for (int l = 0; l < (o_.envelopes > 1 ? 2 : 1); ++l) w.put(0, 1);
}

void SbrPayloadWriter::putInvf(BitWriter& w) const {
    for (int q = 0; q < tables_.n_q; ++q) w.put(static_cast<uint32_t>(o_.invf_mode), 2);
}

// In each envelope the first band is an absolute value and the others are zero deltas along
// frequency, which keeps the level constant over the bands. Field widths and codebooks both follow
// ampRes(), not the raw amp_res option.
void SbrPayloadWriter::putEnvelope(BitWriter& w, bool balance) const {
    const bool amp3 = ampRes() != 0;
    const int bands = o_.freq_res ? tables_.n_high : tables_.n_low;
    for (int l = 0; l < o_.envelopes; ++l) {
        if (balance) {
            // Centred: the balance equals the pan offset (24 in 1.5 dB steps, 12 in 3 dB steps),
            // coded in steps of two.
            w.put(amp3 ? 6 : 12, amp3 ? 5 : 6);
            for (int k = 1; k < bands; ++k) putSbrZero(w, amp3 ? kFEnvBal30 : kFEnvBal15);
        } else {
            // Level 30 goes out as 30 in 7 bits with 1.5 dB steps, or as 15 in 6 bits with 3 dB
            // steps. The halving drops the remainder, so 31 is also coded as 15 there.
            w.put(static_cast<uint32_t>(amp3 ? o_.envelope_level / 2 : o_.envelope_level), amp3 ? 6 : 7);
            for (int k = 1; k < bands; ++k) putSbrZero(w, amp3 ? kFEnv30 : kFEnv15);
        }
    }
}

void SbrPayloadWriter::putNoise(BitWriter& w, bool balance) const {
    for (int l = 0; l < (o_.envelopes > 1 ? 2 : 1); ++l) {
        // Noise floors do not depend on ampRes(): the start value is always 5 bits and the deltas
        // use the 3 dB envelope books.
        w.put(balance ? 6 : static_cast<uint32_t>(o_.noise_level), 5);  // balance: centred (12 / 2)
        for (int k = 1; k < tables_.n_q; ++k) putSbrZero(w, balance ? kFEnvBal30 : kFEnv30);
    }
}

void SbrPayloadWriter::putHarmonics(BitWriter& w) const {
    w.put(o_.harmonic ? 1 : 0, 1);  // bs_add_harmonic_flag
    if (o_.harmonic)
        for (int k = 0; k < tables_.n_high; ++k) w.put(k == 1 ? 1 : 0, 1);
}

// Without a header the decoder goes on with the settings of the last one, so the enable flags and
// modes here must stay the same from frame to frame. They do, because the options are fixed when
// the writer is built.
void SbrPayloadWriter::putPs(BitWriter& w, bool header, bool firstPsFrame) const {
    w.put(header ? 1 : 0, 1);  // enable_ps_header
    if (header) {
        w.put(o_.enable_iid ? 1 : 0, 1);
        if (o_.enable_iid) w.put(static_cast<uint32_t>(o_.iid_mode), 3);
        w.put(o_.enable_icc ? 1 : 0, 1);
        if (o_.enable_icc) w.put(static_cast<uint32_t>(o_.icc_mode), 3);
        w.put(0, 1);  // enable_ext
    }
    w.put(0, 1);  // frame_class: envelopes spread evenly
    // The two-bit code 3 stands for four envelopes. A ps_envelopes value other than 1 or 2 is
    // therefore written as four, and the loops below use the same mapping.
    w.put(o_.ps_envelopes == 1 ? 1 : o_.ps_envelopes == 2 ? 2 : 3, 2);
    const int envelopes = o_.ps_envelopes == 1 ? 1 : o_.ps_envelopes == 2 ? 2 : 4;
    const bool fine = o_.iid_mode > 2;
    if (o_.enable_iid) {
        const std::vector<int> v = expand(o_.iid, psBands(o_.iid_mode));
        for (int e = 0; e < envelopes; ++e) {
            // A time delta needs earlier values to build on, so the first envelope of the first PS
            // frame is coded along frequency.
            const bool dt = o_.ps_time_deltas && (e > 0 || !firstPsFrame);
            w.put(dt ? 1 : 0, 1);
            for (size_t b = 0; b < v.size(); ++b) {
                // The values never change over time, so each time delta is zero. Along frequency
                // each band is coded against its lower neighbour, the first against zero: 4, 2, 2
                // becomes 4, -2, 0.
                const int delta = dt ? 0 : v[b] - (b == 0 ? 0 : v[b - 1]);
                if (dt)
                    fine ? putPsDelta(w, sbr_codewords::kPs_iid_fine_dt, delta)
                         : putPsDelta(w, sbr_codewords::kPs_iid_default_dt, delta);
                else
                    fine ? putPsDelta(w, sbr_codewords::kPs_iid_fine_df, delta)
                         : putPsDelta(w, sbr_codewords::kPs_iid_default_df, delta);
            }
        }
    }
    if (o_.enable_icc) {
        // ICC follows the same delta scheme as IID, but takes its band count from its own mode and
        // has no separate books for a fine quantiser.
        const std::vector<int> v = expand(o_.icc, psBands(o_.icc_mode));
        for (int e = 0; e < envelopes; ++e) {
            const bool dt = o_.ps_time_deltas && (e > 0 || !firstPsFrame);
            w.put(dt ? 1 : 0, 1);
            for (size_t b = 0; b < v.size(); ++b) {
                const int delta = dt ? 0 : v[b] - (b == 0 ? 0 : v[b - 1]);
                if (dt)
                    putPsDelta(w, sbr_codewords::kPs_icc_dt, delta);
                else
                    putPsDelta(w, sbr_codewords::kPs_icc_df, delta);
            }
        }
    }
}

// Fields follow each other without alignment, and only the end is padded to a whole byte. The
// derived tables set how many bands are written, so check valid() first, as writeStream does.
Bytes SbrPayloadWriter::payload(bool header, bool firstPsFrame, int frame) const {
    BitWriter w;
    w.put(kSbrExtension, 4);
    w.put(header ? 1 : 0, 1);
    if (header) {
        // A decoder assumes these defaults when the extra fields are absent. The constructor
        // derived its tables from the actual values, so a differing value must be sent or the
        // decoder would expect other band counts.
        const bool extra1 = o_.freq_scale != 2 || o_.alter_scale != 1 || o_.noise_bands != 2;
        const bool extra2 =
            o_.limiter_bands != 2 || o_.limiter_gains != 2 || o_.interpol_freq != 1 || o_.smoothing_mode != 1;
        w.put(static_cast<uint32_t>(o_.amp_res), 1);
        w.put(static_cast<uint32_t>(o_.start_freq), 4);
        w.put(static_cast<uint32_t>(o_.stop_freq), 4);
        w.put(static_cast<uint32_t>(o_.xover_band), 3);
        w.put(0, 2);  // reserved
        w.put(extra1 ? 1 : 0, 1);
        w.put(extra2 ? 1 : 0, 1);
        if (extra1) {
            w.put(static_cast<uint32_t>(o_.freq_scale), 2);
            w.put(static_cast<uint32_t>(o_.alter_scale), 1);
            w.put(static_cast<uint32_t>(o_.noise_bands), 2);
        }
        if (extra2) {
            w.put(static_cast<uint32_t>(o_.limiter_bands), 2);
            w.put(static_cast<uint32_t>(o_.limiter_gains), 2);
            w.put(static_cast<uint32_t>(o_.interpol_freq), 1);
            w.put(static_cast<uint32_t>(o_.smoothing_mode), 1);
        }
    }
    if (!pair_) {
        w.put(0, 1);  // bs_data_extra
        putGrid(w, frame);
        putDtdf(w);
        putInvf(w);
        putEnvelope(w, false);
        putNoise(w, false);
        putHarmonics(w);
        if (!o_.ps) {
            w.put(0, 1);  // bs_extended_data
        } else {
            // PS data goes into a writer of its own because its size in bytes comes before it in
            // the stream. The size counts the 2-bit extension id too: 53 PS bits make 55, so 7
            // bytes with one padding bit.
            BitWriter ps;
            putPs(ps, header, firstPsFrame);
            const size_t bits = ps.bitCount() + 2;  // with the extension id
            const size_t bytes = (bits + 7) / 8;
            w.put(1, 1);
            if (bytes < 15) {
                w.put(static_cast<uint32_t>(bytes), 4);
            } else {
                w.put(15, 4);
                // From 15 bytes on, the 4-bit size holds 15 and the next 8 bits hold the rest: 20
                // bytes are written as 15 and 5.
                w.put(static_cast<uint32_t>(bytes - 15), 8);
            }
            w.put(kPsExtensionId, 2);
            for (size_t i = 0; i < ps.bitCount(); ++i) w.putBit((ps.bytes()[i / 8] >> (7 - i % 8)) & 1);
            for (size_t i = bits; i < bytes * 8; ++i) w.putBit(0);
        }
    } else {
        w.put(0, 1);  // bs_data_extra
        w.put(o_.coupling ? 1 : 0, 1);
        // Coupled channels share one grid and one set of inverse-filtering modes, and the level
        // channel's envelopes and noise come completely before the balance values. Independent
        // channels interleave instead: both grids, both delta flag sets, both filtering modes,
        // both envelopes, then both noise floors.
        if (o_.coupling) {
            putGrid(w, frame);
            putDtdf(w);
            putDtdf(w);
            putInvf(w);
            putEnvelope(w, false);
            putNoise(w, false);
            putEnvelope(w, true);
            putNoise(w, true);
        } else {
            putGrid(w, frame);
            putGrid(w, frame);
            putDtdf(w);
            putDtdf(w);
            putInvf(w);
            putInvf(w);
            putEnvelope(w, false);
            putEnvelope(w, false);
            putNoise(w, false);
            putNoise(w, false);
        }
        putHarmonics(w);
        putHarmonics(w);
        w.put(0, 1);  // bs_extended_data
    }
    w.align();
    return w.bytes();
}

int64_t SbrPayloadWriter::endBitOfAdtsFrame(const Bytes& frame) {
    // The mask ignores the MPEG version bit and the protection bit, and requires the rest of the
    // sync word and zero layer bits. Eight bytes are the 7-byte header plus at least one of
    // payload.
    if (frame.size() < 8 || frame[0] != 0xFF || (frame[1] & 0xF6) != 0xF0) return -1;
    const AdtsFrameInfo h = parseAdtsHeader(frame.data());
    // The low two bits of byte 6 hold the number of raw data blocks minus one, so zero means a
    // single block.
    if (!h.protection_absent || (frame[6] & 3) != 0 || static_cast<size_t>(h.frame_length) != frame.size())
        return -1;
    size_t last = frame.size();
    while (last > 7 && frame[last - 1] == 0) --last;
    if (last == 7) return -1;
    const uint8_t b = frame[last - 1];
    int low = 0;
    while (((b >> low) & 1) == 0) ++low;
    // Bits are counted from the most significant one of byte 0. With `last` at 100 and a final
    // byte of 0xE0, `low` is 5, lastSet is 794 and END starts at 792, the first bit of that byte.
    const int64_t lastSet = static_cast<int64_t>(last) * 8 - 1 - low;
    const int64_t end = lastSet - 2;
    if (end < 56) return -1;
    for (int64_t i = end; i <= lastSet; ++i)
        if (((frame[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1) == 0) return -1;
    return end;
}

Bytes SbrPayloadWriter::insertFill(const Bytes& frame, const Bytes& payload) {
    const int64_t endBit = endBitOfAdtsFrame(frame);
    if (endBit < 0 || payload.empty()) return {};
    return insertFillAt(frame, endBit, payload);
}

Bytes SbrPayloadWriter::insertFillAt(const Bytes& frame, int64_t endBit, const Bytes& payload) {
    // A fill element can count at most 269 bytes: 15 from the 4-bit field plus 255 from the escape
    // byte, minus one.
    if (payload.size() > 15 + 255 - 1) return {};
    const size_t count = payload.size();
    BitWriter out;
    // `endBit` need not fall on a byte boundary, so the frame is copied bit by bit. It must lie
    // inside the frame and past the header, whose length bytes are rewritten below.
    for (int64_t i = 0; i < endBit; ++i) out.putBit((frame[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1);
    out.put(kFil, 3);
    if (count < 15) {
        out.put(static_cast<uint32_t>(count), 4);
    } else {
        out.put(15, 4);
        // This escape is offset by 14, unlike the PS size above: 15 bytes give 1, 20 give 6 and
        // 269 give 255.
        out.put(static_cast<uint32_t>(count - 14), 8);
    }
    for (uint8_t byte : payload) out.put(byte, 8);
    out.put(kEnd, 3);
    out.align();
    Bytes result = out.bytes();
    const size_t len = result.size();
    if (len > 8191) return {};
    // The 13-bit frame length spans three bytes, and the masks keep the neighbouring header bits.
    // A length of 3001 is split into 1, 119 and 1, as 1 * 2048 + 119 * 8 + 1.
    result[3] = static_cast<uint8_t>((result[3] & 0xFC) | ((len >> 11) & 3));
    result[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
    result[5] = static_cast<uint8_t>((result[5] & 0x1F) | ((len & 7) << 5));
    return result;
}

Bytes SbrPayloadWriter::writeStream(const Bytes& adtsFile, const SbrStreamOptions& options,
                                    std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return Bytes{};
    };
    const std::vector<Bytes> frames = splitAdts(adtsFile);
    if (frames.empty()) return fail("no ADTS frames");
    const AdtsFrameInfo first = parseAdtsHeader(frames[0].data());
    if (first.channel_configuration != 1 && first.channel_configuration != 2)
        return fail("only mono (SCE) and stereo (CPE) cores are written");
    // One writer serves the whole stream, so the rate and channel layout of the first frame are
    // taken to hold for every later one.
    const SbrPayloadWriter writer(options, coreRateOf(first.rate_index), first.channel_configuration == 2);
    if (!writer.valid()) return fail(writer.error());
    Bytes out;
    for (size_t i = 0; i < frames.size(); ++i) {
        const int n = static_cast<int>(i);
        // With first_header 2 and header_every 8, headers go into frames 2, 10, 18 and so on. The
        // test for header_every above 0 also keeps the remainder from dividing by zero.
        const bool header =
            n == options.first_header || (n > options.first_header && options.header_every > 0 &&
                                          (n - options.first_header) % options.header_every == 0);
        // Frames up to and including the first header code PS along frequency, so the first frame
        // a decoder can use does not build on those it skipped.
        const Bytes frame = insertFill(frames[i], writer.payload(header, n <= options.first_header));
        // One unsuitable frame discards the output gathered so far, so a caller gets a complete
        // stream or an empty one.
        if (frame.empty()) return fail("frame " + std::to_string(i) + " cannot take a fill element");
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

}  // namespace aac_test
