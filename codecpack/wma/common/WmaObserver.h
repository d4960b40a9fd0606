// The decoder's side information, shown to tests: an optional record of callbacks in the decoder
// context. Unset, it costs one null check at each point below. The callbacks read what they want from
// the context they are given (the audio object, the channel states, the bit reader) and must not
// change it.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;

// What the packet synchronisation found in a packet header, and where the reader stood.
struct WmaPacketSync {
    int32_t framesStarting = 0;  // frames that start in the packet (versions 1 and 2 with superframes)
    int32_t skipBits = 0;        // bits from the end of the header to the first frame start
    int32_t discontinuity = 0;   // the bits up to that frame start were skipped
    int64_t position = 0;        // the reader's position in the packet, in bits from its first bit
};

struct WmaObserver {
    void* user = nullptr;
    // A packet header was taken in by the packet synchronisation (streams with packet headers).
    void (*packetSynced)(void* user, const WmaDecoderContext& context, const WmaPacketSync& sync) = nullptr;
    // A subframe's side information and coefficients are read; nothing of it is reconstructed yet.
    // The channels are the audio object's subframeChannels; each coded channel's integer levels are
    // the codedCount words at its coefficientArea.
    void (*subframeDecoded)(void* user, const WmaDecoderContext& context) = nullptr;
    // A frame ended after `frameBits` bits.
    void (*frameDecoded)(void* user, const WmaDecoderContext& context, int32_t frameBits) = nullptr;
    // A frame or a packet header was refused with `code` (the decoder then starts over at the next
    // frame start it finds, or the payload fails).
    void (*frameRefused)(void* user, const WmaDecoderContext& context, int32_t code) = nullptr;
};

}  // namespace codecpack::wma
