// Spectral peaks: hand-written peak data with stand-in codes decoded into the list, the
// coefficients, the flattened band values and the bitmap row, kept across frames of other subframe
// sizes; damaged data refused without writing outside the list or the coefficients. Then the
// decoder's own peak stores, and hand-built peak streams through the core entry (stand-in codes) and
// through the exported table (base layer only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaEnhStandIns.h"
#include "WmaExtDataWriter.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexMasks.h"
#include "WmaFraction.h"
#include "WmaObserver.h"
#include "WmaPeaks.h"
#include "WmaProWriter.h"
#include "WmaStreamWalk.h"
#include "WmaTables.h"
#include "WmaTestMedia.h"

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

// Appends `f` for a subframe of `size` with `kept` peaks and start bin `start` (the writer follows
// the decoder's field widths).
void putPeaks(WmaBitWriter& w, const PeakFrame& f, int32_t size, int32_t kept, int32_t start,
              bool tablePending, int32_t maxPeaks = 32) {
    const PeakCodes& c = codes();
    c.base.put(w, f.baseSymbol);
    if (f.baseSymbol >= 14) w.put(static_cast<uint32_t>(f.baseExtra), 3);
    w.put(static_cast<uint32_t>(f.mode), 2);
    if (f.mode == 0) return;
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
}

