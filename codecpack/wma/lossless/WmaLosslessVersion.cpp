// Lossless streams: the tile driver and the delivery of their samples.
#include "WmaLosslessVersion.h"

#include "WmaLossless.h"

namespace codecpack::wma {

int32_t WmaLosslessVersion::decodeSubframe(WmaDecoderContext& context) const {
    return wma_lossless_decode_subframe(context);
}

int32_t WmaLosslessVersion::losslessPcm(WmaAudioObject& audio, WmaDecoderContext* context, int32_t* count,
                                        uint8_t* buffer, int32_t capacity) const {
    return wma_lossless_get_pcm(audio, context, count, buffer, capacity);
}

}  // namespace codecpack::wma
