// The MPEG audio decoder's operations: block allocation, input ring, frame search with its acceptance
// rules, and the per-frame drive of the layer decoders and the synthesis.
#include "MpaDecoder.h"

#include <cstring>

#include "MpaHeader.h"
#include "MpaLayer12.h"
#include "MpaLayer3.h"
#include "MpaTypes.h"

namespace codecpack::mpeg {
namespace {

bool sameStream(const MpaFrameHeader& a, const MpaFrameHeader& b) {
    return a.channels == b.channels && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

void advance(MpaInputState* in, int32_t n) {
    in->position += n;
    in->left -= n;
}

void emptyReservoir(MpaInputState* in) { in->reservoirFill = 0; }

// Longer than any free-format frame a decoder can take (layer III at 640 kbit/s and 8 kHz: 5,760 bytes).
constexpr int32_t kFreeFormatMaxBytes = 8192;

}  // namespace

int32_t MpaDecoder::findFrame() {
    MpaInputState* in = input_.data();
    MpaFrameHeader& cur = state_.data()->header;
    bool refused = false;
    for (;;) {
        if (refused && in->left > 0) advance(in, 1);
        refused = false;
        const uint8_t* b = in->buffer;
        int32_t end = in->position + in->left;
        int32_t p = in->position;
        while (end - p > 8 && !mpaIsSync(b + p)) ++p;
        if (end - p <= 8) {
            // Only bytes actually dropped mean a break in the stream; an input that merely ends
            // 8 bytes behind a frame keeps the reservoir, or a cut there would lose the next frame.
            if (in->left > 8) {
                in->position = end - 8;
                in->left = 8;
                emptyReservoir(in);
            }
            return -2;
        }
        in->position = p;
        in->left = end - p;
        MpaFrameHeader h{};
        if (mpaParseHeader(b + p, &h) < 0) {
            refused = true;
            continue;
        }
        if (h.bitRate == 0) {
            // Free format: the distance to the next header of the same layer and rate gives the length.
            int32_t length = 0;
            int64_t rate = 0;
            for (int32_t q = p + h.headerLength; end - q > 8; ++q) {
                if (!mpaIsSync(b + q)) continue;
                MpaFrameHeader next{};
                if (mpaParseHeader(b + q, &next) < 0 || next.layer != h.layer ||
                    next.sampleRate != h.sampleRate)
                    continue;
                int64_t distance = q - p;
                if (h.layer == 1) {
                    rate = (distance + 4 - 4 * h.padding) * h.sampleRate / 48;
                } else {
                    int64_t n = (h.layer == 3 && h.version != 0) ? 72 : 144;
                    rate = (distance - h.padding + 1) * h.sampleRate / n;
                }
                if (rate >= 8000) {
                    length = static_cast<int32_t>(distance);
                    break;
                }
            }
            if (length == 0) {
                // No next header in the bytes at hand. At the end of an input that may only mean the
                // frame continues in the next one, and the last frame of a stream has no successor at
                // all: with the length of the stream's previous frame the frame is waited for or
                // accepted as the steps below say; without one it is waited for up to a bound that
                // no free-format frame reaches, so false sync bytes cannot stall the search.
                int32_t padded = h.layer == 1 ? 4 * h.padding : h.padding;
                if (in->freeFormatLength > 0 && hasLastGood_ && sameStream(lastGood_, h) &&
                    lastGood_.bitRateIndex == 0) {
                    length = in->freeFormatLength + padded;
                    rate = in->freeFormatRate;
                } else if (in->left < kFreeFormatMaxBytes) {
                    cur = h;
                    return -1;
                }
            }
            if (length == 0 || (h.layer == 3 && rate > 640000)) {
                emptyReservoir(in);
                refused = true;
                continue;
            }
            in->freeFormatLength = length - (h.layer == 1 ? 4 * h.padding : h.padding);
            h.bitRate = static_cast<int32_t>(rate);
            h.frameLength = length;
            in->freeFormatRate = h.bitRate;
        } else {
            in->freeFormatRate = 0;
        }
        cur = h;
        if (in->left < h.frameLength) return -1;
        if (in->left < h.frameLength + 6) {
            if (hasLastGood_ && sameStream(lastGood_, h)) return 0;
            if (!hasLastGood_) return -1;
        } else {
            const uint8_t* nextHeader = b + p + h.frameLength;
            MpaFrameHeader next{};
            if (mpaIsSync(nextHeader) && mpaParseHeader(nextHeader, &next) >= 0 && sameStream(next, h))
                return 0;
        }
        emptyReservoir(in);
        refused = true;
    }
}

Status MpaDecoder::open() {
    kernels_ = &mpaKernels(mpaVectorLevel());
    MpaInputState* in = input_.allocate(1);
    if (state_.allocate(1) == nullptr || synth_.allocate(1) == nullptr || in == nullptr ||
        (in->ring = ring_.allocate(kRingBytes)) == nullptr ||
        (in->reservoir = reservoir_.allocate(kReservoirBytes)) == nullptr)
        return Status::noMemory;
    in->buffer = in->ring;
    return Status::ok;
}

Status MpaDecoder::setInput(const DecBuffer& buf) {
    MpaInputState* in = input_.data();
    in->client = buf.data;
    in->clientLength = buf.length;
    if (in->held > 0) {
        // A frame left unfinished by the previous input: join the new bytes behind it in the ring.
        int32_t room = kRingBytes - in->held;
        in->copied = buf.length < room ? buf.length : room;
        std::memcpy(in->ring + in->held, buf.data, static_cast<size_t>(in->copied));
        in->buffer = in->ring;
        in->position = 0;
        in->left = in->held + in->copied;
        in->inRing = 1;
    } else {
        in->copied = 0;
        in->buffer = buf.data;
        in->position = 0;
        in->left = buf.length;
        in->inRing = 0;
    }
    return Status::ok;
}

void MpaDecoder::leaveRing(int32_t clientOffset) {
    MpaInputState* in = input_.data();
    in->inRing = 0;
    in->held = 0;
    in->copied = 0;
    in->buffer = in->client;
    in->position = clientOffset;
    in->left = in->clientLength - clientOffset;
}

Status MpaDecoder::decode(DecBuffer& out, AudioFormat* format) {
    MpaInputState* in = input_.data();
    MpaDecoderState* st = state_.data();
    int32_t capacity = out.length;

    int32_t found = findFrame();
    if (found == -2 && in->inRing && in->copied > 0 && in->copied >= in->left) {
        // The held bytes did not begin a frame after all: go on in the client's buffer behind what the
        // ring has already searched. While the bytes the search kept still include held ones (a
        // header cut by the input boundary), the ring keeps them instead, or that frame would be lost.
        leaveRing(in->copied - in->left);
        found = findFrame();
    }
    if (found < 0) {
        int32_t keep = in->left;
        if (keep > kRingBytes) {
            advance(in, keep - kRingBytes);
            keep = kRingBytes;
        }
        std::memmove(in->ring, in->buffer + in->position, static_cast<size_t>(keep));
        in->held = keep;
        in->copied = 0;
        in->buffer = in->ring;
        in->position = 0;
        in->left = keep;
        in->inRing = 1;
        in->clientLength = 0;
        out.length = 0;
        return Status::needInput;
    }

    const MpaFrameHeader& fh = st->header;
    const uint8_t* frame = in->buffer + in->position;
    st->granules = (fh.layer == 3 && fh.version == 0) ? 2 : 1;
    int32_t result = fh.layer == 1   ? mpaDecodeLayer1(st, frame)
                     : fh.layer == 2 ? mpaDecodeLayer2(st, frame)
                                     : mpaDecodeLayer3(st, in, frame, *kernels_);

    advance(in, fh.frameLength);
    if (in->inRing) {
        if (in->position >= in->held) {
            leaveRing(in->position - in->held);
        } else {
            std::memmove(in->ring, in->ring + in->position, static_cast<size_t>(in->left));
            in->held -= in->position;
            in->position = 0;
        }
    }
    if (result != 0) {
        out.length = 0;
        return kFrameError;
    }
    int32_t samples = mpaSamplesPerFrame(fh);
    int32_t bytes = samples * fh.channels * 2;
    if (capacity < bytes) {
        out.length = 0;
        return Status::outputTooSmall;
    }
    kernels_->synthesise(synth_.data(), st, fh.channels, samples / 32, out.data);
    out.length = bytes;
    if (format) {
        format->sample_rate = fh.sampleRate;
        format->channels = fh.channels;
        format->bits_per_sample = 16;
    }
    lastGood_ = fh;
    hasLastGood_ = true;
    return Status::ok;
}

Status MpaDecoder::setParam(int32_t id, const void* value) {
    switch (id) {
        case PARAM_AUDIO_FORMAT:
            return takeAudioFormat(value, state_.data()->header.sampleRate, state_.data()->header.channels);
        case PARAM_FLUSH: {
            if (!value) return Status::invalidArgument;
            if (*static_cast<const int32_t*>(value) == 0) return Status::ok;
            // The input record starts over empty, on its own ring and reservoir.
            MpaInputState* in = input_.data();
            *in = MpaInputState{};
            in->buffer = in->ring = ring_.data();
            in->reservoir = reservoir_.data();
            synth_.clear();
            state_.clear();
            return Status::ok;
        }
        case PARAM_HEAD_DATA:
            return Status::ok;
        default:
            return Status::invalidArgument;
    }
}

Status MpaDecoder::getParam(int32_t id, void* value) {
    const MpaFrameHeader& cur = state_.data()->header;
    switch (id) {
        case PARAM_AUDIO_FORMAT:
            return reportAudioFormat(value, cur.sampleRate, cur.channels, 16);
        case PARAM_BIT_RATE:
            *static_cast<int32_t*>(value) = cur.bitRate;
            return Status::ok;
        default:
            return Status::invalidArgument;
    }
}

}  // namespace codecpack::mpeg

extern "C" CODECPACK_EXPORT int32_t rbGetMP3DecAPI(DecoderApi* api) {
    return codecpack::fillDecoderApi<codecpack::mpeg::MpaDecoder>(api);
}
