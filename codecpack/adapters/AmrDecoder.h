// AMR narrow-band over opencore-amrnb: one octet-aligned storage-format frame (table-of-contents byte
// plus speech bits) per decode, decoded into 160 samples of 8-kHz 16-bit PCM.
#pragma once

#include <opencore-amrnb/interf_dec.h>

#include <cstdint>
#include <memory>

#include "decoder_adapter.h"

namespace codecpack::adapters {

class AmrDecoder {
public:
    CODECPACK_DECODER_OPERATIONS;
    Status open();

private:
    // No format, no head data, no input until the client gives them.
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    int32_t samplesPerFrame_ = 0;
    const uint8_t* input_ = nullptr;
    int32_t inputLeft_ = 0;
    std::unique_ptr<void, void (*)(void*)> decoder_{nullptr, Decoder_Interface_exit};
};

}  // namespace codecpack::adapters
