// Lossless streams: the tile driver, the delivery of their samples, and the filters' buffers.
#include "WmaLosslessVersion.h"

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaLossless.h"

namespace codecpack::wma {

int32_t WmaLosslessVersion::decodeSubframe(WmaDecoderContext& context) {
    return wma_lossless_decode_subframe(context);
}

int32_t WmaLosslessVersion::losslessPcm(WmaAudioObject& audio, WmaDecoderContext* context, int32_t* count,
                                        uint8_t* buffer, int32_t capacity) {
    return wma_lossless_get_pcm(audio, context, count, buffer, capacity);
}

// Also spends what is left of each channel's start delay.
int32_t WmaLosslessVersion::losslessSamplesReady(WmaAudioObject& audio) {
    return lossless_samples_ready(audio);
}

// The inter-channel filter, sized for the largest order.
int32_t WmaLosslessVersion::allocateBuffers(WmaAudioObject& audio) {
    if (const int32_t rc = mclms_alloc(audio, state_.mclms); rc != kWmaOk) return rc;
    mclms_reset(audio, state_.mclms);
    return kWmaOk;
}

int32_t WmaLosslessVersion::setUpChannels(WmaAudioObject& audio, WmaChannelState* channels) {
    return lossless_filters_alloc(audio, channels);
}

int32_t WmaLosslessVersion::subframeFinished(WmaAudioObject& audio) {
    return wma_lossless_move_samples(audio);
}

}  // namespace codecpack::wma
