// A channel-extension decoder below the core: an audio object with the ring, the channel extension's
// state and its stand-in quantiser codes, whose frames a test drives by hand (base output written
// into the coded channels' extension input, the extension data read by the control layer and the
// channel extension, tiles cut, committed and pulled as 32-bit words).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaChexWriter.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtTestRig.h"
#include "WmaExtension.h"
#include "WmaSubframeSetup.h"
#include "WmaTransform.h"

namespace codecpack::wma::test {

inline int32_t emitChexWords(WmaAudioObject* audio, uint8_t* out, int32_t frames) {
    auto* w = reinterpret_cast<int32_t*>(out);
    for (int32_t j = 0; j < frames; ++j)
        for (int32_t c = 0; c < audio->channels; ++c)
            w[j * audio->channels + c] = audio->channelStates[c].outputCursor[j];
    return kWmaOk;
}

// Mode 2 with the channel extension on every frame, four equal extension tiles a frame (e = 16,
// f = 4), a pool of nine parameter sets; `sourceChannels` of the layout's channels are coded.
class ChexTileRig {
public:
    ChexTileRig(const std::vector<uint8_t>& bytes, int32_t bits, int32_t frameSize, uint16_t channels,
                uint16_t sourceChannels, uint32_t mask)
        : channels_(channels), frameSize_(frameSize) {
        reader_ = codes_.reader(bytes, bits);
        WmaAudioObject& a = audio();
        a.version = 3;
        a.frameSize = frameSize;
        a.channels = a.layoutChannels = channels;
        a.sourceChannels = sourceChannels;
        a.channelMask = a.layoutChannelMask = mask;
        a.extensionMode = 2;
        a.fexMode23 = 1;
        a.chexOn = a.chexActive = 1;
        a.extTilesOn = 1;
        a.advancedEncodeOptions = 7u << 3 | 2u << 10;
        a.coefficientGuardBits = 5;
        a.transformDctIV = dct_iv;
        a.fft = fft_complex;
        a.emitPcm = emitChexWords;
        a.containerBytes = 4;
        a.channelStates = channels_.data();
        EXPECT_EQ(wma_ext_make_channels(a, static_cast<int32_t>(channels_.size())), kWmaOk);
        if (channels == 2) channels_[1].derivedChannel = 1;  // a stereo pair codes one channel
        ok_ = wmaAllocate(a.tileList, 64 * kWmaTileWords) == kWmaOk;
        wma_ext_install_slots(wma_ext(a).extSlots);
        wma_ext(a).chexState = std::make_unique<WmaChexState>();
        ok_ = ok_ && wma_ext(a).extSlots.chexInit(a) == kWmaOk && wma_ext_ring_init(a) == kWmaOk;
        if (ok_) wma_ext(a).extTileRing->tilingMode = 0;
    }
    ~ChexTileRig() {
        wma_ext_ring_free(audio());
        if (wma_ext(audio()).extSlots.chexFree != nullptr) wma_ext(audio()).extSlots.chexFree(audio());
    }
    ChexTileRig(const ChexTileRig&) = delete;
    ChexTileRig& operator=(const ChexTileRig&) = delete;

    bool ok() const { return ok_; }
    WmaAudioObject& audio() { return reader_->audio(); }
    WmaDecoderContext& context() { return reader_->context(); }
    WmaChannelState& channel(int32_t c) { return channels_[static_cast<size_t>(c)]; }
    const StandInChexCodes& codes() const { return codes_; }
    int32_t consumed() const { return reader_->consumed(); }

    // Runs `frames` frames: the base output of every coded channel (`base(channel, position)`,
    // before the 5 guard bits), the frame's extension data, tiling, commit and the PCM pull into
    // `out` (interleaved words). A frame whose extension data are refused is dropped like any bad
    // frame (its tiles are marked as lacking parameters) and its refusal ends the run; any other
    // failure ends it at once.
    int32_t run(int32_t frames, const std::function<int32_t(int32_t, int64_t)>& base,
                std::vector<int32_t>& out) {
        if (!ok_) return kWmaBadData;
        WmaAudioObject& a = audio();
        WmaExtTileRing& ring = *wma_ext(a).extTileRing;
        const int32_t n = frameSize_;
        const int32_t count = static_cast<int32_t>(channels_.size());
        std::vector<int32_t> chunk(static_cast<size_t>(count) * 0x8000);
        for (int32_t k = 1; k <= frames; ++k) {
            if (const int32_t rc = wma_ext_reconstruct_pending(a); rc != kWmaOk) return rc;
            a.extPosition = (k - 1) * n;
            for (int32_t ch = 0; ch < count; ++ch)
                if (const int32_t rc = wma_ext_rebase_channel(a, channel(ch)); rc != kWmaOk) return rc;
            for (int32_t ch = 0; ch < count; ++ch) {
                if (channel(ch).derivedChannel != 0) continue;  // rebuilt, never coded
                for (int32_t p = (k - 2) * n; p < (k - 1) * n; ++p) {
                    const int64_t index = p - ring.channelBufferPos[ch];
                    if (index >= 0 && index < ring.inputWords)
                        wma_ext(a).channels[ch].extInput[index] = base(ch, p) * 32;
                }
            }
            for (int32_t ch = 0; ch < count; ++ch) {
                ring.channelInputPos[ch] = (k - 1) * n;
                ring.channelBufferPos[ch] = ring.channelBufferPos[0];
            }
            // The control layer reads the frame and tile headers (the channel extension's
            // configuration and quantisers, the tiling mode); the frame is tiled; the tile step reads
            // the parameters of the frame's tiles.
            int32_t parsed = wma_ext_read_frame_header(context());
            if (parsed == kWmaOk) parsed = wma_ext_read_tile_header(context());
            if (parsed == kWmaOk && a.chexActive == 0) parsed = kWmaBadData;
            int32_t* tile = a.tileList.data();
            std::memset(tile, 0, sizeof(int32_t) * kWmaTileWords);
            tile[2] = n;
            a.tileCount = 1;
            if (const int32_t rc = wma_ext_tile_frame(a, 0); rc != kWmaOk) return rc;
            int32_t lacking = 1;
            if (parsed == kWmaOk) parsed = wma_chex_tile_step(context(), &lacking);
            if (parsed == kWmaOk && lacking != 0) parsed = kWmaBadData;
            if (parsed != kWmaOk) wma_ext_mark_chex_missing(a);
            wma_ext_output_available(a);
            if (const int32_t rc = wma_ext_ring_commit(a, 0); rc != kWmaOk) return rc;
            int32_t pulled = 0x7FFF;
            if (const int32_t rc = wma_ext_pull_pcm(a, &pulled, reinterpret_cast<uint8_t*>(chunk.data()),
                                                    static_cast<int32_t>(chunk.size() * 4), count);
                rc != kWmaOk)
                return rc;
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(pulled) * count);
            if (parsed != kWmaOk) return parsed;
        }
        return kWmaOk;
    }

private:
    StandInChexCodes codes_;
    std::unique_ptr<ExtReaderRig> reader_;
    std::vector<WmaChannelState> channels_;
    int32_t frameSize_;
    bool ok_ = false;
};

}  // namespace codecpack::wma::test
