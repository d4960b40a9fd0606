// The six operations of the WMA decoder and the adapter state behind its handle.
#include "WmaAdapter.h"

#include <algorithm>

#include "WmaAsfPacket.h"
#include "WmaCodes.h"
#include "WmaContextSetup.h"
#include "WmaCore.h"
#include "WmaDecoderContext.h"
#include "WmaSetup.h"
#include "WmaWaveFormat.h"

namespace codecpack::wma {
namespace {

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

int32_t coreReset(WmaDecoderHandle* handle) { return wma_core_reset(wma_core_context(handle)); }

// The decoder's results as the codec interface reports them; the one place they are translated.
Status statusOf(int32_t result) {
    switch (result) {
        case kWmaOk:
            return Status::ok;
        case kWmaCoreNoMemory:
        case kWmaStagingNoMemory:
        case kWmaOutOfMemory:
            return Status::noMemory;
        case kWmaOutputTooSmall:
            return Status::outputTooSmall;
        case kWmaNoInput:
        case kWmaStreamEnded:
            return Status::needInput;
        case kWmaCoreBadData:
        case kWmaBadData:
            return Status::stream;
        default:  // unsupported options, a refused or incomplete format, a missing record
            return Status::setupFailed;
    }
}

}  // namespace

int32_t wma_input_callback(WmaStreamState*, uint32_t, uint32_t, uint32_t* length, const uint8_t** data,
                           void* inputContext, uint32_t*) {
    WmaInputRecord* input = static_cast<WmaInputRecord*>(inputContext);
    if (input == nullptr || length == nullptr || data == nullptr) return kWmaStreamEnded;
    *data = input->data != nullptr ? input->data + input->position : nullptr;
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

Status WmaAdapter::open() {
    if (wmaAllocate(outputFormat_, kWmaOutputFormatBytes) != kWmaOk) return Status::noMemory;
    resetFormat();
    return Status::ok;
}

WmaAdapter::~WmaAdapter() { releaseDecoder(); }

void WmaAdapter::resetFormat() {
    format_ = WmaFormatRecord{};
    outputFormat_.clear();
    format_.outputFormat = outputFormat_.data();
    format_.outputOptions = 0x41;  // output mask from outputChannelMask, 16-bit samples in 2 bytes
    format_.outputChannelMask = 3;
    format_.enabled = 1;
}

void WmaAdapter::releaseDecoder() {
    if (!handle_.empty()) ops_->release(handle_.data());
    handle_.reset();
    input_.reset();
    haveHead_ = false;
    payloadCount_ = payloadIndex_ = 0;
}

Status WmaAdapter::setHeadData(const uint8_t* head) {
    // A second head record replaces the first decoder entirely.
    releaseDecoder();
    resetFormat();
    WmaFormatRecord& f = format_;
    packetSize_ = le32(head + 0);
    streamNumber_ = le32(head + 4);
    f.formatTag = static_cast<uint16_t>(le16(head + 8));
    // The version follows the tag; the record's own version word is not trusted.
    f.version = static_cast<uint16_t>(wma_version_for_tag(f.formatTag));
    f.channels = static_cast<uint16_t>(le16(head + 10));
    f.sampleRate = le32(head + 12);
    f.bytesPerSecond = le32(head + 16) / 8;
    f.blockAlign = le16(head + 20);
    f.bitsPerSample = le16(head + 22);
    f.channelMask = le32(head + 96);
    if (f.channels <= 2) f.outputChannelMask = f.channelMask;
    f.encodeOptions = static_cast<uint16_t>(le16(head + 100));
    f.advancedEncodeOptions2 = le32(head + 104);
    f.advancedEncodeOptions = static_cast<uint16_t>(le16(head + 108));

    if (wmaAllocate(handle_, 1) != kWmaOk || wmaAllocate(input_, 1) != kWmaOk) {
        handle_.reset();
        input_.reset();
        return Status::noMemory;
    }
    WmaDecoderHandle* handle = handle_.data();
    handle->inputCallback = wma_input_callback;
    handle->inputContext = input_.data();
    handle->format = &format_;
    if (ops_->queryMemory(handle) != kWmaOk) {
        releaseDecoder();
        return Status::noMemory;
    }
    // The decoder allocates all its memory itself; the memory table's block is not used.
    // The interface reports every decoder that cannot be built, memory included, as a failed set-up.
    if (statusOf(ops_->create(handle, &format_)) != Status::ok) {
        releaseDecoder();
        resetFormat();
        return Status::setupFailed;
    }
    haveHead_ = true;
    return Status::ok;
}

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
    WmaInputRecord& input = *input_.data();
    input.data = span.data;
    input.length = span.length;
    input.position = 0;
    payloadIndex_ = span.index + 1;
    if (payloadsLoaded_++ > 0) ops_->beginPayload(handle_.data());
    return true;
}

Status WmaAdapter::setInput(const DecBuffer& in) {
    if (!haveHead_) return Status::invalidArgument;
    inputLength_ = static_cast<uint32_t>(in.length);
    inputData_ = in.data;
    payloadIndex_ = 0;
    payloadCount_ = 0;
    // Nothing of the previous input is read once a new one is given.
    *input_.data() = WmaInputRecord{};
    loadNextPayload();
    return Status::ok;
}

Status WmaAdapter::decode(DecBuffer& out, AudioFormat* format) {
    const uint32_t wanted = out.length > 0 ? static_cast<uint32_t>(out.length) : 0;
    out.length = 0;
    if (payloadCount_ == 0 || !haveHead_) return Status::needInput;
    // Never more than the client's buffer, nor more than the decoder ever delivers at once.
    const uint32_t capacity = std::min(wanted, format_.outputBufferBytes);
    for (;;) {
        const Status decoded = statusOf(ops_->decode(handle_.data(), &format_, out.data, capacity));
        if (decoded == Status::ok) {
            const WaveFormatFields wf = wma_read_output_format(format_.outputFormat);
            const uint64_t bytes =
                static_cast<uint64_t>(wf.bitsPerSample) * wf.channels * format_.lastOutputFrames / 8;
            out.length = static_cast<int32_t>(std::min<uint64_t>(bytes, capacity));
            if (format != nullptr)
                *format = AudioFormat{static_cast<int32_t>(format_.sampleRate), wf.channels, 16};
            return Status::ok;
        }
        if (decoded == Status::outputTooSmall) return decoded;
        // Any other failure, bad data included, costs the payload: go on with the next one.
        if (payloadIndex_ >= payloadCount_ || !loadNextPayload()) return Status::needInput;
    }
}

Status WmaAdapter::setParam(int32_t id, const void* value) {
    if (value == nullptr) return Status::invalidArgument;
    switch (id) {
        case PARAM_HEAD_DATA:
            return setHeadData(static_cast<const uint8_t*>(value));
        case PARAM_FLUSH:
            payloadCount_ = payloadIndex_ = 0;
            if (haveHead_) ops_->reset(handle_.data());
            return Status::ok;
        default:
            return Status::ok;
    }
}

Status WmaAdapter::getParam(int32_t id, void* value) {
    if (id != PARAM_AUDIO_FORMAT) return Status::invalidArgument;
    if (!haveHead_) return reportAudioFormat(value, 0, 0, 0);
    return reportAudioFormat(value, static_cast<int32_t>(format_.sampleRate),
                             wma_read_output_format(format_.outputFormat).channels, 16);
}

}  // namespace codecpack::wma

extern "C" CODECPACK_EXPORT int32_t rbGetWMADecAPI(DecoderApi* api) {
    return codecpack::fillDecoderApi<codecpack::wma::WmaAdapter>(api);
}
