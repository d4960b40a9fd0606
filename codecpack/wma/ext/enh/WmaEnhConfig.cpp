// The enhancement layer's configuration and per-frame header.
#include "WmaEnhConfig.h"

#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

// Fields carries its failure along, so a caller can read a whole header in sequence and check
// result() once at the end. Code that loops on a field's value still has to watch result(),
// because failed reads look like zeros.
class Fields {
public:
    explicit Fields(WmaDecoderContext& context) : reader_(context.secondBitReader.get()) {}
    // One field; after the first failure every read gives 0 and the failure stays.
    uint32_t take(int n) {
        uint32_t v = 0;
        if (rc_ != kWmaOk) return 0;
        if (reader_ == nullptr) {
            rc_ = kWmaBadData;
            return 0;
        }
        rc_ = wma_bits_get(*reader_, n, &v);
        // The second reader's layer is not resumable, so a shortage is turned into damaged data
        // instead of a request for more input.
        if (rc_ == kWmaNoMoreData) rc_ = kWmaBadData;
        return rc_ == kWmaOk ? v : 0;
    }
    int32_t result() const { return rc_; }

private:
    WmaBitReader* reader_;
    int32_t rc_ = kWmaOk;
};

// A prefix code: 0 gives 0, 10 gives 1, 110 gives 2 and 111 gives 3.
void readReorder(Fields& f, WmaEnhancementLayer& layer) {
    if (f.take(1) == 0) {
        layer.reorderAllowed = 0;
    } else if (f.take(1) == 0) {
        layer.reorderAllowed = 1;
    } else {
        layer.reorderAllowed = static_cast<int32_t>(f.take(1)) + 2;
    }
}

void readBandTable(Fields& f, WmaEnhancementLayer& layer) {
    layer.bandTableFixed = static_cast<int32_t>(f.take(1));
    if (layer.bandTableFixed == 0) {
        // The index is read and the table chosen only when the table is not fixed; otherwise
        // bandTableIndex keeps its earlier value.
        layer.bandTableIndex = static_cast<int32_t>(f.take(2));
        wma_enh_choose_band_table(layer);
    }
}

void readModeOne(Fields& f, WmaEnhancementLayer& layer) {
    layer.modeOneA = f.take(1);
    layer.modeOneB = f.take(1);
    layer.rangesAsBits = f.take(1);
    layer.rangeStep = static_cast<int32_t>(f.take(2)) + 1;
    layer.rangesPerChannel = f.take(1);
}

}  // namespace

int32_t wma_read_enh_config(WmaDecoderContext& context, WmaEnhancementLayer& layer) {
    context.useSecondReader = 0;
    Fields f(context);
    layer.enhMode = f.take(1);
    // Mode 1 has its own short layout and returns here, leaving the reorder, band table and
    // overlap fields as they were.
    if (layer.enhMode == 1) {
        readModeOne(f, layer);
        layer.frameUpdates = f.take(1);
        return f.result();
    }
    readReorder(f, layer);
    layer.extraFlag = static_cast<int32_t>(f.take(1));
    readBandTable(f, layer);
    layer.frameUpdates = f.take(1);
    layer.defaultValueTable = f.take(1);
    layer.overlapLimitOn = f.take(1);
    if (layer.overlapLimitOn != 0) {
        // 0 gives a limit of 1, 10 gives 2 and 11 gives 4. With overlapLimitOn at 0, overlapLimit
        // is not written.
        if (f.take(1) == 0) {
            layer.overlapLimit = 1;
        } else {
            layer.overlapLimit = f.take(1) != 0 ? 4 : 2;
        }
    }
    return f.result();
}

int32_t wma_read_enh_frame_header(WmaDecoderContext& context, WmaEnhancementLayer& layer,
                                  WmaExtChannel* const* channels, int32_t count) {
    Fields f(context);
    if (layer.enhMode == 0) {
        // Values kept from an earlier frame are dropped for every mode 0 frame, even when the
        // frame brings no configuration update.
        for (int32_t i = 0; i < count; ++i) {
            if (channels[i] != nullptr) channels[i]->layerValuesValid = 0;
        }
        if (layer.frameUpdates != 0) {
            readReorder(f, layer);
            layer.extraFlag = static_cast<int32_t>(f.take(1));
            readBandTable(f, layer);
            layer.defaultValueTable = f.take(1);
        }
        layer.valueStep = static_cast<int32_t>(f.take(2)) + 1;
    } else if (layer.frameUpdates != 0) {
        readModeOne(f, layer);
    }
    // The header stays pending after a failed read, although some layer fields may already have
    // been overwritten.
    if (f.result() == kWmaOk) layer.headerPending = 0;
    return f.result();
}

int32_t wma_read_enh_step_modifiers(WmaDecoderContext& context, WmaExtChannel* const* channels,
                                    int32_t count) {
    // A single channel has no bits in the stream here, not even the 3-bit width.
    if (count == 1) {
        if (channels[0] != nullptr) channels[0]->stepModifierLayer = 0;
        return kWmaOk;
    }
    Fields f(context);
    const int width = static_cast<int>(f.take(3));
    for (int32_t i = 0; i < count; ++i) {
        int32_t modifier = 0;
        // A set flag means at least 1: width 0 gives 1, and width 3 with value 5 gives 6. The bits
        // are consumed for a null channel too, which keeps the following channels aligned.
        if (f.take(1) != 0) modifier = static_cast<int32_t>(width > 0 ? f.take(width) : 0) + 1;
        if (channels[i] != nullptr) channels[i]->stepModifierLayer = modifier;
    }
    return f.result();
}

int32_t wma_read_enh_quant_step(WmaDecoderContext& context, int32_t bitsPerSample, int32_t* step) {
    Fields f(context);
    const uint32_t v = f.take(6);
    // Sign-extends 6 bits: 31 stays 31, 33 becomes -31 and 32 becomes -32. Both extremes, 31 and
    // -32, start the escape.
    const int32_t value = static_cast<int32_t>(v ^ 32u) - 32;
    const int32_t sign = (v & 32u) != 0 ? -1 : 1;
    int32_t result = bitsPerSample * 90 / 16 + value;
    bool escaping = value == -32 || value == 31;
    // At 16 bits per sample the base is 90, so 31 followed by escapes 31 and 4 gives 90 + 31 + 31
    // + 4 = 156. A failed read yields 0 and ends the loop.
    while (escaping && f.result() == kWmaOk) {
        const uint32_t more = f.take(5);
        result += static_cast<int32_t>(more) * sign;
        escaping = more == 31;
        if (result < 1) {
            *step = 62;
            return kWmaBadData;
        }
    }
    *step = result;
    return f.result();
}

// Step 1 gives 16 positions and 4 bits; step 3 gives 16 / 3 = 5 positions, rounded up to 3 bits. A
// step of 0 or less falls back to 4 bits.
int32_t wma_enh_range_start_bits(int32_t rangeStep) {
    if (rangeStep <= 0) return 4;
    const int32_t span = 16 / rangeStep;
    int32_t bits = 0;
    while ((1 << bits) < span) ++bits;
    return bits;
}

}  // namespace codecpack::wma
