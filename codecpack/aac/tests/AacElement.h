// A decoder handle whose element state tests set by hand: 44.1 kHz, every channel one long window
// group with band 0 only, until a test says otherwise.
#pragma once

#include <cstdint>

#include "AacDecoder.h"
#include "decoder_api.h"

extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

namespace aac_test {

class Element {
public:
    Element() {
        rbGetAACDecAPI(&api_);
        api_.create(&handle_);
        d()->rate_index = 4;
        d()->sample_rate = 44100;
        for (auto& ch : d()->ch) {
            ch.ics.window_sequence = codecpack::aac::kOnlyLong;
            ch.ics.max_sfb = 1;
            ch.ics.num_window_groups = 1;
            ch.ics.window_group_length[0] = 1;
        }
    }
    ~Element() { api_.destroy(handle_); }
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    codecpack::aac::AacDecoder* d() const { return static_cast<codecpack::aac::AacDecoder*>(handle_); }
    int32_t* x(int32_t j) const { return d()->spectral + 1024 * j; }

private:
    DecoderApi api_{};
    DecoderHandle handle_ = nullptr;
};

}  // namespace aac_test
