// Lossless streams behind the version interface: their tiles go through the Lossless tile driver
// (wma_lossless_decode_subframe) rather than the shared subframe machine, and their PCM comes from
// the decoded samples as they are.
#pragma once

#include <cstdint>

#include "WmaLosslessState.h"
#include "WmaVersion.h"

namespace codecpack::wma {

class WmaLosslessVersion final : public WmaVersion {
public:
    WmaLosslessVersion() : WmaVersion(&state_, nullptr, nullptr) {}

    int32_t decodeSubframe(WmaDecoderContext& context) override;
    int32_t losslessPcm(WmaAudioObject& audio, WmaDecoderContext* context, int32_t* count, uint8_t* buffer,
                        int32_t capacity) override;
    int32_t losslessSamplesReady(WmaAudioObject& audio) override;

    int32_t allocateBuffers(WmaAudioObject& audio) override;
    int32_t setUpChannels(WmaAudioObject& audio, WmaChannelState* channels) override;
    int32_t subframeFinished(WmaAudioObject& audio) override;

private:
    WmaLosslessState state_;
};

}  // namespace codecpack::wma
