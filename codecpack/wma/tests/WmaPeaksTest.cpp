// Spectral peaks: hand-written peak data with stand-in codes decoded into the list, the
// coefficients, the flattened band values and the bitmap row, kept across frames of other subframe
// sizes; damaged data refused without writing outside the list or the coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaEnhStandIns.h"
#include "WmaExtTypes.h"
#include "WmaFexMasks.h"
#include "WmaFraction.h"
#include "WmaPeaks.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

using test::StandInCode;
using test::WmaBitWriter;

struct PeakCodes {
    StandInCode base{StandInCode::balancedLengths(16, 3)};
    StandInCode update{StandInCode::balancedLengths(12, 5)};
    StandInCode level{StandInCode::balancedLengths(5)};
    StandInCode shape4{StandInCode::balancedLengths(4)};
    StandInCode shape7{StandInCode::balancedLengths(7, 2)};
    WmaPeakCodeTables tables;
    WmaTableSet set;
    PeakCodes() {
        tables = {base.table(), update.table(), level.table(), shape4.table(), shape7.table()};
        set.spectralPeaks = &tables;
    }
};
const PeakCodes& codes() {
    static const PeakCodes c;
    return c;
}

int32_t log2Floor(int32_t v) { return v > 1 ? wma_bit_length(static_cast<uint32_t>(v)) : 0; }

// One peak of a frame as written: its level index, shape and sign.
struct PeakValue {
    int32_t index;
    int32_t shape;
    int32_t sign;
};

// What one channel's peak data says, in the order the decoder reads it.
struct PeakFrame {
    int32_t baseSymbol = 3;  // 3: base offset 0
    int32_t baseExtra = 0;
    int32_t mode = 1;
    int32_t table = 2;  // written when the frame's table is pending
    int32_t shapeMode = 0;
    std::vector<int32_t> updates;       // per kept peak
    std::vector<int32_t> newPositions;  // subframe units, ascending
    int32_t delta = 0;
    int32_t capped = 0;
    std::vector<PeakValue> values;  // per peak of the resulting list
};

// Writes `f` for a subframe of `size` with `kept` peaks and start bin `start` (the writer follows
// the decoder's field widths).
std::vector<uint8_t> writePeaks(const PeakFrame& f, int32_t size, int32_t kept, int32_t start,
                                bool tablePending, int32_t maxPeaks = 32) {
    const PeakCodes& c = codes();
    WmaBitWriter w;
    c.base.put(w, f.baseSymbol);
    if (f.baseSymbol >= 14) w.put(static_cast<uint32_t>(f.baseExtra), 3);
    w.put(static_cast<uint32_t>(f.mode), 2);
    if (f.mode == 0) return w.bytes();
    if (tablePending) w.put(static_cast<uint32_t>(f.table), 2);
    w.put(f.shapeMode != 0 ? 1u : 0u, 1);
    if (f.shapeMode != 0) w.put(static_cast<uint32_t>(f.shapeMode - 1), 1);
    for (int32_t d : f.updates) c.update.put(w, d);
    int32_t count = kept - static_cast<int32_t>(std::count(f.updates.begin(), f.updates.end(), 11));
    if (f.mode == 1 || f.mode == 3) {
        const int32_t room = maxPeaks - count;
        const int32_t n = static_cast<int32_t>(f.newPositions.size());
        if (room > 1) {
            const int32_t k = log2Floor(room - 1) + 1;
            const int32_t m = n - 1 < 7 ? n - 1 : 7;
            w.put(static_cast<uint32_t>(m), k > 3 ? 3 : k);
            if (m == 7 && room - 8 > 1) w.put(static_cast<uint32_t>(n - 8), log2Floor(room - 9) + 1);
        }
        w.put(static_cast<uint32_t>(f.delta), 1);
        w.put(static_cast<uint32_t>(f.capped), 1);
        int32_t at = start - 1;
        for (int32_t p : f.newPositions) {
            const int32_t v = f.delta != 0 ? 3 : 0;
            int32_t width = size - at - v - 1 > 1 ? log2Floor(size - at - v - 2) + 1 : 0;
            if (f.capped != 0) width = std::min(width, log2Floor(size / 8));
            if (f.delta != 0) {
                const int32_t a = std::min(p - at - 1, 3);
                w.put(static_cast<uint32_t>(a), 2);
                if (a == 3) w.put(static_cast<uint32_t>(p - at - 4), width);
            } else {
                w.put(static_cast<uint32_t>(p - at - 1), width);
            }
            at = p;
        }
        count += n;
    }
    for (const PeakValue& v : f.values) {
        if (v.index >= 5) {
            c.level.put(w, 4);
            w.put(static_cast<uint32_t>(v.index - 5), 4);
        } else {
            c.level.put(w, v.index - 1);
        }
        if (f.shapeMode == 1) c.shape4.put(w, v.shape);
        if (f.shapeMode == 2) c.shape7.put(w, v.shape);
        w.put(static_cast<uint32_t>(v.sign), 1);
    }
    return w.bytes();
}

