// What differs between the stream versions (standard, Pro, Lossless) at the points where the shared
// frame and subframe machines of this folder and the frame driver reach them, behind one interface:
// the driver calls no version's routine but through it. Set-up picks the version from the format
// tag (stream/WmaSetup.cpp) and the audio object keeps it.
#pragma once

#include <cstdint>

#include "WmaCodes.h"
#include "WmaFraction.h"

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;
struct WmaDecoderContext;

class WmaVersion {
public:
    virtual ~WmaVersion() = default;

    // One subframe, resumable (the frame driver's call): 0 when it is done, 0x80040004 for more
    // input, or the failure of a step.
    virtual int32_t decodeSubframe(WmaDecoderContext& context) const = 0;

    // The steps of the shared subframe header (wma_decode_subframe_header, WmaHeaderMachine.h), each
    // resumable: a state of the version's own, the quantisation step, the gain of a channel whose
    // step no modifier changes, the step modifiers, the noise bands, the scale-factor flag, and the
    // exponents, envelope or scale factors. A version that does not run the shared machines (Lossless)
    // keeps the defaults.
    virtual int32_t readHeaderState(WmaDecoderContext&) const { return kWmaBadData; }
    virtual int32_t readQuantStep(WmaDecoderContext&) const { return kWmaBadData; }
    virtual WmaFraction unmodifiedStepGain() const { return kWmaFracOne; }
    virtual int32_t readStepModifiers(WmaDecoderContext&) const { return kWmaOk; }
    virtual int32_t readNoiseBands(WmaDecoderContext&) const { return kWmaBadData; }
    virtual int32_t readScaleFlag(WmaDecoderContext&) const { return kWmaBadData; }
    virtual int32_t readEnvelope(WmaDecoderContext&) const { return kWmaBadData; }

    // The steps of the shared subframe decoder (wma_subframe_decode, WmaSubframeDecoder.h), in the
    // order it calls them. After the header and the channels' start positions: *next is the
    // coefficient state unless the version sends the subframe elsewhere (Pro's pure-lossless ones).
    virtual int32_t beginSubframe(WmaDecoderContext&, int32_t* /*next*/) const { return kWmaOk; }
    // The words of a channel's samples cleared before its coefficients are placed.
    virtual int32_t clearedWords(const WmaAudioObject&, const WmaChannelState&) const { return 0; }
    // The coefficient position each channel starts at, and the coefficient reader's start for the
    // first channel (null) and after each channel.
    virtual int32_t firstCoefficient(const WmaAudioObject&) const { return 0; }
    virtual void startCoefficients(WmaDecoderContext&, WmaChannelState* /*channel*/) const {}
    // One coded channel's coefficients, resumable.
    virtual int32_t channelCoefficients(WmaDecoderContext&, WmaChannelState&) const { return kWmaBadData; }
    // After each channel's coefficients, and after the last one's.
    virtual void channelDone(WmaDecoderContext&) const {}
    virtual int32_t coefficientsDone(WmaDecoderContext&) const { return kWmaOk; }
    // The channels of a subframe that beginSubframe sent elsewhere (Pro's pure-lossless state).
    virtual int32_t otherChannels(WmaDecoderContext&) const { return kWmaBadData; }
    // The subframe's reconstruction.
    virtual int32_t reconstructSubframe(WmaDecoderContext&) const { return kWmaBadData; }

    // Asked only of version-3 streams: the start delay of the first frame; the extension layers'
    // output delay, a channel's window in their ring and their PCM; a block down-mixed as it is
    // written (true when done).
    virtual void startDelay(WmaAudioObject&, int32_t /*flag*/) const {}
    virtual int32_t extensionOutputDelay(const WmaAudioObject&) const { return 0; }
    virtual int32_t placeExtensionChannel(WmaAudioObject&, WmaChannelState&) const { return kWmaOk; }
    virtual int32_t extensionPcm(WmaAudioObject&, int32_t* count, uint8_t* /*output*/, int32_t /*bytes*/,
                                 int32_t /*channels*/) const {
        *count = 0;
        return kWmaOk;
    }
    virtual bool mixAtEmit(WmaDecoderContext&, uint8_t* /*out*/, int32_t /*frames*/) const { return false; }
    // Lossless streams: the frames a tile makes deliverable, and up to *count frames of PCM within
    // `capacity` bytes.
    virtual int32_t losslessSamplesReady(WmaAudioObject&) const { return 0; }
    virtual int32_t losslessPcm(WmaAudioObject&, WmaDecoderContext*, int32_t* count, uint8_t* /*buffer*/,
                                int32_t /*capacity*/) const {
        *count = 0;
        return kWmaOk;
    }

    // The driver's calls (stream/), in the order a decoder meets them. At set-up: after the audio
    // object's configuration; the version's own buffers in the object's allocation pass and their
    // reset at every restart; the channel states' set-up; the coefficient readers; the extension
    // layers' readers once the decoder is complete.
    virtual void configured(WmaDecoderContext&) const {}
    virtual int32_t allocateBuffers(WmaAudioObject&) const { return kWmaOk; }
    virtual void resetBuffers(WmaAudioObject&) const {}
    virtual int32_t setUpChannels(WmaAudioObject&, WmaChannelState* /*channels*/) const { return kWmaOk; }
    virtual int32_t setUpCoefficientReaders(WmaDecoderContext&) const { return kWmaOk; }
    virtual int32_t setUpExtension(WmaDecoderContext&) const { return kWmaOk; }
    // Each frame: its start (after the frame's counters), the end of each subframe (the overlap
    // into the output windows, or Lossless's move of the tile's samples), its end (`wrapped` is what
    // the extension position lost when it wrapped), and the count of frames it delivers when the
    // output comes from elsewhere than the windows.
    virtual int32_t frameStarted(WmaAudioObject&) const { return kWmaOk; }
    virtual int32_t subframeFinished(WmaAudioObject&) const = 0;
    virtual int32_t frameEnded(WmaAudioObject&, int32_t /*wrapped*/) const { return kWmaOk; }
    virtual int32_t deliveredFrames(WmaDecoderContext&, int32_t* /*count*/) const { return kWmaOk; }
    // After a retrieval: what is left to deliver, no more than the extension ring can still hand out.
    virtual int32_t framesLeft(const WmaAudioObject&, int32_t remaining) const { return remaining; }
};

}  // namespace codecpack::wma
