// The APE table of the decoder library as the outside client binds it, and a frame-by-frame driver.
#include "ApeClient.h"

#include <stdexcept>
#include <string>

#include "CodecLibrary.h"

namespace codecpack::ape::test {

// Decodes a parsed APE file through the exported decoder table and gathers samples, delivery
// lengths and error codes in one result. The table is bound on the first call and kept; if binding
// throws, the static stays unset and the next call tries again. A run creates one handle, gives it
// the header context, then feeds the frames in order and drains the output after each. A refused
// context ends the run before any frame goes in, with that code as its only error.
const DecoderApi& apeApi() {
    static const DecoderApi api = [] {
        codecpack_test::CodecLibrary& lib = codecpack_test::CodecLibrary::instance();
        if (!lib.loaded()) throw std::runtime_error("decoder library: " + lib.error());
        const DecoderApi table = lib.table("rbGetAPEDecAPI");
        if (table.create == nullptr) throw std::runtime_error("rbGetAPEDecAPI missing or refused");
        return table;
    }();
    return api;
}

ApeRun decodeFrames(const std::vector<uint8_t>& file, const ApeFileInfo& info, size_t firstFrame,
                    int capacity) {
    const DecoderApi& api = apeApi();
    ApeRun run;
    DecoderHandle h = nullptr;
    if (api.create(&h) != 0) throw std::runtime_error("create failed");
    const int32_t head = api.set_param(h, PARAM_HEAD_DATA, info.context.data());
    if (head != 0) {
        run.errors.push_back(head);
        api.destroy(h);
        return run;
    }
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    for (size_t f = firstFrame; f < info.frames.size(); ++f) {
        // readApeFile clamps offset and length to the file size, so both iterators below stay
        // within the file even for a frame it lacks.
        const ApeFrameInput& frame = info.frames[f];
        // Each frame in a buffer of its own size, so a read past the input is caught.
        std::vector<uint8_t> bytes(file.begin() + static_cast<std::ptrdiff_t>(frame.offset),
                                   file.begin() + static_cast<std::ptrdiff_t>(frame.offset + frame.length));
        bytes.reserve(1);  // a frame the file lacks is still a valid, empty input
        DecBuffer in{};
        in.data = bytes.data();
        in.length = static_cast<int32_t>(bytes.size());
        in.time_ms = frame.timeMs;
        in.first_byte_index = frame.firstByteIndex;
        const int32_t accepted = api.set_input(h, &in);
        if (accepted != 0) {
            run.errors.push_back(accepted);
            continue;
        }
        // One input may give several deliveries, so decode is called until it asks for more input;
        // the bound ends the loop if that never happens.
        for (int guard = 0; guard < 100000; ++guard) {
            DecBuffer o{};
            o.data = out.data();
            o.length = capacity;
            const int32_t rc = api.decode(h, &o, &run.format);
            if (rc == ERR_NEED_INPUT) break;
            if (rc != 0) {
                run.errors.push_back(rc);
                continue;
            }
            run.lengths.push_back(o.length);
            const int16_t* pcm = reinterpret_cast<const int16_t*>(out.data());
            // The delivered length counts bytes and the samples are 16-bit, so a full buffer of
            // 65536 bytes appends 32768 samples.
            run.pcm.insert(run.pcm.end(), pcm, pcm + o.length / 2);
        }
    }
    api.destroy(h);
    return run;
}

}  // namespace codecpack::ape::test