// A decoder context with two channels of peak storage, the stand-in peak codes and the second
// reader over the given bytes.
struct PeakRig {
    WmaDecoderContext context;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> coefs[2];
    int16_t lists[2][kWmaMaxPeaks];
    int32_t counts[2] = {};
    int32_t states[2][kWmaPeakStateWords] = {};
    int32_t scaleFactors[2][28] = {};
    std::vector<int32_t> edges{0, 64, 128, 256, 400, 640, 1024, 1536, 2048};
    std::vector<uint8_t> mask = std::vector<uint8_t>(2048 / 8, 0);

    PeakRig(int32_t subframe, int32_t start) {
        context.audio = audio_object_new();
        WmaAudioObject& audio = *context.audio;
        audio.version = 3;
        audio.frameSize = 2048;
        audio.peakStartBin = static_cast<int16_t>(start);
        audio.peakTablePending = 1;
        audio.pureLosslessShift = 16;
        audio.bandCount = static_cast<int32_t>(edges.size()) - 1;
        audio.bandEdges = edges.data();
        context.tables = &codes().set;
        context.channels = std::make_unique<WmaChannelState[]>(2);
        context.channelArrayCount = 2;
        audio.channelStates = context.channels.get();
        for (int32_t c = 0; c < 2; ++c) {
            WmaChannelState& ch = context.channels[static_cast<size_t>(c)];
            coefs[c].assign(static_cast<size_t>(subframe), 0);
            std::fill(std::begin(lists[c]), std::end(lists[c]), int16_t{-1});
            ch.coefficients = coefs[c].data();
            ch.subframeSize = static_cast<int16_t>(subframe);
            ch.coded = 1;
            ch.fexPeakList = lists[c];
            ch.fexPeakCount = &counts[c];
            ch.fexPeakState = states[c];
            ch.savedScaleFactors = scaleFactors[c];
            for (int32_t b = 0; b < 28; ++b) scaleFactors[c][b] = 40 + b;
        }
    }
    void setSubframe(int32_t subframe) {
        for (int32_t c = 0; c < 2; ++c) {
            coefs[c].assign(static_cast<size_t>(subframe), 0);
            context.channels[static_cast<size_t>(c)].coefficients = coefs[c].data();
            context.channels[static_cast<size_t>(c)].subframeSize = static_cast<int16_t>(subframe);
        }
    }
    int32_t read(const std::vector<uint8_t>& data, int32_t channel = 0, const WmaPeakBands* enh = nullptr,
                 int32_t* foundOut = nullptr) {
        bytes = data;
        context.secondBitReader = std::make_unique<WmaBitReader>();
        WmaBitReader& r = *context.secondBitReader;
        context.audio->version = 2;
        wma_bits_init(r, &context, *context.audio);
        context.audio->version = 3;
        r.cursor = bytes.data();
        r.bytesLeft = static_cast<uint32_t>(bytes.size());
        r.endOfInput = 1;
        int32_t found = 0;
        const int32_t rc = wma_read_peaks(context, channel, enh, &found);
        if (foundOut != nullptr) *foundOut = found;
        return rc;
    }
    std::vector<int16_t> list(int32_t c) const { return {lists[c], lists[c] + counts[c]}; }
};

// Level of table 2 (12 entries) at index i, as the decoder extends it.
int32_t level2(int32_t i) {
    uint16_t size = 0;
    const int32_t* t = wma_enh_band_table(2, &size);
    return wma_peak_level(t, size, i);
}

TEST(WmaPeakValues, LevelsExtendTheTableAndShapesHalveTowardZero) {
    EXPECT_EQ(level2(17), 3590775);  // 2044881 + 6 x (2044881 - 1787232)
    EXPECT_EQ(level2(11), 2044881);
    EXPECT_EQ(level2(1), 76618);
    struct Shape {
        int32_t t, u, v;
    };
    for (const Shape& s : {Shape{0, 5, 0}, Shape{1, 5, -5}, Shape{2, -2, 5}, Shape{3, 5, -2}, Shape{4, 5, 5},
                           Shape{5, 2, 5}, Shape{6, 5, 2}}) {
        int32_t u = 5;
        int32_t v = 5;
        fex_peak_shape(u, v, s.t);
        EXPECT_EQ(u, s.u) << s.t;
        EXPECT_EQ(v, s.v) << s.t;
    }
}

