// Version 3 (Pro) behind the version interface: the Pro subframe header, the coefficient slot, the
// extension layers' steps around them, pure-lossless subframes, the Pro reconstruction, and the
// start delay, extension output and down-mix at the writer that only Pro streams have.
#pragma once

#include <cstdint>

#include "WmaLosslessState.h"
#include "WmaProState.h"
#include "WmaVersion.h"

namespace codecpack::wma {

// Hooks the Pro format into the shared subframe decoder, mostly by forwarding to free functions
// that work on the caller's context or audio object. The object itself owns the pure-lossless and
// extension state and hands pointers to both to its base. Where a hook chains several calls, the
// first failing code is returned at once and the later calls do not run. The tile ring is followed
// through frameStarted, subframeFinished and frameEnded, which touch it only while extTilesOn is
// set.
class WmaProVersion final : public WmaVersion {
public:
    // The base is constructed before the members, so its constructor receives addresses of objects
    // not yet alive; lendExtension runs in the body, when state_ exists.
    WmaProVersion() : WmaVersion(&pureLossless_, &state_, nullptr) { lendExtension(&state_.ext); }

    int32_t decodeSubframe(WmaDecoderContext& context) override;
    int32_t readHeaderState(WmaDecoderContext& context) override;
    int32_t readQuantStep(WmaDecoderContext& context) override;
    WmaFraction unmodifiedStepGain() override;
    int32_t readStepModifiers(WmaDecoderContext& context) override;
    int32_t readScaleFlag(WmaDecoderContext& context) override;
    int32_t readEnvelope(WmaDecoderContext& context) override;
    // Writes *next only for a pure-lossless subframe; otherwise the caller's value stands.
    int32_t beginSubframe(WmaDecoderContext& context, int32_t* next) override;
    int32_t clearedWords(const WmaAudioObject& audio, const WmaChannelState& channel) override;
    int32_t firstCoefficient(const WmaAudioObject& audio) override;
    void startCoefficients(WmaDecoderContext& context, WmaChannelState* channel) override;
    int32_t channelCoefficients(WmaDecoderContext& context, WmaChannelState& channel) override;
    // With rateShiftDown set, codedLimit is capped at half the first subframe channel's size: 2048
    // gives at most 1024.
    int32_t coefficientsDone(WmaDecoderContext& context) override;
    int32_t otherChannels(WmaDecoderContext& context) override;
    int32_t reconstructSubframe(WmaDecoderContext& context) override;

    void startDelay(WmaAudioObject& audio, int32_t flag) override;
    int32_t extensionOutputDelay(const WmaAudioObject& audio) override;
    bool extensionRingMade(const WmaAudioObject& audio) override;
    int32_t placeExtensionChannel(WmaAudioObject& audio, WmaChannelState& channel) override;
    int32_t extensionPcm(WmaAudioObject& audio, int32_t* count, uint8_t* output, int32_t bytes,
                         int32_t channels) override;
    bool mixAtEmit(WmaDecoderContext& context, uint8_t* out, int32_t frames) override;

    void configured(WmaDecoderContext& context) override;
    int32_t allocateBuffers(WmaAudioObject& audio) override;
    void resetBuffers(WmaAudioObject& audio) override;
    int32_t setUpChannels(WmaAudioObject& audio, WmaChannelState* channels) override;
    // Without proCoefficients neither hook is installed, which is why startCoefficients tests the
    // reset pointer.
    int32_t setUpCoefficientReaders(WmaDecoderContext& context) override;
    int32_t setUpExtension(WmaDecoderContext& context) override;
    int32_t frameStarted(WmaAudioObject& audio) override;
    int32_t subframeFinished(WmaAudioObject& audio) override;
    int32_t frameEnded(WmaAudioObject& audio, int32_t wrapped) override;
    int32_t deliveredFrames(WmaDecoderContext& context, int32_t* count) override;
    // With 512 remaining and 300 available in the ring, the answer is 300.
    int32_t framesLeft(const WmaAudioObject& audio, int32_t remaining) override;

private:
    // The predictor parameters of the pure-lossless subframes (no inter-channel filter).
    WmaLosslessState pureLossless_;
    WmaProState state_;
};

}  // namespace codecpack::wma