std::vector<uint8_t> writePeaks(const PeakFrame& f, int32_t size, int32_t kept, int32_t start,
                                bool tablePending, int32_t maxPeaks = 32) {
    WmaBitWriter w;
    putPeaks(w, f, size, kept, start, tablePending, maxPeaks);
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
        context.audio = test::proAudioObject();
        WmaAudioObject& audio = *context.audio;
        audio.version = 3;
        audio.frameSize = 2048;
        wma_ext(audio).peakStartBin = static_cast<int16_t>(start);
        audio.peakTablePending = 1;
        audio.pureLosslessShift = 16;
        audio.bandCount = static_cast<int32_t>(edges.size()) - 1;
        audio.bandEdges = edges.data();
        context.tables = &codes().set;
        context.channels = std::make_unique<WmaChannelState[]>(2);
        context.channelArrayCount = 2;
        audio.channelStates = context.channels.get();
        EXPECT_EQ(wma_ext_make_channels(audio, 2), kWmaOk);
        for (int32_t c = 0; c < 2; ++c) {
            WmaChannelState& ch = context.channels[static_cast<size_t>(c)];
            coefs[c].assign(static_cast<size_t>(subframe), 0);
            std::fill(std::begin(lists[c]), std::end(lists[c]), int16_t{-1});
            ch.coefficients = coefs[c].data();
            ch.subframeSize = static_cast<int16_t>(subframe);
            ch.coded = 1;
            WmaExtChannel& slots = wma_ext(audio).channels[c];
            slots.fexPeakList = lists[c];
            slots.fexPeakCount = &counts[c];
            slots.fexPeakState = states[c];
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
        EXPECT_EQ(wma_ext(*rig.context.audio).channels[0].peakStartBand, startBand);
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
    wma_ext(*rig.context.audio).peakStartBin = 100;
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
        wma_ext(*rig.context.audio).enhancementActive = 1;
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
        wma_ext(*rig.context.audio).enhancementActive = 1;
        std::vector<int32_t> values{1, 2, 3, 4, 5, 6};
        wma_ext(*rig.context.audio).channels[0].layerValues = values.data();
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

// ---- The decoder's set-up and peak streams through its core entry.

// Every table a stream in extension mode 3 needs for its peaks: the built-in codes, the peaks'
// stand-ins, and the frequency extension's (its configuration is never read here).
struct PeakStreamTables {
    StandInCode gainAbsolute{StandInCode::balancedLengths(18)};
    StandInCode gainDifferential{StandInCode::balancedLengths(64)};
    WmaFexCodeTables fex;
    WmaTableSet set = wma_builtin_tables();
    PeakStreamTables() {
        fex.gainAbsolute = gainAbsolute.table();
        fex.gainDifferential = gainDifferential.table();
        set.frequencyExtension = &fex;
        set.spectralPeaks = &codes().tables;
    }
};
const PeakStreamTables& streamTables() {
    static const PeakStreamTables t;
    return t;
}

// Extension mode 3 gives every coded channel its own peak list (empty), count and saved band values,
// which live in the frequency extension's state; mode 2 has no peaks and no stores.
TEST(WmaPeakSetup, ModeThreeGivesEveryChannelItsPeakStores) {
    for (const uint16_t options : {uint16_t{0x4000}, uint16_t{0x2000}}) {
        test::FormatParams f;
        f.tag = 0x162;
        f.channels = 2;
        f.channelMask = 3;
        f.blockAlign = 2048;
        f.encodeOptions = 0xE0;
        f.advancedOptions = options;
        test::CoreRig rig(f, &streamTables().set);
        ASSERT_EQ(rig.build(), kWmaOk);
        WmaDecoderContext& context = *rig.context();
        ASSERT_EQ(context.extensionStoreOff, 0);
        const WmaFexState& fex = *wma_ext(*rig.audio()).fex;
        for (int32_t c = 0; c < context.channelArrayCount; ++c) {
            const WmaExtChannel& ch = wma_ext(*rig.audio()).channels[c];
            if (options == 0x2000) {
                EXPECT_EQ(ch.fexPeakList, nullptr);
                continue;
            }
            ASSERT_EQ(ch.fexPeakList, fex.peakListStore.data() + c * kWmaMaxPeaks) << c;
            EXPECT_EQ(ch.fexPeakCount, fex.peakCountStore.data() + c);
            EXPECT_EQ(ch.fexPeakState, fex.peakStateStore.data() + c * kWmaPeakStateWords);
            EXPECT_EQ(*ch.fexPeakCount, 0);
            for (int32_t i = 0; i < kWmaMaxPeaks; ++i) EXPECT_EQ(ch.fexPeakList[i], -1);
        }
    }
}

// What the decoder showed of one channel of a subframe, after its peaks and before reconstruction.
struct SeenPeakChannel {
    int32_t channel = 0;
    int32_t coded = 0;
    int32_t size = 0;
    std::vector<int32_t> coefficients;  // the whole subframe
    std::vector<int16_t> list;          // frame units
};
struct SeenPeakSubframe {
    int32_t codedLimit = 0;
    int32_t peakStartBin = 0;
    int32_t shift = 0;
    std::vector<SeenPeakChannel> channels;
};
struct PeakWalk {
    std::vector<SeenPeakSubframe> subframes;
    test::Walk walk;
};

void seePeaks(void* user, const WmaDecoderContext& context) {
    auto& out = *static_cast<PeakWalk*>(user);
    const WmaAudioObject& audio = *context.audio;
    SeenPeakSubframe s;
    s.codedLimit = audio.codedLimit;
    s.peakStartBin = wma_ext(audio).peakStartBin;
    s.shift = audio.pureLosslessShift;
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const int32_t c = audio.subframeChannels.data()[k];
        const WmaChannelState& ch = audio.channelStates[c];
        SeenPeakChannel seen{c, ch.coded, ch.subframeSize, {}, {}};
        seen.coefficients.assign(ch.coefficients, ch.coefficients + ch.subframeSize);
        const WmaExtChannel& slots = wma_ext(audio).channels[c];
        if (slots.fexPeakList != nullptr)
            seen.list.assign(slots.fexPeakList, slots.fexPeakList + *slots.fexPeakCount);
        s.channels.push_back(std::move(seen));
    }
    out.subframes.push_back(std::move(s));
}

void refusedFrame(void* user, const WmaDecoderContext&, int32_t code) {
    static_cast<PeakWalk*>(user)->walk.refused.push_back(code);
}

PeakWalk walkPeaks(const test::ProStream& stream, const std::vector<uint8_t>& bytes) {
    PeakWalk out;
    test::FormatParams format = test::proFormat(stream.params);
    format.advancedOptions = stream.params.advancedOptions;
    test::CoreRig rig(format, &streamTables().set);
    if (rig.build() != kWmaOk) {
        out.walk.refused.push_back(-1);
        return out;
    }
    WmaObserver observer;
    observer.user = &out;
    observer.subframeDecoded = seePeaks;
    observer.frameRefused = refusedFrame;
    rig.context()->observer = &observer;
    test::feed(rig, bytes, out.walk);
    test::endInput(rig, out.walk);
    rig.context()->observer = nullptr;
    return out;
}

// One peak of the model: position in subframe units and its written value.
struct ModelPeak {
    int32_t position;
    PeakValue value;
};

int32_t scaledPeak(int32_t q16, int32_t shift) {
    return shift >= 16 ? static_cast<int32_t>(static_cast<uint32_t>(q16) << (shift - 16))
                       : q16 >> (16 - shift);
}

// The peak-bin and next-bin values of shape t for level m.
std::pair<int32_t, int32_t> shapeValues(int32_t t, int32_t m) {
    switch (t) {
        case 1:
            return {m, -m};
        case 2:
            return {-m / 2, m};
        case 3:
            return {m, -m / 2};
        case 4:
            return {m, m};
        case 5:
            return {m / 2, m};
        case 6:
            return {m, m / 2};
        default:
            return {m, 0};
    }
}

// A stereo stream in extension mode 3 whose subframes carry spectral peaks. Pass 1 (`starts` empty)
// writes the extension headers and a cleared peak flag only, to learn each subframe's start bin from
// the decoder; pass 2 writes peaks from those start bins: new peaks, updates that keep or drop,
// clears, all three shape modes, delta and capped positions, a level table per frame. The model
// keeps each channel's list in frame units and the coefficients every subframe must show.
struct PeakStream {
    test::ProStream stream;
    std::vector<std::vector<std::vector<ModelPeak>>> peaks;  // per subframe and subframe channel
    std::vector<std::vector<std::vector<int16_t>>> lists;    // the lists after each subframe
    std::vector<int32_t> tables;                             // the level table of each subframe
    int32_t peakChannels = 0;                                // channel subframes that carry peaks
};

bool writePeakStream(const std::vector<int32_t>& starts, PeakStream& out, std::string& error) {
    test::ProStreamParams p;
    p.name = "peaks";
    p.channels = 2;
    p.channelMask = 3;
    p.seed = 23;
    p.frames = 8;
    p.spectra = true;
    p.extension = false;
    p.postMatrix = false;
    p.encodeOptions = 0xE0;
    p.advancedOptions = 0x4000;
    p.tables = &streamTables().set;
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    const int32_t frameSize = 2048;
    std::vector<std::vector<int16_t>> kept(2);  // frame units
    int32_t index = 0;
    int32_t j = 0;
    out.peaks.clear();
    out.lists.clear();
    out.tables.clear();
    out.peakChannels = 0;
    for (size_t fi = 0; fi < frames.size(); ++fi) {
        test::ProFrame& f = frames[fi];
        bool tablePending = true;
        int32_t table = -1;
        for (size_t si = 0; si < f.subframes.size(); ++si, ++index) {
            test::ProSubframe& sub = f.subframes[si];
            WmaBitWriter w;
            if (si == 0) {
                test::ExtFrameHeader header;
                header.pendingA = 1;
                test::putFrameHeader(w, header);
            }
            if (si + 1 == f.subframes.size()) test::putTileHeader(w, test::ExtTileHeader{});
            bool anyCoded = false;
            for (const test::ProChannel& ch : sub.channels) anyCoded = anyCoded || ch.coded;
            std::vector<std::vector<ModelPeak>> subPeaks;
            std::vector<std::vector<int16_t>> subLists;
            if (anyCoded) w.put(starts.empty() ? 0 : 1, 1);
            for (const test::ProChannel& ch : sub.channels) {
                std::vector<int16_t>& list = kept[static_cast<size_t>(ch.index)];
                std::vector<ModelPeak> model;
                if (!anyCoded || starts.empty()) {
                    list.clear();
                } else if (!ch.coded) {
                    codes().base.put(w, 3);
                    list.clear();
                } else {
                    const int32_t size = sub.size;
                    const int32_t start = starts[static_cast<size_t>(index)];
                    const int32_t ratio = frameSize / size;
                    for (int16_t& q : list) q = static_cast<int16_t>(q / ratio);
                    PeakFrame pf;
                    pf.baseSymbol = 3 + j % 4;
                    pf.table = static_cast<int32_t>(fi % 4);
                    pf.shapeMode = j % 3;
                    pf.delta = j % 2;
                    pf.capped = j % 3 == 0 ? 1 : 0;
                    const bool room = size - start >= 32;
                    const int32_t keptBefore = static_cast<int32_t>(list.size());
                    if (j % 5 == 4 || (list.empty() && !room)) {
                        pf.mode = 0;
                    } else if (list.empty()) {
                        pf.mode = 1;
                    } else {
                        pf.mode = room && j % 2 == 0 ? 3 : 2;
                    }
                    if (pf.mode >= 2) {
                        std::vector<int16_t> survivors;
                        for (size_t i = 0; i < list.size(); ++i) {
                            const bool drop = j % 4 == 1 && i == 0;
                            pf.updates.push_back(drop ? 11 : 5);
                            if (!drop) survivors.push_back(list[i]);
                        }
                        list = survivors;
                    }
                    if (pf.mode == 1 || pf.mode == 3) {
                        int32_t at = start - 1;
                        const int32_t n = 1 + j % 3;
                        for (int32_t i = 0; i < n; ++i) {
                            at += 1 + (j * 7 + i * 13) % 9;
                            pf.newPositions.push_back(at);
                            auto where = std::upper_bound(list.begin(), list.end(), static_cast<int16_t>(at));
                            list.insert(where, static_cast<int16_t>(at));
                        }
                    }
                    if (pf.mode == 0) list.clear();
                    for (size_t i = 0; i < list.size(); ++i) {
                        const int32_t k = static_cast<int32_t>(i);
                        const PeakValue v{1 + (j * 5 + k * 3) % 20,
                                          pf.shapeMode == 0 ? 0 : (j + k) % (pf.shapeMode == 1 ? 4 : 7),
                                          (j + k) & 1};
                        pf.values.push_back(v);
                        model.push_back({list[i], v});
                    }
                    putPeaks(w, pf, size, keptBefore, start, tablePending && pf.mode != 0);
                    if (pf.mode != 0 && tablePending) {
                        tablePending = false;
                        table = pf.table;
                    }
                    for (int16_t& q : list) q = static_cast<int16_t>(q * ratio);
                    if (!model.empty()) ++out.peakChannels;
                    ++j;
                }
                subPeaks.push_back(std::move(model));
                subLists.push_back(list);
            }
            out.peaks.push_back(std::move(subPeaks));
            out.lists.push_back(std::move(subLists));
            out.tables.push_back(table);
            sub.extensionData.clear();
            w.appendBitsTo(sub.extensionData);
            sub.extensionBits = static_cast<int32_t>(sub.extensionData.size());
        }
    }
    return test::writeProFrames(p, std::move(frames), out.stream, error);
}

// Peaks kept from frame to frame decode through the core entry: every subframe shows the main
// layer's coefficients with the peaks written over them at the listed positions (values from the
// frame's level table, shapes and signs), and the lists the model keeps.
TEST(WmaPeakStreams, PeaksDecodeThroughTheCoreEntry) {
    PeakStream first;
    std::string error;
    ASSERT_TRUE(writePeakStream({}, first, error)) << error;
    const PeakWalk plain = walkPeaks(first.stream, first.stream.bytes);
    ASSERT_TRUE(plain.walk.refused.empty() && plain.walk.decodeResults.empty());
    ASSERT_EQ(plain.subframes.size(), first.peaks.size());
    std::vector<int32_t> starts;
    for (const SeenPeakSubframe& s : plain.subframes) starts.push_back(s.codedLimit);

    PeakStream with;
    ASSERT_TRUE(writePeakStream(starts, with, error)) << error;
    ASSERT_GT(with.peakChannels, 8) << "the stream carries peaks to decode";
    const PeakWalk seen = walkPeaks(with.stream, with.stream.bytes);
    EXPECT_TRUE(seen.walk.refused.empty())
        << std::hex << (seen.walk.refused.empty() ? 0 : seen.walk.refused[0]);
    EXPECT_TRUE(seen.walk.decodeResults.empty());
    EXPECT_FALSE(seen.walk.stalled);
    ASSERT_EQ(seen.subframes.size(), with.peaks.size());
    for (size_t i = 0; i < seen.subframes.size(); ++i) {
        const SeenPeakSubframe& s = seen.subframes[i];
        const SeenPeakSubframe& base = plain.subframes[i];
        ASSERT_EQ(s.channels.size(), with.peaks[i].size());
        for (size_t k = 0; k < s.channels.size(); ++k) {
            const SeenPeakChannel& ch = s.channels[k];
            EXPECT_EQ(ch.list, with.lists[i][k]) << "subframe " << i << " channel " << ch.channel;
            std::vector<int32_t> expected = base.channels[k].coefficients;
            int32_t l = starts[i] - 1;
            for (const ModelPeak& peak : with.peaks[i][k]) {
                uint16_t size = 0;
                const int32_t* table = wma_enh_band_table(with.tables[i], &size);
                const int32_t m = wma_peak_level(table, size, peak.value.index);
                auto [u, v] = shapeValues(peak.value.shape, m);
                if (peak.value.sign != 0) {
                    u = -u;
                    v = -v;
                }
                const int32_t w = peak.position;
                if (w < l) {
                    l = w;
                    continue;
                }
                if (w < ch.size) expected[static_cast<size_t>(w)] = scaledPeak(u, s.shift);
                l = w + 1;
                if (l < ch.size && v != 0) expected[static_cast<size_t>(l)] = scaledPeak(v, s.shift);
            }
            EXPECT_EQ(ch.coefficients, expected) << "subframe " << i << " channel " << ch.channel;
        }
    }
}

// Both passes of the peak stream: `first` without peaks, then `with`, its peaks written from the
// start bins the decoder shows for `first`.
bool writePeakStreams(PeakStream& first, PeakStream& with, std::string& error) {
    if (!writePeakStream({}, first, error)) return false;
    std::vector<int32_t> starts;
    for (const SeenPeakSubframe& s : walkPeaks(first.stream, first.stream.bytes).subframes)
        starts.push_back(s.codedLimit);
    return writePeakStream(starts, with, error);
}

// The bounded mutation run over the peak stream: seeded bit flips and cuts end in a result, never a
// crash, a hang or a sanitizer report.
TEST(WmaPeakStreams, MutatedStreamsNeverCrash) {
    PeakStream first;
    PeakStream with;
    std::string error;
    ASSERT_TRUE(writePeakStreams(first, with, error)) << error;
    const std::vector<uint8_t>& bytes = with.stream.bytes;
    std::mt19937 random(162);
    for (int round = 0; round < 80; ++round) {
        std::vector<uint8_t> damaged = bytes;
        test::flipSeededBits(damaged, random);
        if (round % 3 == 0) damaged.resize(bytes.size() / 2 + random() % (bytes.size() / 2));
        const PeakWalk run = walkPeaks(with.stream, damaged);
        EXPECT_FALSE(run.walk.stalled) << "round " << round;
        for (const SeenPeakSubframe& s : run.subframes)
            for (const SeenPeakChannel& ch : s.channels) ASSERT_LE(ch.list.size(), size_t{kWmaMaxPeaks});
    }
}

// Through the exported table (built-in tables, no peak codes) the stream plays its base layer: its
// PCM is exactly that of the same stream whose subframes carry no peaks, read from real files.
TEST(WmaPeakStreams, TheAdapterPlaysTheBaseLayer) {
    PeakStream first;
    PeakStream with;
    std::string error;
    ASSERT_TRUE(writePeakStreams(first, with, error)) << error;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("wma-peaks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    test::Decoded played[2];
    const test::ProStream* streams[2] = {&first.stream, &with.stream};
    for (int i = 0; i < 2; ++i) {
        const std::string path = (dir / (i == 0 ? "plain.wma" : "peaks.wma")).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(streams[i]->asf.data()),
                   static_cast<std::streamsize>(streams[i]->asf.size()));
        const test::WmaMedia media{"peaks", nullptr, path.c_str(), 1, 0, 44100, 2};
        ASSERT_TRUE(test::decodeFile(media, path, played[i], error)) << error;
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(played[1].channels, 2);
    EXPECT_GT(played[1].pcm.size(), size_t{6 * 2048 * 2});
    EXPECT_EQ(played[1].pcm, played[0].pcm);
}

}  // namespace
}  // namespace codecpack::wma