// New peaks in a frame's first read: positions, levels, shapes, signs and the base level.
TEST(WmaPeaks, NewPeaksAreWrittenIntoTheCoefficients) {
    struct Case {
        const char* name;
        int32_t subframe, start, shift;
        PeakFrame f;
        std::vector<int16_t> listInFrameUnits;
    };
    PeakFrame plain;
    plain.baseSymbol = 15;  // -4 - 2
    plain.baseExtra = 2;
    plain.newPositions = {310, 500, 1200};
    plain.values = {{17, 0, 0}, {1, 0, 1}, {3, 0, 0}};
    PeakFrame shaped = plain;
    shaped.baseSymbol = 14;  // 11 + 5
    shaped.baseExtra = 5;
    shaped.shapeMode = 2;
    shaped.values = {{17, 2, 0}, {1, 1, 1}, {6, 6, 0}};
    // Delta positions with capped widths near the end of a short subframe: a = 3 with width 0 lands
    // at w + 4.
    PeakFrame delta;
    delta.baseSymbol = 5;  // +2
    delta.delta = 1;
    delta.capped = 1;
    delta.shapeMode = 1;
    delta.newPositions = {201, 203, 230, 251, 255};
    delta.values = {{2, 3, 0}, {2, 0, 0}, {20, 1, 1}, {5, 2, 0}, {4, 3, 1}};
    const std::vector<Case> cases{
        {"PlainPositions", 2048, 300, 16, plain, {310, 500, 1200}},
        {"SevenShapesLowerShift", 2048, 300, 10, shaped, {310, 500, 1200}},
        {"DeltaPositionsInAShortSubframe", 256, 200, 16, delta, {1608, 1624, 1840, 2008, 2040}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeakRig rig(c.subframe, c.start);
        rig.context.audio->pureLosslessShift = c.shift;
        int32_t found = 0;
        ASSERT_EQ(rig.read(writePeaks(c.f, c.subframe, 0, c.start, true), 0, nullptr, &found), kWmaOk);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(rig.list(0), c.listInFrameUnits);
        EXPECT_EQ(rig.context.audio->peakTablePending, 0);
        std::vector<int32_t> expected(static_cast<size_t>(c.subframe), 0);
        int32_t codedLength = 0;
        for (size_t p = 0; p < c.f.values.size(); ++p) {
            const PeakValue& v = c.f.values[p];
            int32_t a = level2(v.index);
            int32_t b = a;
            fex_peak_shape(a, b, v.shape);
            if (v.sign != 0) {
                a = -a;
                b = -b;
            }
            const int32_t w = c.f.newPositions[p];
            expected[static_cast<size_t>(w)] = a >> (16 - c.shift);
            codedLength = w + 1;
            if (b != 0 && w + 1 < c.subframe) {
                expected[static_cast<size_t>(w + 1)] = b >> (16 - c.shift);
                codedLength = w + 2;
            }
        }
        EXPECT_EQ(rig.coefs[0], expected);
        EXPECT_EQ(rig.context.channels[0].codedLength, codedLength);
        // Bands from the one holding the start bin on take the level below it plus the offset;
        // the values before flattening are kept.
        const int32_t offset = c.f.baseSymbol == 15
                                   ? -4 - c.f.baseExtra
                                   : (c.f.baseSymbol == 14 ? 11 + c.f.baseExtra : c.f.baseSymbol - 3);
        int32_t startBand = 0;
        for (int32_t b = 0; b < 8; ++b)
            if (rig.edges[static_cast<size_t>(b)] < c.start) startBand = b + 1;
        EXPECT_EQ(rig.context.channels[0].peakStartBand, startBand);
        for (int32_t b = 0; b < 8; ++b) {
            EXPECT_EQ(rig.states[0][b], 40 + b);
            EXPECT_EQ(rig.scaleFactors[0][b], b < startBand ? 40 + b : 40 + startBand - 1 + offset) << b;
        }
        EXPECT_EQ(rig.coefs[1], std::vector<int32_t>(static_cast<size_t>(c.subframe), 0));
    }
}

// The list lives across frames in frame units: a later frame with another subframe size moves,
// keeps and drops peaks by their update symbols (5 keeps, 11 drops) and adds new ones in order.
TEST(WmaPeaks, KeptPeaksAreUpdatedAcrossFrames) {
    PeakRig rig(2048, 300);
    PeakFrame first;
    first.newPositions = {310, 600, 900, 1500};
    first.values = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    ASSERT_EQ(rig.read(writePeaks(first, 2048, 0, 300, true)), kWmaOk);
    ASSERT_EQ(rig.list(0), (std::vector<int16_t>{310, 600, 900, 1500}));

    // Next frame, subframe 1024: positions 155, 300, 450, 750 in its units.
    rig.setSubframe(1024);
    rig.context.audio->peakTablePending = 1;
    rig.context.audio->peakStartBin = 100;
    PeakFrame next;
    next.mode = 3;
    next.table = 0;
    next.updates = {5, 11, 7, 0};    // keep 155, drop 300, 450 -> 452, 750 -> 745
    next.newPositions = {120, 600};  // joins the list in order
    next.values = {{1, 0, 0}, {2, 0, 1}, {3, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    int32_t found = 0;
    ASSERT_EQ(rig.read(writePeaks(next, 1024, 4, 100, true), 0, nullptr, &found), kWmaOk);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(rig.list(0), (std::vector<int16_t>{240, 310, 904, 1200, 1490}));
    uint16_t size = 0;
    const int32_t* t0 = wma_enh_band_table(0, &size);
    EXPECT_EQ(rig.coefs[0][120], t0[1]);
    EXPECT_EQ(rig.coefs[0][155], -t0[2]);
    EXPECT_EQ(rig.coefs[0][452], t0[3]);
    EXPECT_EQ(rig.coefs[0][300], 0);

    // Mode 0 clears the list.
    PeakFrame none;
    none.mode = 0;
    ASSERT_EQ(rig.read(writePeaks(none, 1024, 5, 100, false), 0, nullptr, &found), kWmaOk);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(rig.counts[0], 0);
    for (int16_t e : rig.lists[0]) EXPECT_EQ(e, -1);
}

// Damaged or impossible peak data is refused with 0x80040002; nothing outside the list or the
// coefficients changes, and through the slot the channel keeps no peaks.
TEST(WmaPeaks, ImpossiblePeakDataIsRefused) {
    PeakFrame update;
    update.mode = 2;
    update.updates = {5};
    update.values = {{1, 0, 0}};
    {
        PeakRig rig(2048, 300);  // an update without kept peaks
        EXPECT_EQ(rig.read(writePeaks(update, 2048, 0, 300, true)), kWmaBadData);
    }
    {
        PeakRig rig(2048, 300);  // an update that moves a peak below position 0
        rig.counts[0] = 1;
        rig.lists[0][0] = 2;
        update.updates = {0};
        EXPECT_EQ(rig.read(writePeaks(update, 2048, 1, 300, true)), kWmaBadData);
    }
    {
        PeakRig rig(2048, 300);  // a limit above the list's 32 entries
        rig.context.audio->maxPeaks = 33;
        PeakFrame f;
        f.newPositions = {400};
        f.values = {{1, 0, 0}};
        EXPECT_EQ(rig.read(writePeaks(f, 2048, 0, 300, true)), kWmaBadData);
    }
    {
        PeakRig rig(2048, 300);  // no room for new peaks
        rig.context.audio->maxPeaks = 2;
        rig.counts[0] = 2;
        rig.lists[0][0] = 400;
        rig.lists[0][1] = 500;
        PeakFrame f;
        f.newPositions = {600};
        EXPECT_EQ(rig.read(writePeaks(f, 2048, 2, 300, true, 2)), kWmaBadData);
    }
    {
        // The count rule "m = 7 with at most 9 places left gives 15" can never fit: refused.
        PeakRig rig(2048, 300);
        rig.context.audio->maxPeaks = 9;
        PeakFrame f;
        f.newPositions = {400, 401, 402, 403, 404, 405, 406, 407};
        EXPECT_EQ(rig.read(writePeaks(f, 2048, 0, 300, true, 9)), kWmaBadData);
    }
    {
        PeakRig rig(2048, 300);  // new peaks need the enhancement layer's layout while it is active
        rig.context.audio->enhancementActive = 1;
        PeakFrame f;
        f.newPositions = {400};
        f.values = {{1, 0, 0}};
        EXPECT_EQ(rig.read(writePeaks(f, 2048, 0, 300, true)), kWmaBadData);
    }
    // Every shorter copy and every one-bit change of a full frame: 0 or a refusal, nothing written
    // past the coefficients (the sanitizers watch) and the list stays sorted inside the subframe.
    PeakFrame full;
    full.mode = 3;
    full.shapeMode = 2;
    full.delta = 1;
    full.updates = {5, 4, 11};
    full.newPositions = {1000, 1002, 2047};
    full.values = {{1, 2, 0}, {9, 6, 1}, {20, 1, 0}, {3, 3, 0}, {2, 5, 1}};
    const auto prime = [](PeakRig& rig) {
        rig.counts[0] = 3;
        rig.lists[0][0] = 400;
        rig.lists[0][1] = 800;
        rig.lists[0][2] = 1200;
    };
    const std::vector<uint8_t> bytes = writePeaks(full, 2048, 3, 300, true);
    {
        PeakRig rig(2048, 300);
        prime(rig);
        ASSERT_EQ(rig.read(bytes), kWmaOk);
        EXPECT_EQ(rig.list(0), (std::vector<int16_t>{400, 799, 1000, 1002, 2047}));
    }
    for (size_t n = 0; n < bytes.size(); ++n) {
        PeakRig rig(2048, 300);
        prime(rig);
        EXPECT_EQ(
            rig.read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n))),
            kWmaBadData)
            << n;
    }
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        PeakRig rig(2048, 300);
        prime(rig);
        std::vector<uint8_t> damaged = bytes;
        damaged[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        const int32_t rc = rig.read(damaged);
        EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << bit << ": " << rc;
        ASSERT_LE(rig.counts[0], kWmaMaxPeaks);
        for (int32_t i = 0; i < rig.counts[0]; ++i) {
            ASSERT_GE(rig.lists[0][i], 0) << bit;
            ASSERT_LT(rig.lists[0][i], 2048) << bit;
        }
    }
    // Through the slot a failed read leaves the channel without peaks.
    PeakRig rig(2048, 300);
    prime(rig);
    WmaExtSlots slots;
    wma_peaks_install_slots(slots);
    ASSERT_NE(slots.peaksRead, nullptr);
    rig.bytes = std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3);
    rig.context.secondBitReader = std::make_unique<WmaBitReader>();
    rig.context.audio->version = 2;
    wma_bits_init(*rig.context.secondBitReader, &rig.context, *rig.context.audio);
    rig.context.audio->version = 3;
    rig.context.secondBitReader->cursor = rig.bytes.data();
    rig.context.secondBitReader->bytesLeft = 3;
    rig.context.secondBitReader->endOfInput = 1;
    int32_t found = 1;
    EXPECT_EQ(slots.peaksRead(rig.context, 0, &found), kWmaBadData);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(rig.counts[0], 0);
    EXPECT_EQ(rig.lists[0][0], -1);
}

