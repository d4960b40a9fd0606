// Core rig.
#include "WmaCoreRig.h"

#include "WmaAudioSetup.h"
#include "WmaSetup.h"

namespace codecpack::wma::test {

// Hands out spans in place: `*data` points into `source.bytes`, so that vector must not be resized
// while the decoder may still read a span.
int32_t sourceCallback(WmaStreamState*, uint32_t, uint32_t, uint32_t* length, const uint8_t** data,
                       void* context, uint32_t*) {
    CallbackSource& s = *static_cast<CallbackSource*>(context);
    ++s.calls;
    // A negative `failAfter` turns this off; with 2, two spans are served and each later call
    // returns 1.
    if (s.failAfter >= 0 && static_cast<int32_t>(s.spans) >= s.failAfter) return 1;
    // Only whole spans are served. With 1000 bytes and a length of 743, the second call finds 257
    // left, returns 6 and leaves them unserved.
    if (s.bytes.size() - s.served < *length) return 6;
    *data = s.bytes.data() + s.served;
    s.served += *length;
    ++s.spans;
    return 0;
}

FormatParams standardFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond,
                            uint16_t options) {
    FormatParams s;
    s.tag = tag;
    s.channels = channels;
    s.sampleRate = rate;
    s.bytesPerSecond = bytesPerSecond;
    // One channel takes the front centre bit; any other count takes front left and right.
    s.channelMask = channels == 1 ? 0x4 : 0x3;
    s.outputChannelMask = s.channelMask;
    s.encodeOptions = options;
    return s;
}

// The handle keeps pointers to this rig's own members, which is why the rig can't be copied. No
// decoder exists until `build()` succeeds.
CoreRig::CoreRig(const FormatParams& params, const WmaTableSet* tables) {
    format.formatTag = params.tag;
    format.version = static_cast<uint16_t>(wma_version_for_tag(params.tag));
    format.channels = params.channels;
    format.sampleRate = params.sampleRate;
    format.bytesPerSecond = params.bytesPerSecond;
    format.blockAlign = params.blockAlign;
    format.bitsPerSample = params.bitsPerSample;
    format.channelMask = params.channelMask;
    format.encodeOptions = params.encodeOptions;
    format.advancedEncodeOptions = params.advancedOptions;
    format.advancedEncodeOptions2 = params.advancedOptions2;
    format.outputOptions = params.outputOptions;
    format.outputChannelMask = params.outputChannelMask;
    format.enabled = 1;
    format.outputFormat = outputFormat;
    handle.format = &format;
    handle.inputCallback = sourceCallback;
    handle.inputContext = &source;
    handle.tables = tables;
}

int32_t CoreRig::build() {
    // A failed query is returned as it is, and create isn't attempted.
    if (const int32_t rc = wma_core_query_memory(&handle); rc != 0) return rc;
    return wma_core_create(&handle, &format);
}

void pointReaderAt(WmaBitReader& r, std::vector<uint8_t>& bytes) {
    r.cache = 0;
    r.cacheBits = 0;
    r.carryCount = 0;
    r.cursor = bytes.data();
    r.bytesLeft = static_cast<uint32_t>(bytes.size());
    r.bitsConsumed = 0;
    r.endOfInput = 1;
}

int32_t pcmSample(const uint8_t* p, int bytes) {
    if (bytes == 2) return static_cast<int16_t>(p[0] | (p[1] << 8));
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16);
    // Moving bit 23 into the sign bit and shifting back extends the sign: 0x800000 becomes
    // -8388608.
    return static_cast<int32_t>(v << 8) >> 8;
}

bool decodeSource(CoreRig& rig, int channels, int bytes, std::vector<int32_t>& out, std::string& error) {
    std::vector<uint8_t> pcm(1 << 18);
    // The cap turns a decoder that keeps answering OK into a failure instead of a hang.
    for (int calls = 0; calls < 100000; ++calls) {
        const int32_t rc =
            wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
        // Running out of input is the successful end; on other errors `out` keeps the samples
        // already appended.
        if (rc == kWmaNoInput) return true;
        if (rc != kWmaOk) {
            error = "decode: " + std::to_string(rc);
            return false;
        }
        // Counts interleaved samples: 2048 frames of 2 channels give 4096.
        const size_t n = static_cast<size_t>(rig.format.lastOutputFrames) * static_cast<size_t>(channels);
        for (size_t i = 0; i < n; ++i)
            out.push_back(pcmSample(pcm.data() + i * static_cast<size_t>(bytes), bytes));
    }
    error = "the decoder never asked for more input";
    return false;
}

// Only `stages` is assigned here; a rig that needs a particular `version` field sets it itself.
std::unique_ptr<WmaAudioObject> proAudioObject() {
    std::unique_ptr<WmaAudioObject> audio = audio_object_new();
    audio->stages = wma_version_for(3, false);
    return audio;
}

}  // namespace codecpack::wma::test
