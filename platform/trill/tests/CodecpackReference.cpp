// codecpack's tables driven over whole files, without the engine.
#include "CodecpackReference.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "TestPaths.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "ApeFileReader.h"
#include "AsfFile.h"
#include "MediaDemuxer.h"
#include "decoder_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One unit handed to the decoder in a single set_input call. APE frames bring their own time and
// first byte index; the inputs of the other formats go in with time 0 and index 3.
struct Input {
    Bytes bytes;
    int64_t timeMs = 0;
    int firstByteIndex = 3;
};

// What run() gathers over all inputs. The rate and channel count are those of the last output
// seen, so zeros mean that nothing was decoded. bytesPerSample stays 2 unless run() is asked for
// wide output.
struct Decoded {
    Bytes pcm;
    int rate = 0, channels = 0, bytesPerSample = 2;
    int errors = 0;
};

// Feeds each input in turn and drains the decoder before the next one. Only a failed create or
// refused head data gives false; trouble with single inputs is counted in d.errors and decoding
// goes on, so true doesn't mean the stream was clean.
bool run(const DecoderApi& api, const void* head, const std::vector<std::pair<int32_t, const void*>>& params,
         const std::vector<Input>& inputs, bool wideOutput, Decoded& d, std::string& error) {
    DecoderHandle h = nullptr;
    if (api.create(&h) != 0) {
        error = "create failed";
        return false;
    }
    if (head && api.set_param(h, PARAM_HEAD_DATA, head) != 0) {
        error = "head data refused";
        api.destroy(h);
        return false;
    }
    for (const auto& [id, value] : params) api.set_param(h, id, value);
    Bytes out(1 << 20);
    for (const Input& input : inputs) {
        DecBuffer in{};
        Bytes bytes = input.bytes;
        // Gives an empty packet an allocated buffer too, so the decoder gets a usable pointer
        // along with length 0.
        bytes.reserve(1);
        in.data = bytes.data();
        in.length = static_cast<int32_t>(bytes.size());
        in.time_ms = input.timeMs;
        in.first_byte_index = input.firstByteIndex;
        if (api.set_input(h, &in) != 0) {
            ++d.errors;
            continue;
        }
        // Bounds the drain, so a decoder that never asks for more input can't hang the test.
        for (int guard = 0; guard < 100000; ++guard) {
            // Built anew for each call because length works both ways: the buffer's capacity going
            // in, the bytes written coming out.
            DecBuffer o{};
            o.data = out.data();
            o.length = static_cast<int32_t>(out.size());
            AudioFormat format{};
            const int32_t rc = api.decode(h, &o, &format);
            if (rc == ERR_NEED_INPUT) break;
            // A "too small" answer that still delivered bytes counts as output, not as an error.
            if (rc != 0 && !(rc == ERR_OUTPUT_TOO_SMALL && o.length > 0)) {
                ++d.errors;
                // These three codes end the current input. After other errors decode is called
                // again on the same input, and each failure adds to the count.
                if (rc == ERR_STREAM || rc == ERR_FRAME_TRUNCATED || rc == ERR_NO_FRAMES) break;
                continue;
            }
            if (o.length <= 0) continue;
            // Falls back to the handle's own format when decode left the rate unset.
            if (format.sample_rate <= 0) api.get_param(h, PARAM_AUDIO_FORMAT, &format);
            d.rate = format.sample_rate;
            d.channels = format.channels;
            // Sample width follows the reported bits: 16 gives 2 bytes, 20 or 24 give 3, 32 gives
            // 4.
            if (wideOutput)
                d.bytesPerSample = format.bits_per_sample > 24 ? 4 : format.bits_per_sample > 16 ? 3 : 2;
            d.pcm.insert(d.pcm.end(), out.begin(), out.begin() + o.length);
        }
    }
    api.destroy(h);
    return true;
}

