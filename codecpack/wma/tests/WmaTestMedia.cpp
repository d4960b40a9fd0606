// WMA test media.
#include "WmaTestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "CodecLibrary.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "ReferenceDecoder.h"

namespace codecpack::wma::test {

// Lists the test streams, finds their files and decodes them for comparison. mediaPath turns a
// list entry into a file path; decodeFile and decodeAsf parse an ASF file and share decodePackets,
// which drives the decoder's function table packet by packet, and referenceOf gives the reference
// PCM of the same stream. DecodeOptions works both ways: it asks for a flush, another table or
// small output buffers, and it brings back the answers and counts a test wants to look at.
std::ostream& operator<<(std::ostream& os, const WmaMedia& m) { return os << m.name; }

// A null package sends mediaPath to the fixtures instead of the media cache. The list is built on
// the first call and lives until the program ends, so references to its entries stay valid.
const std::vector<WmaMedia>& wmaFixtures() {
    static const std::vector<WmaMedia> media = {
        {"v2_44k_stereo_128k", nullptr, "v2_44k_stereo_128k.wma", 1, DEC_OK, 44100, 2},
        {"v2_44k_stereo_48k", nullptr, "v2_44k_stereo_48k.wma", 1, DEC_OK, 44100, 2},
        {"v2_44k_stereo_32k", nullptr, "v2_44k_stereo_32k.wma", 1, DEC_OK, 44100, 2},
        {"v2_48k_stereo_160k", nullptr, "v2_48k_stereo_160k.wma", 1, DEC_OK, 48000, 2},
        {"v2_32k_stereo_48k", nullptr, "v2_32k_stereo_48k.wma", 1, DEC_OK, 32000, 2},
        {"v2_22k_mono_32k", nullptr, "v2_22k_mono_32k.wma", 1, DEC_OK, 22050, 1},
        {"v2_22k_mono_24k", nullptr, "v2_22k_mono_24k.wma", 1, DEC_OK, 22050, 1},
        {"v2_16k_mono_24k", nullptr, "v2_16k_mono_24k.wma", 1, DEC_OK, 16000, 1},
        {"v2_11k_mono_24k", nullptr, "v2_11k_mono_24k.wma", 1, DEC_OK, 11025, 1},
        {"v2_8k_mono_24k", nullptr, "v2_8k_mono_24k.wma", 1, DEC_OK, 8000, 1},
        {"v1_44k_stereo_64k", nullptr, "v1_44k_stereo_64k.wma", 1, DEC_OK, 44100, 2},
        {"v1_22k_mono_32k", nullptr, "v1_22k_mono_32k.wma", 1, DEC_OK, 22050, 1},
        {"v1_22k_mono_24k", nullptr, "v1_22k_mono_24k.wma", 1, DEC_OK, 22050, 1},
    };
    return media;
}

// The Pro file has to stay first, because the Pro stream test takes it with front(). The speech
// entry expects setup to fail and so gives neither rate nor channels. Two entries share one file
// and differ only in the stream number.
const std::vector<WmaMedia>& wmaRealFiles() {
    static const std::vector<WmaMedia> media = {
        {"pro_44k_stereo_48k", "libaudio-scan-perl", "t/asf/wma92-48k-pro.wma", 1, DEC_OK, 44100, 2},
        {"lossless_44k_stereo_1s", "libaudio-scan-perl", "t/asf/wma92-lossless.wma", 1, DEC_OK, 44100, 2},
        {"lossless_44k_stereo_3s", "taglib", "tests/data/lossless.wma", 1, DEC_OK, 44100, 2},
        {"v2_22k_stereo_32k_superframes", "libaudio-scan-perl", "t/asf/wma92-32k.wma", 1, DEC_OK, 22050, 2},
        {"v2_44k_stereo_vbr", "libaudio-scan-perl", "t/asf/wma92-vbr.wma", 1, DEC_OK, 44100, 2},
        {"v2_16k_mono_lpc_stream1", "libaudio-scan-perl", "t/asf/wma92-mbr.wma", 1, DEC_OK, 16000, 1},
        {"v2_8k_mono_lpc_stream2", "libaudio-scan-perl", "t/asf/wma92-mbr.wma", 2, DEC_OK, 8000, 1},
        {"v2_32k_stereo_beside_video", "libaudio-scan-perl", "t/asf/wmv92-with-audio.wmv", 1, DEC_OK, 32000,
         2},
        {"v2_48k_stereo_silence", "taglib", "tests/data/silence-1.wma", 1, DEC_OK, 48000, 2},
        {"speech_codec", "libaudio-scan-perl", "t/asf/wma92-voice.wma", 1, ERR_SETUP_FAILED, 0, 0},
        {"lossless_cut_in_packet", "libaudio-scan-perl", "t/asf/bug17355-picture-offset.wma", 1, DEC_OK,
         44100, 2},
    };
    return media;
}

std::optional<std::string> mediaPath(const WmaMedia& m) {
    if (m.package == nullptr) return codecpack_test::fixturePath(m.path);
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    // An unset or empty variable gives nullopt, just as a file missing from the cache does, so
    // callers can tell absent media from a failed decode.
    if (cache == nullptr || *cache == '\0') return std::nullopt;
    const std::filesystem::path file = std::filesystem::path(cache) / m.package / m.path;
    if (!std::filesystem::exists(file)) return std::nullopt;
    return file.string();
}

bool loadMedia(const WmaMedia& m, AsfFile& file, std::string& error) {
    const std::optional<std::string> path = mediaPath(m);
    if (!path) {
        error = "not available";
        return false;
    }
    return readAsfFile(*path, file, error);
}

bool decodeFile(const WmaMedia& m, const std::string& path, Decoded& out, std::string& error,
                DecodeOptions* options) {
    AsfFile file;
    if (!readAsfFile(path, file, error)) return false;
    const AsfAudioStream* stream = file.stream(m.stream);
    if (stream == nullptr) {
        error = "no such stream";
        return false;
    }
    return decodePackets(file, *stream, out, error, options);
}

bool decodeAsf(const std::vector<uint8_t>& asf, Decoded& out, std::string& error, DecodeOptions* options) {
    AsfFile file;
    if (!readAsf(asf, file, error)) return false;
    if (file.firstAudio() == nullptr) {
        error = "no audio stream";
        return false;
    }
    // With no list entry to name a stream, the first audio stream is taken.
    return decodePackets(file, *file.firstAudio(), out, error, options);
}

bool decodePackets(const AsfFile& file, const AsfAudioStream& stream, Decoded& out, std::string& error,
                   DecodeOptions* options) {
    // A table given in the options replaces the library's own, so the same packet loop can drive
    // another set of entry points.
    const DecoderApi api = options != nullptr && options->table != nullptr ? *options->table : wmaApi();
    DecoderHandle h = nullptr;
    if (api.create(&h) != DEC_OK) {
        error = "no decoder";
        return false;
    }
    const WmaHeadData head = headRecordFor(file, stream);
    // The format is asked for only after the head record was accepted. On failure f keeps its
    // zeros, so rate and channels come out as 0.
    bool ok = api.set_param(h, PARAM_HEAD_DATA, &head) == DEC_OK;
    AudioFormat f{};
    ok = ok && api.get_param(h, PARAM_AUDIO_FORMAT, &f) == DEC_OK;
    out.channels = f.channels;
    out.rate = f.sample_rate;
    std::vector<uint8_t> buffer(1 << 17);
    for (size_t p = 0; ok && p < file.packets.size(); ++p) {
        // Each packet in a block of its own, as a player's buffer would be.
        std::vector<uint8_t> packet = file.packets[p];
        DecBuffer in{};
        in.data = packet.data();
        in.length = static_cast<int32_t>(packet.size());
        // The flush comes before packet flushAt is handed in. The PCM gathered so far is dropped
        // with it, so out ends up holding only what was decoded afterwards.
        if (options != nullptr && p == options->flushAt) {
            ok = api.set_param(h, PARAM_FLUSH, nullptr) == DEC_OK;
            out.pcm.clear();
        }
        // A packet that is turned down is skipped without failing the run; ok stays true and the
        // next packet is tried.
        if (api.set_input(h, &in) != DEC_OK) continue;
        // The bound keeps a decoder that never asks for input from hanging the test.
        for (int calls = 0; calls < 1000; ++calls) {
            DecBuffer o{};
            o.data = buffer.data();
            o.length = static_cast<int32_t>(buffer.size());
            if (options != nullptr && options->room > 0)
                o.length = static_cast<int32_t>(std::min(options->room, buffer.size()));
            // Each full-size call is preceded by a trial with too little room. Frames refused in
            // the trial must still come out of the full call below, so the PCM should equal that
            // of a run without trials.
            if (options != nullptr && options->shortRoom > 0) {
                DecBuffer small = o;
                small.length = static_cast<int32_t>(options->shortRoom);
                const int32_t first = api.decode(h, &small, nullptr);
                if (first == ERR_OUTPUT_TOO_SMALL) {
                    ++options->shortAnswers;
                    EXPECT_EQ(small.length, 0);
                } else if (first == ERR_NEED_INPUT) {
                    // The trial has already found the packet used up, so the full-size call is
                    // left out.
                    break;
                }
                EXPECT_LE(small.length, 0) << "frames that do not fit are kept, not cut";
            }
            const int32_t rc = api.decode(h, &o, nullptr);
            if (options != nullptr && options->room > 0) {
                // Each answer is kept in order, including the refusals, so a test can check how
                // the decoder reacted while the room grew.
                options->answers.push_back(rc);
                if (rc == ERR_OUTPUT_TOO_SMALL) {
                    EXPECT_EQ(o.length, 0);
                    // The buffer itself is the upper limit; once room has reached it, more
                    // doubling would change nothing and the packet is given up.
                    if (options->room >= buffer.size()) break;
                    // Starting at 1000, the room goes to 2000, 4000 and so on until the frames
                    // fit. The new value stays in the caller's options and holds for later packets
                    // too.
                    options->room *= 2;
                    continue;
                }
            }
            // Bytes become 16-bit samples of all channels together, and a negative length adds
            // nothing.
            const size_t n = static_cast<size_t>(std::max(0, o.length)) / 2;
            const size_t at = out.pcm.size();
            out.pcm.resize(at + n);
            if (n > 0) std::memcpy(out.pcm.data() + at, buffer.data(), n * 2);
            if (rc == ERR_NEED_INPUT) break;
        }
    }
    api.destroy(h);
    // A more exact message set earlier is kept; this one only fills the gap.
    if (!ok && error.empty()) error = "the decoder refused the stream";
    return ok;
}

bool referenceOf(const WmaMedia& m, const std::string& path, int channels, std::vector<int16_t>& out,
                 std::string& error) {
    testsupport::MediaStream stream;
    // The stream number goes to the demuxer, so a file with several audio streams is compared on
    // the stream the entry names.
    if (!testsupport::MediaDemuxer::read(path, stream, &error, m.stream)) return false;
    testsupport::ReferenceOptions options;
    options.decoder = stream.codec_name;
    // The reference is asked for 16-bit samples in the caller's channel count, so both arrays can
    // be compared index by index.
    options.s16_channels = channels;
    std::vector<uint8_t> bytes;
    if (!testsupport::ReferenceDecoder::decode(stream, options, bytes, &error)) return false;
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return true;
}

DecoderApi wmaApi() { return codecpack_test::CodecLibrary::instance().table("rbGetWMADecAPI"); }

}  // namespace codecpack::wma::test
