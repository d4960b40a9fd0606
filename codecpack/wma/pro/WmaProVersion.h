// Version 3 (Pro) behind the version interface: the Pro subframe header, the coefficient slot, the
// extension layers' steps around them, pure-lossless subframes, the Pro reconstruction, and the
// start delay, extension output and down-mix at the writer that only Pro streams have.
#pragma once

#include <cstdint>

#include "WmaVersion.h"

namespace codecpack::wma {

class WmaProVersion final : public WmaVersion {
public:
    int32_t decodeSubframe(WmaDecoderContext& context) const override;
    int32_t readHeaderState(WmaDecoderContext& context) const override;
    int32_t readQuantStep(WmaDecoderContext& context) const override;
    WmaFraction unmodifiedStepGain() const override;
    int32_t readStepModifiers(WmaDecoderContext& context) const override;
    int32_t readScaleFlag(WmaDecoderContext& context) const override;
    int32_t readEnvelope(WmaDecoderContext& context) const override;
    int32_t beginSubframe(WmaDecoderContext& context, int32_t* next) const override;
    int32_t clearedWords(const WmaAudioObject& audio, const WmaChannelState& channel) const override;
    int32_t firstCoefficient(const WmaAudioObject& audio) const override;
    void startCoefficients(WmaDecoderContext& context, WmaChannelState* channel) const override;
    int32_t channelCoefficients(WmaDecoderContext& context, WmaChannelState& channel) const override;
    int32_t coefficientsDone(WmaDecoderContext& context) const override;
    int32_t otherChannels(WmaDecoderContext& context) const override;
    int32_t reconstructSubframe(WmaDecoderContext& context) const override;

    void startDelay(WmaAudioObject& audio, int32_t flag) const override;
    int32_t extensionOutputDelay(const WmaAudioObject& audio) const override;
    int32_t placeExtensionChannel(WmaAudioObject& audio, WmaChannelState& channel) const override;
    int32_t extensionPcm(WmaAudioObject& audio, int32_t* count, uint8_t* output, int32_t bytes,
                         int32_t channels) const override;
    bool mixAtEmit(WmaDecoderContext& context, uint8_t* out, int32_t frames) const override;

    void configured(WmaDecoderContext& context) const override;
    int32_t allocateBuffers(WmaAudioObject& audio) const override;
    void resetBuffers(WmaAudioObject& audio) const override;
    int32_t setUpChannels(WmaAudioObject& audio, WmaChannelState* channels) const override;
    int32_t setUpCoefficientReaders(WmaDecoderContext& context) const override;
    int32_t setUpExtension(WmaDecoderContext& context) const override;
    int32_t frameStarted(WmaAudioObject& audio) const override;
    int32_t subframeFinished(WmaAudioObject& audio) const override;
    int32_t frameEnded(WmaAudioObject& audio, int32_t wrapped) const override;
    int32_t deliveredFrames(WmaDecoderContext& context, int32_t* count) const override;
    int32_t framesLeft(const WmaAudioObject& audio, int32_t remaining) const override;
};

}  // namespace codecpack::wma
