// The WMA decoder behind the common decoder interface. The client hands over a head record built
// from the ASF stream properties, then one ASF data packet per set_input; the adapter parses the
// packet itself, feeds the payloads of its stream one by one to the decoder through the input
// callback, and delivers 16-bit PCM frame by frame.
#pragma once

#include <cstdint>
#include <memory>

#include "WmaMemory.h"
#include "WmaRecords.h"
#include "decoder_adapter.h"
#include "decoder_api.h"

namespace codecpack::wma {

// Bytes of the head record that are read.
inline constexpr int kWmaHeadDataBytes = 110;

// The input callback's context: the current payload and how much of it was handed out.
struct WmaInputRecord {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint64_t position = 0;
};

// Gives the stream layer the next `*length` bytes of the current payload: 0, or 6 (the payload
// holds fewer; it is used up).
int32_t wma_input_callback(WmaStreamState* stream, uint32_t offsetLow, uint32_t offsetHigh, uint32_t* length,
                           const uint8_t** data, void* inputContext, uint32_t* flag);

// The decoder's entry points as the adapter calls them; tests put a fake decoder behind the adapter.
struct WmaCoreOps {
    int32_t (*queryMemory)(WmaDecoderHandle* handle);
    int32_t (*create)(WmaDecoderHandle* handle, WmaFormatRecord* format);
    int32_t (*decode)(WmaDecoderHandle* handle, WmaFormatRecord* format, uint8_t* pcm, uint32_t capacity);
    int32_t (*reset)(WmaDecoderHandle* handle);
    void (*beginPayload)(WmaDecoderHandle* handle);
    void (*release)(WmaDecoderHandle* handle);
};
const WmaCoreOps& wma_core_ops();

// The folder's decoder class, behind the adapter template.
class WmaAdapter {
public:
    WmaAdapter() : ops_(&wma_core_ops()) {}
    // A stand-in decoder behind the adapter (tests).
    explicit WmaAdapter(const WmaCoreOps& ops) : ops_(&ops) {}
    ~WmaAdapter();
    WmaAdapter(const WmaAdapter&) = delete;
    WmaAdapter& operator=(const WmaAdapter&) = delete;

    // The format record's output-format buffer, made with the decoder.
    Status open();
    CODECPACK_DECODER_OPERATIONS;

    // State seen by tests.
    const WmaFormatRecord& format() const { return format_; }
    const WmaDecoderHandle* handle() const { return handle_.data(); }
    int32_t payloadsLoaded() const { return payloadsLoaded_; }
    int32_t payloadCount() const { return payloadCount_; }
    int32_t payloadIndex() const { return payloadIndex_; }

private:
    Status setHeadData(const uint8_t* head);
    void releaseDecoder();
    void resetFormat();
    // Loads the first payload of the stream at or after payloadIndex_: true when one was found.
    bool loadNextPayload();

    const WmaCoreOps* ops_;
    WmaFormatRecord format_;
    AlignedBuffer<uint8_t> outputFormat_;
    AlignedBuffer<WmaInputRecord> input_;
    AlignedBuffer<WmaDecoderHandle> handle_;
    bool haveHead_ = false;
    int32_t payloadsLoaded_ = 0;
    uint32_t packetSize_ = 0;
    uint32_t streamNumber_ = 0;
    int32_t payloadCount_ = 0;
    int32_t payloadIndex_ = 0;
    uint32_t inputLength_ = 0;
    const uint8_t* inputData_ = nullptr;
};

}  // namespace codecpack::wma
