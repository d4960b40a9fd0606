// Result codes of the WMA decoder. Inside, the decoder answers HRESULT-style codes (negative when
// read as int32, so they are compared as signed values); its interface and stream layers answer
// small positive numbers. None of them reaches the client: the adapter maps them to the library's
// codes.
#pragma once

#include <cstdint>

namespace codecpack::wma {

inline constexpr int32_t kWmaOk = 0;

// HRESULT-style codes.
inline constexpr int32_t kWmaFormatRefused = static_cast<int32_t>(0x80040000u);
inline constexpr int32_t kWmaBadData = static_cast<int32_t>(0x80040002u);
inline constexpr int32_t kWmaNoMoreData = static_cast<int32_t>(0x80040004u);
inline constexpr int32_t kWmaOutOfSequence = static_cast<int32_t>(0x8004000Au);
inline constexpr int32_t kWmaFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kWmaInvalidArg = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kWmaOutOfMemory = static_cast<int32_t>(0x8007000Eu);
// A routine whose stage is not part of this build yet: a payload that reaches it fails like
// damaged data and costs only that payload.
inline constexpr int32_t kWmaNotAvailable = static_cast<int32_t>(0x80004001u);
// The frames that are ready do not fit the caller's buffer; they wait for the next call.
inline constexpr int32_t kWmaOutputTooSmall = static_cast<int32_t>(0x8007007Au);

// Results of the entry points and the stream layer.
inline constexpr int32_t kWmaCoreNoMemory = 1;      // memory ran out, or the audio object failed
inline constexpr int32_t kWmaCoreMissing = 2;       // a record is missing, or the format is disabled
inline constexpr int32_t kWmaCoreIncomplete = 3;    // zero rate, channels, block align or byte rate
inline constexpr int32_t kWmaCoreBadData = 4;       // the decoder refused the stream's data
inline constexpr int32_t kWmaCoreUnsupported = 5;   // the output options asked for cannot be met
inline constexpr int32_t kWmaStreamEnded = 6;       // the stream has ended
inline constexpr int32_t kWmaStagingNoMemory = 17;  // no memory for the staging buffer
inline constexpr int32_t kWmaNoInput = 18;          // the input callback has no more data

// Results of the stream layer's portion parse and of the input-packet routine.
inline constexpr int32_t kWmaPortionContinues = 0;
inline constexpr int32_t kWmaPortionStartsBlock = 3;  // the portion begins a coded packet
inline constexpr int32_t kWmaPortionEmpty = 4;        // no block left in the payload
inline constexpr int32_t kWmaPacketBreak = 6;         // the packet does not continue the previous one

}  // namespace codecpack::wma
