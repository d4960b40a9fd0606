// The six operations of the WMA decoder and the adapter state behind its handle.
#include "WmaAdapter.h"

#include <algorithm>
#include <new>

#include "WmaAsfPacket.h"
#include "WmaCodes.h"
#include "WmaCore.h"
#include "WmaSetup.h"
#include "WmaWaveFormat.h"

namespace codecpack::wma {
namespace {

// Builds the value byte by byte, so the record needs no alignment and the host's byte order does
// not matter: 44 AC gives 0xAC44, which is 44100.
uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

int32_t coreReset(WmaDecoderHandle* handle) { return wma_core_reset(wma_core_context(handle)); }

}  // namespace

// The decoder pulls its bytes here. It gets a pointer into the client's input, not a copy, so that
// buffer must stay valid while the payload is being decoded.
int32_t wma_input_callback(WmaStreamState*, uint32_t, uint32_t, uint32_t* length, const uint8_t** data,
                           void* inputContext, uint32_t*) {
    WmaInputRecord* input = static_cast<WmaInputRecord*>(inputContext);
    if (input == nullptr || length == nullptr || data == nullptr) return kWmaStreamEnded;
    *data = input->data != nullptr ? input->data + input->position : nullptr;
    // A request larger than the rest uses up the payload: with 100 bytes, position 90 and 20
    // wanted, position becomes 100 and the stream is reported ended. Position never passes length
    // here, so the unsigned subtraction cannot wrap.
    if (input->length - input->position < *length) {
        input->position = input->length;
        return kWmaStreamEnded;
    }
    input->position += *length;
    return kWmaOk;
}

const WmaCoreOps& wma_core_ops() {
    static const WmaCoreOps ops{wma_core_query_memory,  wma_core_create,         wma_core_decode, coreReset,
                                wma_core_begin_payload, wma_core_release_decoder};
    return ops;
}

std::unique_ptr<WmaAdapter> WmaAdapter::create(const WmaCoreOps& ops) {
    // Each failure returns null, and the unique_ptr frees whatever was already built; the
    // destructor copes with an adapter that has no decoder yet.
    if (!wmaAllocationAllowed(sizeof(WmaAdapter))) return nullptr;
    std::unique_ptr<WmaAdapter> adapter(new (std::nothrow) WmaAdapter(ops));
    if (!adapter) return nullptr;
    adapter->format_ = wmaNew<WmaFormatRecord>();
    if (!adapter->format_ || adapter->outputFormat_.allocate(kWmaOutputFormatBytes) != kWmaOk) return nullptr;
    adapter->resetFormat();
    return adapter;
}

WmaAdapter::~WmaAdapter() { releaseDecoder(); }

void WmaAdapter::resetFormat() {
    *format_ = WmaFormatRecord{};
    outputFormat_.clear();
    // The assignment above wiped this pointer along with the other fields, so it has to be set
    // again on each reset.
    format_->outputFormat = outputFormat_.data();
    format_->outputOptions = 0x41;  // output mask from outputChannelMask, 16-bit samples in 2 bytes
    format_->outputChannelMask = 3;
    format_->enabled = 1;
}

void WmaAdapter::releaseDecoder() {
    // The core lets go of its decoder while the handle still exists. The input record goes last,
    // because the handle's inputContext points to it.
    if (handle_) ops_.release(handle_.get());
    handle_.reset();
    input_.reset();
    haveHead_ = false;
    payloadCount_ = payloadIndex_ = 0;
}

int32_t WmaAdapter::setHeadData(const uint8_t* head) {
    // A second head record replaces the first decoder entirely.
    releaseDecoder();
    resetFormat();
    WmaFormatRecord& f = *format_;
    // The head is a little-endian record passed without a length; the reads below reach byte 109,
    // so the client must supply at least 110 bytes.
    packetSize_ = le32(head + 0);
    streamNumber_ = le32(head + 4);
    f.formatTag = static_cast<uint16_t>(le16(head + 8));
    // The version follows the tag; the record's own version word is not trusted.
    f.version = static_cast<uint16_t>(wma_version_for_tag(f.formatTag));
    f.channels = static_cast<uint16_t>(le16(head + 10));
    f.sampleRate = le32(head + 12);
    // The head's rate is divided by eight to get bytes: 128000 becomes 16000.
    f.bytesPerSecond = le32(head + 16) / 8;
    f.blockAlign = le16(head + 20);
    f.bitsPerSample = le16(head + 22);
    f.channelMask = le32(head + 96);
    // Sources with more than two channels keep the output mask 3 that resetFormat has just set.
    if (f.channels <= 2) f.outputChannelMask = f.channelMask;
    f.encodeOptions = static_cast<uint16_t>(le16(head + 100));
    f.advancedEncodeOptions2 = le32(head + 104);
    f.advancedEncodeOptions = static_cast<uint16_t>(le16(head + 108));

    handle_ = wmaNew<WmaDecoderHandle>();
    input_ = wmaNew<WmaInputRecord>();
    if (!handle_ || !input_) {
        handle_.reset();
        input_.reset();
        return ERR_NO_MEMORY;
    }
    // The callback, its context and the format are in place before the first core call that takes
    // the handle. The input record must live as long as the handle does.
    handle_->inputCallback = wma_input_callback;
    handle_->inputContext = input_.get();
    handle_->format = format_.get();
    if (ops_.queryMemory(handle_.get()) != kWmaOk) {
        releaseDecoder();
        return ERR_NO_MEMORY;
    }
    // The decoder allocates all its memory itself; the memory table's block is not used.
    if (ops_.create(handle_.get(), format_.get()) != kWmaOk) {
        releaseDecoder();
        resetFormat();
        return ERR_SETUP_FAILED;
    }
    // Set only after the core accepted the head; until then setInput and decode refuse to touch
    // the handle.
    haveHead_ = true;
    return DEC_OK;
}

// Searches the current input from payloadIndex_ on for the next payload of the chosen stream and
// points the input record at it. A negative result drops the whole input; any result other than 1
// marks all its payloads as used.
bool WmaAdapter::loadNextPayload() {
    AsfPayloadSpan span;
    int32_t count = 0;
    const int32_t rc = wma_find_stream_payload(inputData_, inputLength_, packetSize_, streamNumber_,
                                               payloadIndex_, &span, &count);
    if (rc < 0) {
        payloadCount_ = 0;
        payloadIndex_ = 0;
        return false;
    }
    payloadCount_ = count;
    if (rc != 1) {
        payloadIndex_ = count;
        return false;
    }
    input_->data = span.data;
    input_->length = span.length;
    input_->position = 0;
    // The next search starts behind the payload just found: after index 2 it starts at 3.
    payloadIndex_ = span.index + 1;
    // The counter is tested before it is raised, so the very first payload loaded is not announced
    // with beginPayload, while later ones are.
    if (payloadsLoaded_++ > 0) ops_.beginPayload(handle_.get());
    return true;
}

int32_t WmaAdapter::setInput(const DecBuffer* in) {
    if (in == nullptr || in->data == nullptr || in->length < 0 || !haveHead_) return ERR_INVALID_ARG;
    inputLength_ = static_cast<uint32_t>(in->length);
    // Only the pointer is kept, so the client's bytes must stay in place until decode asks for
    // more input.
    inputData_ = in->data;
    payloadIndex_ = 0;
    payloadCount_ = 0;
    // Nothing of the previous input is read once a new one is given.
    *input_ = WmaInputRecord{};
    // The result is ignored on purpose of the return code: an input without a usable payload is
    // still accepted with DEC_OK.
    loadNextPayload();
    return DEC_OK;
}

int32_t WmaAdapter::decode(DecBuffer* out, AudioFormat* format) {
    if (out == nullptr || out->data == nullptr) return ERR_INVALID_ARG;
    // The offered room is read before length is cleared, and a negative length counts as none.
    // From here on, a call that delivers nothing leaves length at 0.
    const uint32_t wanted = out->length > 0 ? static_cast<uint32_t>(out->length) : 0;
    out->length = 0;
    if (payloadCount_ == 0 || !haveHead_) return ERR_NEED_INPUT;
    // Never more than the client's buffer, nor more than the decoder ever delivers at once.
    const uint32_t capacity = std::min(wanted, format_->outputBufferBytes);
    for (;;) {
        const int32_t rc = ops_.decode(handle_.get(), format_.get(), out->data, capacity);
        if (rc == kWmaOk) {
            const WaveFormatFields wf = wma_read_output_format(format_->outputFormat);
            // The product is formed in 64 bits, then limited to the room: 16 bits, 2 channels and
            // 2048 frames give 8192 bytes.
            const uint64_t bytes =
                static_cast<uint64_t>(wf.bitsPerSample) * wf.channels * format_->lastOutputFrames / 8;
            out->length = static_cast<int32_t>(std::min<uint64_t>(bytes, capacity));
            if (format != nullptr) {
                format->sample_rate = static_cast<int32_t>(format_->sampleRate);
                format->channels = wf.channels;
                format->bits_per_sample = 16;
            }
            return DEC_OK;
        }
        // Returns without moving to another payload, so the client can call again with a larger
        // buffer.
        if (rc == kWmaOutputTooSmall) return ERR_OUTPUT_TOO_SMALL;
        // A decoder error costs the payload: go on with the next one of the stream.
        if (payloadIndex_ >= payloadCount_ || !loadNextPayload()) return ERR_NEED_INPUT;
    }
}

int32_t WmaAdapter::setParam(int32_t id, const void* value) {
    // Even a flush needs a non-null value, though what it points to is not read. Unknown ids are
    // accepted and ignored.
    if (value == nullptr) return ERR_INVALID_ARG;
    switch (id) {
        case PARAM_HEAD_DATA:
            return setHeadData(static_cast<const uint8_t*>(value));
        case PARAM_FLUSH:
            // With the counts at zero, decode answers ERR_NEED_INPUT until the next setInput. The
            // decoder and its head data are kept, so no new head is needed.
            payloadCount_ = payloadIndex_ = 0;
            if (haveHead_) ops_.reset(handle_.get());
            return DEC_OK;
        default:
            return DEC_OK;
    }
}

int32_t WmaAdapter::getParam(int32_t id, void* value) {
    if (value == nullptr || id != PARAM_AUDIO_FORMAT) return ERR_INVALID_ARG;
    AudioFormat* f = static_cast<AudioFormat*>(value);
    // Before a head is accepted the format is all zeros with DEC_OK, so a client has to check the
    // values and not just the code.
    if (!haveHead_) {
        *f = AudioFormat{0, 0, 0};
        return DEC_OK;
    }
    f->sample_rate = static_cast<int32_t>(format_->sampleRate);
    f->channels = wma_read_output_format(format_->outputFormat).channels;
    f->bits_per_sample = 16;
    return DEC_OK;
}

namespace {

// The cast checks nothing: the handle must come from wmaCreate and not yet have been destroyed.
WmaAdapter* adapterOf(DecoderHandle handle) { return static_cast<WmaAdapter*>(handle); }

int32_t wmaCreate(DecoderHandle* handle) {
    if (handle == nullptr) return ERR_INVALID_ARG;
    *handle = nullptr;
    std::unique_ptr<WmaAdapter> adapter = WmaAdapter::create();
    if (!adapter) return ERR_NO_MEMORY;
    *handle = adapter.release();
    return DEC_OK;
}

int32_t wmaSetInput(DecoderHandle handle, const DecBuffer* in) {
    if (handle == nullptr) return ERR_INVALID_ARG;
    return adapterOf(handle)->setInput(in);
}

int32_t wmaDecode(DecoderHandle handle, DecBuffer* out, AudioFormat* format) {
    if (handle == nullptr) return ERR_INVALID_ARG;
    return adapterOf(handle)->decode(out, format);
}

int32_t wmaSetParam(DecoderHandle handle, int32_t id, const void* value) {
    if (handle == nullptr) return ERR_INVALID_ARG;
    return adapterOf(handle)->setParam(id, value);
}

int32_t wmaGetParam(DecoderHandle handle, int32_t id, void* value) {
    if (handle == nullptr) return ERR_INVALID_ARG;
    return adapterOf(handle)->getParam(id, value);
}

int32_t wmaDestroy(DecoderHandle handle) {
    if (handle == nullptr) return ERR_INVALID_ARG;
    // The destructor releases the core's decoder first; the handle is invalid afterwards.
    delete adapterOf(handle);
    return DEC_OK;
}

}  // namespace

void fillWmaDecoderApi(DecoderApi* api) {
    api->create = wmaCreate;
    api->set_input = wmaSetInput;
    api->decode = wmaDecode;
    api->set_param = wmaSetParam;
    api->get_param = wmaGetParam;
    api->destroy = wmaDestroy;
}

}  // namespace codecpack::wma

// C linkage keeps the exported name unmangled, so a client can look it up with dlsym. The null
// check belongs here because the fill routine writes without one.
extern "C" CODECPACK_EXPORT int32_t rbGetWMADecAPI(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    codecpack::wma::fillWmaDecoderApi(api);
    return DEC_OK;
}
