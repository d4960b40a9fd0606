// Test-side HE-AAC writer: turns AAC-LC ADTS frames (as ffmpeg writes them) into HE-AAC or HE-AAC v2
// frames by inserting, right before END, a fill element with a minimal valid SBR extension (header,
// FIXFIX grid, constant envelope and noise values, no sinusoids) and, for a mono core, optionally a
// parametric-stereo extension with constant IID and ICC data. No HE-AAC encoder is packaged for
// Debian, so these streams stand in for encoder output; libavcodec's `aac` decoder is their reference.
//
// Use:
//     aac_test::SbrStreamOptions o;          // defaults: 5/9 start/stop, header every 8 frames
//     o.ps = true;                           // mono cores only
//     std::string error;
//     aac_test::Bytes he = aac_test::SbrPayloadWriter::writeStream(lcAdtsFile, o, &error);
// or, at build time, the fixture tool `aac_sbr_inject in.aac out.aac [option=value...]`
// (codecpack/aac/tests/tools), whose options are the fields below by name.
//
// Frame sizes of the band tables come from the decoder's own table derivation (sbr_derive_tables):
// a wrong table shows up as a stream the reference refuses or decodes to other levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AacSbr.h"

namespace aac_test {

using Bytes = std::vector<uint8_t>;
class BitWriter;

struct SbrStreamOptions {
    // sbr_header(); extra fields are written only where they differ from their defaults.
    int amp_res = 1;
    int start_freq = 5;
    int stop_freq = 9;
    int xover_band = 0;
    int freq_scale = 2;
    int alter_scale = 1;
    int noise_bands = 2;
    int limiter_bands = 2;
    int limiter_gains = 2;
    int interpol_freq = 1;
    int smoothing_mode = 1;
    // Frames: a header in frame `first_header` and every `header_every` frames after it (0: only
    // there). Frames before `first_header` carry SBR data without a header, which decoders skip.
    int first_header = 0;
    int header_every = 8;
    // FIXFIX grid with 1, 2 or 4 envelopes (one envelope forces 1.5 dB steps), all at `freq_res`.
    // Grids 1 (FIXVAR, a border 4 slots before the frame's end) and 2 (VARVAR, borders one slot into
    // this frame and the next) have 2 envelopes and the transient pointer running 0..3 from frame to
    // frame.
    int envelopes = 1;
    int freq_res = 0;
    int grid = 0;
    // Envelope level in 1.5 dB steps (coded as level/2 where steps are 3 dB), the same in every band
    // and frame; noise floor value (0..30) and inverse-filtering mode (0..3) in every noise band.
    int envelope_level = 30;
    int noise_level = 8;
    int invf_mode = 2;
    // A sinusoid in the second high-resolution band of every channel.
    bool harmonic = false;
    // Channel pairs: coupled (level and balance, centred) or independent channels.
    bool coupling = false;
    // Parametric stereo on a mono core: a PS header in every SBR-header frame, then one or more
    // envelopes of constant indices. iid/icc_mode 0..2 give 10, 20, 34 bands with the coarse IID
    // quantiser, 3..5 the same with the fine one. `iid` holds indices per band (missing bands repeat
    // the last value; -7..7 coarse, -15..15 fine), `icc` 0..7. After the first, envelopes and frames
    // code their values as time deltas when `ps_time_deltas` is set.
    bool ps = false;
    int iid_mode = 1;
    int icc_mode = 1;
    int ps_envelopes = 1;
    bool enable_iid = true;
    bool enable_icc = true;
    bool ps_time_deltas = false;
    std::vector<int> iid = {4};
    std::vector<int> icc = {2};
};

class SbrPayloadWriter {
public:
    // Tables for a core at `coreRate` (output at twice that); `pair` for a channel pair element.
    SbrPayloadWriter(const SbrStreamOptions& options, int coreRate, bool pair);

    // False when the header fields give no band tables at this rate (see error()).
    bool valid() const { return valid_; }
    const std::string& error() const { return error_; }
    const codecpack::aac::SbrFreqTables& tables() const { return tables_; }

    // One extension payload, extension type nibble (13) first, zero-padded to whole bytes, as a
    // fill element carries it; `firstPsFrame` codes the PS values as frequency deltas. `frame` sets
    // the transient pointer of grids 1 and 2.
    Bytes payload(bool header, bool firstPsFrame, int frame = 0) const;

    // Number of parameter bands PS carries in a mode (10, 20 or 34).
    static int psBands(int mode);

    // Bit position (from the frame's start) of the END element of an ADTS frame with one raw data
    // block: the encoder pads with zero bits after END, so END's three one bits are the frame's last
    // set bits. -1 when the frame is not of that form.
    static int64_t endBitOfAdtsFrame(const Bytes& frame);

    // The ADTS frame with `payload` as a fill element before END and its frame length updated; empty
    // when the frame is not a CRC-less single-block ADTS frame or the result would not fit.
    static Bytes insertFill(const Bytes& frame, const Bytes& payload);
    // The same at a known END position (bit offset of END in the frame), for frames whose end the
    // caller has from a decoder; {} when the payload or the frame grows too long.
    static Bytes insertFillAt(const Bytes& frame, int64_t endBit, const Bytes& payload);

    // Every frame of an ADTS stream (one channel element per frame: SCE or CPE) with SBR (and PS)
    // inserted as the options say; empty with a message in `error` when that cannot be done.
    static Bytes writeStream(const Bytes& adtsFile, const SbrStreamOptions& options, std::string* error);

private:
    int ampRes() const;  // one FIXFIX envelope codes in 1.5 dB steps whatever the header says
    void putGrid(BitWriter& w, int frame) const;
    void putDtdf(BitWriter& w) const;
    void putInvf(BitWriter& w) const;
    void putEnvelope(BitWriter& w, bool balance) const;
    void putNoise(BitWriter& w, bool balance) const;
    void putHarmonics(BitWriter& w) const;
    void putPs(BitWriter& w, bool header, bool firstPsFrame) const;

    SbrStreamOptions o_;
    bool pair_;
    bool valid_ = false;
    std::string error_;
    codecpack::aac::SbrFreqTables tables_{};
};

}  // namespace aac_test