// With the enhancement layer active the peaks flatten the layer's band values on its layout; with
// extension buffers (and no active layer) the peak positions are marked in the bitmap row.
TEST(WmaPeaks, FlattenedValuesAndMarkedPositionsFollowTheLayers) {
    PeakFrame f;
    f.baseSymbol = 1;  // -2
    f.newPositions = {700, 701};
    f.values = {{2, 0, 0}, {3, 0, 1}};
    {
        PeakRig rig(2048, 600);
        rig.context.audio->enhancementActive = 1;
        std::vector<int32_t> values{1, 2, 3, 4, 5, 6};
        rig.context.channels[0].layerValues = values.data();
        const int16_t edges[7] = {0, 100, 300, 600, 601, 1000, 2048};
        const WmaPeakBands layout{6, edges};
        ASSERT_EQ(rig.read(writePeaks(f, 2048, 0, 600, true), 0, &layout), kWmaOk);
        // The last band whose lower edge lies below 600 is band 2: bands 3.. take value[2] - 2.
        EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3, 1, 1, 1}));
        EXPECT_EQ(rig.states[0][5], 6);
        EXPECT_EQ(rig.scaleFactors[0][5], 45);  // the main layer's values are left
    }
    {
        PeakRig rig(2048, 600);
        rig.context.audio->extensionBuffers = 1;
        rig.context.audio->currentMask = rig.mask.data();
        ASSERT_EQ(rig.read(writePeaks(f, 2048, 0, 600, true)), kWmaOk);
        for (int32_t k = 0; k < 2048; ++k) {
            const bool set = ((rig.mask[static_cast<size_t>(k >> 3)] >> (k & 7)) & 1) != 0;
            EXPECT_EQ(set, k == 700 || k == 701) << k;  // shape 0: one bin each
        }
    }
}

}  // namespace
}  // namespace codecpack::wma
