// The WMA decoder's entry points, called by the adapter only: the memory query, create and decode
// over the records of WmaRecords.h (reset and destroy work on the decoder context: WmaDecoderContext.h).
#pragma once

#include <cstdint>

#include "WmaRecords.h"

namespace codecpack::wma {

struct WmaDecoderContext;

// Fills the handle's memory table and format.outputBufferBytes: 0, or 2 for a missing handle or
// format or a disabled format.
int32_t wma_core_query_memory(WmaDecoderHandle* handle);
// Builds the decoder for `format` and writes its output-format record: 0, 2 (no handle), 1 (no
// memory) or the failing step's code. A failed create leaves what it built on the handle.
int32_t wma_core_create(WmaDecoderHandle* handle, WmaFormatRecord* format);
// Decodes until at least one sample frame is ready and copies the frames into `pcm`, never more
// than `capacity` bytes; format.lastOutputFrames receives their number. Frames that are ready but do
// not fit answer kWmaOutputTooSmall and wait for the next call, which delivers them first.
int32_t wma_core_decode(WmaDecoderHandle* handle, WmaFormatRecord* format, uint8_t* pcm, uint32_t capacity);

// Copies the format fields into the stream state.
int32_t wma_core_set_raw_format(WmaStreamState* stream, const WmaFormatRecord* format);

// Tells the decoder that a new payload begins: whatever is left of the previous one is dropped, and
// the next step fetches from the new one.
void wma_core_begin_payload(WmaDecoderHandle* handle);
// The decoder context behind a handle, or null.
WmaDecoderContext* wma_core_context(WmaDecoderHandle* handle);
// Releases the decoder record made by wma_core_create, with its stream state and context.
void wma_core_release_decoder(WmaDecoderHandle* handle);

}  // namespace codecpack::wma
