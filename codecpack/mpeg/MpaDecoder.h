// The MPEG audio decoder behind rbGetMP3DecAPI: the input ring that joins frames across inputs, the
// frame search with its acceptance rules, and the per-frame drive of the layer decoders and the
// synthesis.
#pragma once

#include <cstdint>

#include "MpaKernels.h"
#include "MpaTypes.h"
#include "aligned_buffer.h"
#include "decoder_adapter.h"

namespace codecpack::mpeg {

// A frame that could not be decoded (its layer decoder refused it).
inline constexpr Status kFrameError = codecError(1, 1);

class MpaDecoder {
public:
    CODECPACK_DECODER_OPERATIONS;
    Status open();

private:
    // Frame search: 0 frame found and complete, -1 frame found but incomplete, -2 no frame.
    int32_t findFrame();
    void leaveRing(int32_t clientOffset);

    const MpaKernels* kernels_ = &mpaKernels(VectorLevel::plain);  // the handle's vector level, from open
    MpaFrameHeader lastGood_{};
    bool hasLastGood_ = false;
    AlignedBuffer<MpaDecoderState> state_;
    AlignedBuffer<MpaSynthState> synth_;
    AlignedBuffer<MpaInputState> input_;
    AlignedBuffer<uint8_t> ring_;
    AlignedBuffer<uint8_t> reservoir_;
};

}  // namespace codecpack::mpeg
