// Set-up by format tag: decides the codec family from the tag, checks the source and output
// combination, builds the decoder context and its audio object, installs the routines that differ by
// stream kind and prepares the output conversions.
#pragma once

#include <cstdint>
#include <memory>

#include "WmaRecords.h"
#include "WmaVersion.h"

namespace codecpack::wma {

struct WmaDecoderContext;
enum class WmaDecodeState : int32_t;

// Classes of format tags for the validation.
enum class WmaTagClass { kUnknown, kStandard, kPro, kLossless };
WmaTagClass wma_tag_class(uint16_t formatTag);
// Version a tag selects: 1, 2 or 3; 0 for a tag the decoder does not take.
int32_t wma_version_for_tag(uint16_t formatTag);

// A new version object for a stream of `version` (1..3), Lossless when `lossless`: set-up makes one
// for each decoder, and a configuration of an audio object without one makes it from its version
// number. Null when out of memory.
std::unique_ptr<WmaVersion> wma_version_for(int32_t version, bool lossless);

// 0 when the combination is supported, 0x80040000 when not, 0x80070057 for a missing output
// description, a bytes-per-second word that is negative as int32, or a zero block align.
int32_t wma_validate_format(const WmaSourceFormat* source, const WmaPcmFormat* pcm,
                            const WmaOutputOptions* options);

// Builds the decoder for `source`: 0 or a negative code; the first decode state (1) goes to
// `decodeStateOut`. A failed set-up leaves the partly built context to the caller's destroy.
int32_t wma_setup_by_format_tag(WmaDecoderContext* context, const WmaSourceFormat* source,
                                const WmaPcmFormat* pcm, const WmaOutputOptions* options,
                                WmaDecodeState* decodeStateOut, uint16_t outputOptions);

}  // namespace codecpack::wma
