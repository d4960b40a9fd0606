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
struct WmaExtension;
struct WmaLosslessState;
struct WmaProState;
struct WmaStandardState;

class WmaVersion {
public:
    virtual ~WmaVersion() = default;

    // The state a version keeps for the routines of its folders, null where the version has none:
    // the Lossless predictor state of Lossless tiles and of Pro's pure-lossless subframes, Pro's own
    // (with its extension layers'), and that of versions 1 and 2.
    WmaLosslessState* lossless() const { return lossless_; }
    WmaProState* pro() const { return pro_; }
    WmaStandardState* standard() const { return standard_; }
    // The extension layers' records, which Pro owns within its state: the layers (ext/) reach them
    // here rather than through Pro's state, which they do not see.
    WmaExtension* ext() const { return ext_; }

    // One subframe, resumable (the frame driver's call): 0 when it is done, 0x80040004 for more
    // input, or the failure of a step.
    virtual int32_t decodeSubframe(WmaDecoderContext& context) = 0;

    // The steps of the shared subframe header (wma_decode_subframe_header, WmaHeaderMachine.h), each
    // resumable: a state of the version's own, the quantisation step, the gain of a channel whose
    // step no modifier changes, the step modifiers, the noise bands, the scale-factor flag, and the
    // exponents, envelope or scale factors. A version that does not run the shared machines (Lossless)
    // keeps the defaults.
    virtual int32_t readHeaderState(WmaDecoderContext&) { return kWmaBadData; }
    virtual int32_t readQuantStep(WmaDecoderContext&) { return kWmaBadData; }
    virtual WmaFraction unmodifiedStepGain() { return kWmaFracOne; }
    virtual int32_t readStepModifiers(WmaDecoderContext&) { return kWmaOk; }
    virtual int32_t readNoiseBands(WmaDecoderContext&) { return kWmaBadData; }
    virtual int32_t readScaleFlag(WmaDecoderContext&) { return kWmaBadData; }
    virtual int32_t readEnvelope(WmaDecoderContext&) { return kWmaBadData; }

    // The steps of the shared subframe decoder (wma_subframe_decode, WmaSubframeDecoder.h), in the
    // order it calls them. After the header and the channels' start positions: *next is the
    // coefficient state unless the version sends the subframe elsewhere (Pro's pure-lossless ones).
    virtual int32_t beginSubframe(WmaDecoderContext&, int32_t* /*next*/) { return kWmaOk; }
    // The words of a channel's samples cleared before its coefficients are placed.
    virtual int32_t clearedWords(const WmaAudioObject&, const WmaChannelState&) { return 0; }
    // The coefficient position each channel starts at, and the coefficient reader's start for the
    // first channel (null) and after each channel.
    virtual int32_t firstCoefficient(const WmaAudioObject&) { return 0; }
    virtual void startCoefficients(WmaDecoderContext&, WmaChannelState* /*channel*/) {}
    // One coded channel's coefficients, resumable.
    virtual int32_t channelCoefficients(WmaDecoderContext&, WmaChannelState&) { return kWmaBadData; }
    // After each channel's coefficients, and after the last one's.
    virtual void channelDone(WmaDecoderContext&) {}
    virtual int32_t coefficientsDone(WmaDecoderContext&) { return kWmaOk; }
    // The channels of a subframe that beginSubframe sent elsewhere (Pro's pure-lossless state).
    virtual int32_t otherChannels(WmaDecoderContext&) { return kWmaBadData; }
    // The subframe's reconstruction.
    virtual int32_t reconstructSubframe(WmaDecoderContext&) { return kWmaBadData; }

    // Asked only of version-3 streams: the start delay of the first frame; the extension layers'
    // output delay, a channel's window in their ring and their PCM; a block down-mixed as it is
    // written (true when done).
    virtual void startDelay(WmaAudioObject&, int32_t /*flag*/) {}
    virtual int32_t extensionOutputDelay(const WmaAudioObject&) { return 0; }
    // Whether the extension layers' ring exists (their PCM then comes through extensionPcm).
    virtual bool extensionRingMade(const WmaAudioObject&) { return false; }
    virtual int32_t placeExtensionChannel(WmaAudioObject&, WmaChannelState&) { return kWmaOk; }
    virtual int32_t extensionPcm(WmaAudioObject&, int32_t* count, uint8_t* /*output*/, int32_t /*bytes*/,
                                 int32_t /*channels*/) {
        *count = 0;
        return kWmaOk;
    }
    virtual bool mixAtEmit(WmaDecoderContext&, uint8_t* /*out*/, int32_t /*frames*/) { return false; }
    // Lossless streams: the frames a tile makes deliverable, and up to *count frames of PCM within
    // `capacity` bytes.
    virtual int32_t losslessSamplesReady(WmaAudioObject&) { return 0; }
    virtual int32_t losslessPcm(WmaAudioObject&, WmaDecoderContext*, int32_t* count, uint8_t* /*buffer*/,
                                int32_t /*capacity*/) {
        *count = 0;
        return kWmaOk;
    }

    // The driver's calls (stream/), in the order a decoder meets them. At set-up: after the audio
    // object's configuration; the version's own buffers in the object's allocation pass and their
    // reset at every restart; the channel states' set-up; the coefficient readers; the extension
    // layers' readers once the decoder is complete.
    virtual void configured(WmaDecoderContext&) {}
    virtual int32_t allocateBuffers(WmaAudioObject&) { return kWmaOk; }
    virtual void resetBuffers(WmaAudioObject&) {}
    virtual int32_t setUpChannels(WmaAudioObject&, WmaChannelState* /*channels*/) { return kWmaOk; }
    virtual int32_t setUpCoefficientReaders(WmaDecoderContext&) { return kWmaOk; }
    virtual int32_t setUpExtension(WmaDecoderContext&) { return kWmaOk; }
    // Each frame: its start (after the frame's counters), the end of each subframe (the overlap
    // into the output windows, or Lossless's move of the tile's samples), its end (`wrapped` is what
    // the extension position lost when it wrapped), and the count of frames it delivers when the
    // output comes from elsewhere than the windows.
    virtual int32_t frameStarted(WmaAudioObject&) { return kWmaOk; }
    virtual int32_t subframeFinished(WmaAudioObject&) = 0;
    virtual int32_t frameEnded(WmaAudioObject&, int32_t /*wrapped*/) { return kWmaOk; }
    virtual int32_t deliveredFrames(WmaDecoderContext&, int32_t* /*count*/) { return kWmaOk; }
    // After a retrieval: what is left to deliver, no more than the extension ring can still hand out.
    virtual int32_t framesLeft(const WmaAudioObject&, int32_t remaining) { return remaining; }

protected:
    WmaVersion(WmaLosslessState* lossless, WmaProState* pro, WmaStandardState* standard)
        : lossless_(lossless), pro_(pro), standard_(standard) {}
    // Pro's constructor body lends its extension records, once its state (which holds them) is made.
    void lendExtension(WmaExtension* ext) { ext_ = ext; }
    WmaVersion(const WmaVersion&) = delete;
    WmaVersion& operator=(const WmaVersion&) = delete;

private:
    WmaLosslessState* lossless_ = nullptr;
    WmaProState* pro_ = nullptr;
    WmaStandardState* standard_ = nullptr;
    WmaExtension* ext_ = nullptr;
};

}  // namespace codecpack::wma
