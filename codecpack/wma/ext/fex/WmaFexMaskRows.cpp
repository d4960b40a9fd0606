// Frequency-extension mask rows of the audio object.
#include "WmaFexMaskRows.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexMasks.h"
#include "WmaFexPrepare.h"

namespace codecpack::wma {
namespace {

// Manages bit rows kept in one block of storage: first the full rows, then, in mode 1, half rows
// with one bit for two positions. Rows are cleared, filled with one bit per nonzero value, and
// then filtered in place by wma_fex_build_mask, after which a set bit marks a position in a long
// enough run of zeros. The state in WmaFexState records which rows are filtered and with what run,
// so clearing the rows must reset it too.
constexpr int32_t kFexMaskRowsBadStream = static_cast<int32_t>(0x80040002u);

int64_t fullOffset(const WmaAudioObject& audio, int32_t row) { return int64_t{row} * audio.frameSize / 8; }
int64_t halfOffset(const WmaAudioObject& audio, int32_t row) {
    // With a frame size of 2048 and two rows, the full rows start at bytes 0 and 256 and the half
    // rows at 512 and 640.
    return int64_t{wma_ext(audio).fexMaskCount} * audio.frameSize / 8 + int64_t{row} * audio.frameSize / 16;
}

}  // namespace

int32_t wma_fex_select_mask(WmaAudioObject& audio, int32_t row, int32_t half) {
    WmaExtension& ext = wma_ext(audio);
    if (row < 0 || row >= ext.fexMaskCount || ext.fexMasks.data() == nullptr) return kFexMaskRowsBadStream;
    if (half != 0 && audio.fexMode1 == 0) return kFexMaskRowsBadStream;
    if (ext.fex != nullptr) ext.fex->currentMaskIndex = row;
    // currentMask points into the storage itself, so writes through it change the stored row.
    audio.currentMask = ext.fexMasks.data() + (half != 0 ? halfOffset(audio, row) : fullOffset(audio, row));
    return 0;
}

int32_t wma_fex_build_mask(WmaAudioObject& audio, int32_t row, int32_t minRun, int32_t splitTransform,
                           int32_t blockSize) {
    // The limit of 32 rows comes from fexMaskBuilt, which holds one bit per row in a 32-bit word.
    if (wma_ext(audio).fex == nullptr || row < 0 || row >= wma_ext(audio).fexMaskCount || row >= 32 ||
        wma_ext(audio).fexMasks.data() == nullptr || blockSize < 0 || blockSize > audio.frameSize)
        return kFexMaskRowsBadStream;
    WmaFexState& fex = *wma_ext(audio).fex;
    const uint32_t bit = 1u << row;
    if ((fex.fexMaskBuilt & bit) != 0) {
        if (fex.fexMaskRun == minRun) return 0;
        fex.fexMaskBuilt = 0;
        fex.fexMasksMerged = 0;
    }
    // From version 2 the rows of a mask group share their bits before any is filtered.
    if (fex.version >= 2) fex_merge_masks(audio);
    uint8_t* full = wma_ext(audio).fexMasks.data() + fullOffset(audio, row);
    if (splitTransform != 0) {
        if (audio.fexMode1 == 0) return kFexMaskRowsBadStream;  // only mode 1 keeps half rows
        // The half row must come first, since filtering the full row overwrites the bits it is
        // made from. A half-row position spans two full positions, hence the doubled run for the
        // full row.
        wma_fex_half_mask(wma_ext(audio).fexMasks.data() + halfOffset(audio, row), full, blockSize, minRun);
        wma_fex_zero_runs(full, blockSize, 2 * minRun);
    } else {
        wma_fex_zero_runs(full, blockSize, minRun);
    }
    fex.fexMaskBuilt |= bit;
    fex.fexMaskRun = minRun;
    return 0;
}

void wma_fex_clear_masks(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fexMasks.data() != nullptr) {
        const int64_t rows = int64_t{ext.fexMaskCount} * audio.frameSize;
        // Full rows take an eighth of a byte per position and half rows a sixteenth, together
        // 3/16: two rows of 2048 need 768 bytes.
        const int64_t bytes = audio.fexMode1 != 0 ? rows * 3 / 16 : rows / 8;
        std::memset(ext.fexMasks.data(), 0,
                    static_cast<size_t>(std::min<int64_t>(bytes, ext.fexMasks.size())));
    }
    if (ext.fex != nullptr) {
        ext.fex->fexMaskBuilt = 0;
        // No row counts as filtered now, so the next wma_fex_build_mask runs the filter whatever
        // run it is given.
        ext.fex->fexMaskRun = -1;
        ext.fex->fexMasksMerged = 0;
    }
}

void wma_fex_values_mask(WmaAudioObject& audio, const int32_t* values, int32_t count) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr || ext.fex->fromBase != 0 || ext.fex->regionRunSet == 0) return;
    // The row may be a half row near the end of the storage: never write past it.
    const uint8_t* store = ext.fexMasks.data();
    if (audio.currentMask == nullptr || store == nullptr || audio.currentMask < store ||
        audio.currentMask >= store + ext.fexMasks.size())
        return;
    const int64_t room = static_cast<int64_t>(ext.fexMasks.size()) - (audio.currentMask - store);
    const int64_t bytes = std::min<int64_t>(audio.frameSize / 8, room);
    std::memset(audio.currentMask, 0, static_cast<size_t>(bytes));
    // The count is cut to the bits cleared above; positions from count to the end of the cleared
    // bytes stay 0.
    count = static_cast<int32_t>(std::min<int64_t>(count, bytes * 8));
    for (int32_t i = 0; i < count; ++i)
        if (values[i] != 0)
            audio.currentMask[i >> 3] = static_cast<uint8_t>(audio.currentMask[i >> 3] | (1u << (i & 7)));
}

}  // namespace codecpack::wma