// Drops from `d` (decoded from the stream's first packet on) what libavcodec drops of its own output for
// the container's gapless information: the encoder's delay, its padding, packets an edit list leaves
// out. Positions are samples of the stream's rate from the first packet.
void trimAsLibavcodec(const testsupport::MediaStream& stream, Decoded& d) {
    // Ranges may overlap, as when a packet is both skipped and discarded; the test below still
    // drops each sample just once.
    std::vector<std::pair<int64_t, int64_t>> dropped;  // [from, until)
    for (const testsupport::MediaStream::Trim& t : stream.trims) {
        if (t.skip > 0) dropped.emplace_back(t.start, t.start + t.skip);
        if (t.discard) dropped.emplace_back(t.start, t.start + t.duration);
        // Padding is cut from the packet's end: start 10240, duration 1024 and padding 300 drop
        // [10964, 11264). Padding longer than the packet is ignored.
        if (t.padding > 0 && t.padding <= t.duration)
            dropped.emplace_back(t.start + t.duration - t.padding, t.start + t.duration);
    }
    if (dropped.empty()) return;
    const size_t frameBytes = static_cast<size_t>(d.bytesPerSample * d.channels);
    Bytes kept;
    // i counts samples per channel, the same unit as the trims, so one step moves frameBytes bytes
    // and channels stay together.
    for (size_t i = 0; i < d.pcm.size() / frameBytes; ++i) {
        const auto at = static_cast<int64_t>(i);
        if (std::none_of(dropped.begin(), dropped.end(),
                         [&](const auto& s) { return at >= s.first && at < s.second; }))
            kept.insert(kept.end(), d.pcm.begin() + static_cast<std::ptrdiff_t>(i * frameBytes),
                        d.pcm.begin() + static_cast<std::ptrdiff_t>((i + 1) * frameBytes));
    }
    d.pcm = std::move(kept);
}

// To interleaved stereo 44.1 kHz S16 in one pass, with the engine's resampler settings.
bool toOutput(const Decoded& d, std::vector<int16_t>& pcm, std::string& error) {
    if (d.rate <= 0 || d.channels <= 0) {
        error = "no PCM";
        return false;
    }
    // Samples per channel; the division leaves out an incomplete one at the end.
    const size_t frames = d.pcm.size() / static_cast<size_t>(d.bytesPerSample * d.channels);
    std::vector<int32_t> wide;
    const uint8_t* data = d.pcm.data();
    AVSampleFormat format = AV_SAMPLE_FMT_S16;
    // libswresample has no packed 24-bit format, so anything wider than 16 bits goes in as S32.
    if (d.bytesPerSample != 2) {
        format = AV_SAMPLE_FMT_S32;
        wide.resize(frames * static_cast<size_t>(d.channels));
        for (size_t i = 0; i < wide.size(); ++i) {
            const uint8_t* b = d.pcm.data() + i * static_cast<size_t>(d.bytesPerSample);
            // Three little-endian bytes fill the upper part of the word, which puts the sign in
            // bit 31 and keeps full scale: 00 00 80 becomes 0x80000000, the most negative value.
            // Four bytes are joined as they are.
            uint32_t v = d.bytesPerSample == 3
                             ? (uint32_t{b[0]} << 8) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 24)
                             : uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                                   (uint32_t{b[3]} << 24);
            wide[i] = static_cast<int32_t>(v);
        }
        data = reinterpret_cast<const uint8_t*>(wide.data());
    }
    SwrContext* swr = nullptr;
    AVChannelLayout in{}, out = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_default(&in, d.channels);
    if (swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, 44100, &in, format, d.rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
        error = "resampler";
        return false;
    }
    // Counted in samples per channel, hence the doubling for stereo in the next line.
    const int capacity = swr_get_out_samples(swr, static_cast<int>(frames)) + 4096;
    pcm.assign(static_cast<size_t>(capacity) * 2, 0);
    uint8_t* target = reinterpret_cast<uint8_t*>(pcm.data());
    int got = swr_convert(swr, &target, capacity, &data, static_cast<int>(frames));
    if (got < 0) got = 0;
    uint8_t* rest = reinterpret_cast<uint8_t*>(pcm.data() + static_cast<size_t>(got) * 2);
    // Null input flushes the tail the resampler's filter still holds; without this call the end of
    // the file would be missing. It writes straight after the first call's output.
    int more = swr_convert(swr, &rest, capacity - got, nullptr, 0);
    pcm.resize(static_cast<size_t>(got + (more > 0 ? more : 0)) * 2);
    swr_free(&swr);
    return true;
}

}  // namespace

