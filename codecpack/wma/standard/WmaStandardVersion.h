// Versions 1 and 2 behind the version interface: the standard subframe header, run-level
// coefficients placed band by band, and their reconstruction; streams with an LPC envelope or noise
// substitution go through their own subframe machine (wma_subframe_decode_envelope).
#pragma once

#include <cstdint>

#include "WmaStandardState.h"
#include "WmaVersion.h"

namespace codecpack::wma {

class WmaStandardVersion final : public WmaVersion {
public:
    WmaStandardVersion() : WmaVersion(nullptr, nullptr, &state_) {}

    int32_t decodeSubframe(WmaDecoderContext& context) override;
    int32_t readHeaderState(WmaDecoderContext& context) override;
    int32_t readQuantStep(WmaDecoderContext& context) override;
    int32_t readNoiseBands(WmaDecoderContext& context) override;
    int32_t readScaleFlag(WmaDecoderContext& context) override;
    int32_t readEnvelope(WmaDecoderContext& context) override;
    int32_t clearedWords(const WmaAudioObject& audio, const WmaChannelState& channel) override;
    int32_t firstCoefficient(const WmaAudioObject& audio) override;
    void startCoefficients(WmaDecoderContext& context, WmaChannelState* channel) override;
    int32_t channelCoefficients(WmaDecoderContext& context, WmaChannelState& channel) override;
    void channelDone(WmaDecoderContext& context) override;
    int32_t reconstructSubframe(WmaDecoderContext& context) override;

    int32_t setUpCoefficientReaders(WmaDecoderContext& context) override;
    int32_t subframeFinished(WmaAudioObject& audio) override;
    void resetBuffers(WmaAudioObject& audio) override;

private:
    WmaStandardState state_;
};

// The subframe machine of standard streams with an LPC envelope or noise substitution: header,
// coefficients through the context's standardCoefficientDecoder, reconstruction under the envelope.
// 0 when the subframe is done; 0x80040004 for more input; the failures of the steps.
int32_t wma_subframe_decode_envelope(WmaDecoderContext* context);

}  // namespace codecpack::wma