// The getter's name picks both the symbol to load and the way the file is cut into inputs: ASF
// packets, APE frames or demuxed packets. All routes then pass through run() and toOutput().
bool decodeWithCodecpack(const std::string& path, const std::string& getter, ReferencePcm& result,
                         std::string& error) {
    void* library =
        dlopen(corvo::testpaths::binaryPath(TRILL_CODECPACK_LIBRARY_REL).c_str(), RTLD_NOW | RTLD_LOCAL);
    auto get = library ? reinterpret_cast<DecGetApiFn>(dlsym(library, getter.c_str())) : nullptr;
    DecoderApi api{};
    if (!get || get(&api) != 0) {
        error = "no " + getter;
        return false;
    }
    Decoded d;
    std::vector<Input> inputs;
    bool ok = false;
    if (getter == "rbGetWMADecAPI") {
        codecpack::wma::test::AsfFile file;
        if (!codecpack::wma::test::readAsfFile(path, file, error) || !file.firstAudio()) return false;
        const WmaHeadData head = codecpack::wma::test::headRecordFor(file, *file.firstAudio());
        for (const auto& packet : file.packets) inputs.push_back({packet, 0, 3});
        ok = run(api, &head, {}, inputs, false, d, error);
    } else if (getter == "rbGetAPEDecAPI") {
        const Bytes file = testsupport::readFileBytes(path);
        codecpack::ape::test::ApeFileInfo info;
        if (!codecpack::ape::test::readApeFile(file, info, error)) return false;
        for (const auto& f : info.frames)
            inputs.push_back({Bytes(file.begin() + static_cast<std::ptrdiff_t>(f.offset),
                                    file.begin() + static_cast<std::ptrdiff_t>(f.offset + f.length)),
                              f.timeMs, f.firstByteIndex});
        ok = run(api, info.context.data(), {}, inputs, false, d, error);
    } else {
        testsupport::MediaStream stream;
        if (!testsupport::MediaDemuxer::read(path, stream, &error)) return false;
        for (const Bytes& p : stream.packets) inputs.push_back({p, 0, 3});
        if (getter == "rbGetAACDecAPI") {
            // Points into stream.extradata, so stream has to outlive run().
            AacHeadData head{stream.extradata.data(), static_cast<uint32_t>(stream.extradata.size())};
            const int32_t adts = 1;
            // With no extradata there is no head to give, so the stream format parameter is set
            // instead.
            if (stream.extradata.empty())
                ok = run(api, nullptr, {{PARAM_AAC_STREAM_FORMAT, &adts}}, inputs, false, d, error);
            else
                ok = run(api, &head, {}, inputs, false, d, error);
        } else if (getter == "rbGetFLACDecAPI") {
            FlacHeadData head{};
            head.sample_rate = stream.sample_rate;
            head.channels = stream.channels;
            head.bits_per_sample = stream.bits_per_raw_sample;
            const Bytes file = testsupport::readFileBytes(path);
            // Everything before the first packet goes in as an input of its own, ahead of the
            // audio, since the demuxed packets don't include it.
            inputs.insert(inputs.begin(),
                          Input{Bytes(file.begin(), file.begin() + stream.positions.at(0)), 0, 3});
            ok = run(api, &head, {}, inputs, true, d, error);
        } else if (getter == "rbGetALACDecAPI") {
            AlacHeadData head{};
            head.cookie = stream.extradata.data();
            head.cookie_size = static_cast<uint32_t>(stream.extradata.size());
            head.sample_rate = stream.sample_rate;
            head.format_id = 0x616C6163;
            head.frames_per_packet = 4096;
            head.channels_per_frame = static_cast<uint32_t>(stream.channels);
            head.bits_per_channel = static_cast<uint32_t>(stream.bits_per_raw_sample);
            ok = run(api, &head, {}, inputs, true, d, error);
        } else if (getter == "rbGetAMRDecAPI") {
            AmrHeadData head{};
            // 160 samples at 8000 Hz make a 20 ms frame.
            head.samples_per_frame = 160;
            const AudioFormat format{8000, 1, 16};
            ok = run(api, &head, {{PARAM_AUDIO_FORMAT, &format}}, inputs, false, d, error);
        } else {
            ok = run(api, nullptr, {}, inputs, false, d, error);
        }
        // Only demuxed streams carry trims; the WMA and APE routes keep all their PCM.
        if (ok) trimAsLibavcodec(stream, d);
    }
    if (!ok) return false;
    // Set before resampling, so the caller sees the rate, channels and error count even if
    // toOutput() fails.
    result.sourceRate = d.rate;
    result.sourceChannels = d.channels;
    result.errors = d.errors;
    return toOutput(d, result.pcm, error);
}
