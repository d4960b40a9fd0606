// Test client, reference decoder and comparison for the MPEG audio tests.
#include "MpaTestSupport.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "CodecLibrary.h"
#include "TestPaths.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace mpatest {

// Runs one byte stream through two decoders and measures how far their PCM differs. readFile loads
// the bytes and throws when the file cannot be opened; decodeStream drives the function table that
// MpaLibrary fetches and returns int16 samples, while referenceDecode takes the same bytes through
// libavcodec to floats. comparePcm then pairs the two by index, so both must be interleaved alike.
// Each decode call creates and frees its own decoder instance. frameOffsets works apart from
// these, from the frame headers alone.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string mediaPath(const std::string& name) {
    return corvo::testpaths::binaryPath(MPA_MEDIA_REL) + "/" + name;
}

const std::vector<std::string> kFixtureStreams = {
    "l3_44_joint_128.mp3", "l3_48_stereo_320.mp3",  "l3_32_forced_ms.mp3", "l3_44_mono_crc.mp3",
    "l3_44_dual.mp3",      "l3_44_noise_nores.mp3", "l3_44_attacks.mp3",   "l3_44_vbr_xing.mp3",
    "l3_44_square.mp3",    "l3_44_free_400.mp3",    "l3_22_joint.mp3",     "l3_24_stereo.mp3",
    "l3_16_mono.mp3",      "l3_11_joint.mp3",       "l3_12_attacks.mp3",   "l3_8_mono.mp3",
    "l2_48_a.mp2",         "l2_44_b.mp2",           "l2_44_c.mp2",         "l2_32_d.mp2",
    "l2_22_lsf.mp2",       "l2_16_lsf_mono.mp2",    "l2_44_joint_crc.mp2", "l2_48_mono.mp2"};

const std::vector<std::string> kRealFiles = {"libaudio-scan-perl/t/mp3/v2.3-unsync-apic-bad-offset.mp3",
                                             "libaudio-scan-perl/t/mp3/v2.4-corrupt-frame.mp3",
                                             "libaudio-scan-perl/t/mp3/v1.mp3",
                                             "libaudio-scan-perl/t/mp3/v2-v1.mp3",
                                             "libaudio-scan-perl/t/mp3/v2.2-pic.mp3",
                                             "libaudio-scan-perl/t/mp3/v2.2.mp3",
                                             "libaudio-scan-perl/t/mp3/v2.3-empty-wxxx.mp3",
                                             "libaudio-scan-perl/t/mp3/v2.3-unsync.mp3",
                                             "libaudio-scan-perl/t/mp3/v2.4-apic-unsync.mp3",
                                             "libaudio-scan-perl/t/mp3/v2.4-ape.mp3",
                                             "libaudio-scan-perl/t/mp3/no-tags-mp1l2.mp3",
                                             "libaudio-scan-perl/t/mp3/no-tags-mp2.5l3.mp3",
                                             "libaudio-scan-perl/t/mp3/no-tags-mp2l3-vbr.mp3",
                                             "libaudio-scan-perl/t/mp3/no-tags-no-xing-vbr.mp3",
                                             "taglib/tests/data/garbage.mp3",
                                             "taglib/tests/data/duplicate_id3v2.mp3",
                                             "taglib/tests/data/ape.mp3",
                                             "taglib/tests/data/mpeg2.mp3",
                                             "taglib/tests/data/bladeenc.mp3",
                                             "taglib/tests/data/xing.mp3"};

// gtest needs unique names within a suite, so files that differ only in punctuation must not share
// a list: a-b.mp3 and a_b.mp3 both become a_b_mp3.
std::string testNameOf(const std::string& file) {
    std::string name;
    for (char ch : file) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

MpaLibrary::MpaLibrary() {
    DecGetApiFn getter = codecpack_test::CodecLibrary::instance().getter("rbGetMP3DecAPI");
    // A missing getter is caught before it would be called. Until ok() is true, api() may hold
    // null function pointers, so callers check ok() first.
    ok_ = getter && getter(&api_) == 0;
}

void* MpaLibrary::symbol(const char* name) const {
    return codecpack_test::CodecLibrary::instance().symbol(name);
}

Decoded decodeStream(const DecoderApi& api, const std::vector<uint8_t>& bytes,
                     const std::vector<size_t>& cuts, int32_t capacity) {
    Decoded d;
    DecoderHandle h = nullptr;
    if (api.create(&h) != 0) return d;
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    size_t pos = 0;
    size_t cutIndex = 0;
    while (pos < bytes.size()) {
        // The sizes are cycled and the last is clipped to what remains: 1000 bytes with cuts of
        // 300 and 500 go in as 300, 500, 200. At least one size must be above zero, or pos never
        // advances.
        size_t n = cuts.empty() ? bytes.size() : cuts[cutIndex++ % cuts.size()];
        if (n > bytes.size() - pos) n = bytes.size() - pos;
        DecBuffer in{};
        in.data = const_cast<uint8_t*>(bytes.data() + pos);
        in.length = static_cast<int32_t>(n);
        api.set_input(h, &in);
        pos += n;
        // Each input is drained before the next is set. Errors are counted and decoding goes on,
        // so the loop ends only when the decoder asks for input.
        for (;;) {
            // length goes in as the capacity and comes back as the bytes written, so it is set
            // afresh for each call.
            DecBuffer o{};
            o.data = out.data();
            o.length = capacity;
            AudioFormat f{};
            int32_t r = api.decode(h, &o, &f);
            if (r == ERR_NEED_INPUT) break;
            if (r == 0) {
                ++d.frames;
                d.sampleRate = f.sample_rate;
                d.channels = f.channels;
                size_t old = d.pcm.size();
                // length counts bytes, two per sample: 4608 bytes add 2304 values, or 1152 per
                // channel in stereo.
                d.pcm.resize(old + static_cast<size_t>(o.length) / 2);
                std::memcpy(d.pcm.data() + old, out.data(), static_cast<size_t>(o.length));
            } else if (r == ERR_MPA_FRAME) {
                ++d.frameErrors;
            } else {
                ++d.otherErrors;
            }
        }
    }
    api.destroy(h);
    return d;
}

Reference referenceDecode(const std::vector<uint8_t>& bytes, const char* decoderName) {
    Reference ref;
    const AVCodec* codec = avcodec_find_decoder_by_name(decoderName);
    if (!codec) throw std::runtime_error("no decoder");
    AVCodecParserContext* parser = av_parser_init(codec->id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            int ch = frame->ch_layout.nb_channels;
            ref.channels = ch;
            ref.sampleRate = frame->sample_rate;
            for (int i = 0; i < frame->nb_samples; ++i)
                for (int c = 0; c < ch; ++c) {
                    // Planes are interleaved to match decodeStream's order. A format other than
                    // planar float is read as planar int16 and scaled so that 32768 is 1.0.
                    float v = frame->format == AV_SAMPLE_FMT_FLTP
                                  ? reinterpret_cast<const float*>(frame->extended_data[c])[i]
                                  : static_cast<float>(
                                        reinterpret_cast<const int16_t*>(frame->extended_data[c])[i]) /
                                        32768.0f;
                    ref.pcm.push_back(v);
                }
        }
    };
    const uint8_t* p = bytes.data();
    int left = static_cast<int>(bytes.size());
    while (left > 0) {
        uint8_t* outData = nullptr;
        int outSize = 0;
        // The parser may consume bytes without yielding a frame while it looks for the end of one,
        // so outSize can be zero after a round.
        int used =
            av_parser_parse2(parser, ctx, &outData, &outSize, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        left -= used;
        if (outSize > 0) {
            pkt->data = outData;
            pkt->size = outSize;
            if (avcodec_send_packet(ctx, pkt) == 0) drain();
        }
    }
    uint8_t* outData = nullptr;
    int outSize = 0;
    // Empty input makes the parser release a frame it still holds; without this the last frame
    // could be lost and the sample counts would differ.
    av_parser_parse2(parser, ctx, &outData, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) {
        pkt->data = outData;
        pkt->size = outSize;
        if (avcodec_send_packet(ctx, pkt) == 0) drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    av_parser_close(parser);
    return ref;
}

Comparison comparePcm(const std::vector<int16_t>& ours, const std::vector<float>& reference) {
    Comparison c;
    size_t n = ours.size() < reference.size() ? ours.size() : reference.size();
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        double r = static_cast<double>(reference[i]) * 32768.0;
        double d = static_cast<double>(ours[i]) - r;
        bool clipped = std::fabs(r) >= 32767.0 || ours[i] == 32767 || ours[i] == -32768;
        if (clipped) {
            // The float reference can run past full scale where int16 cannot, so it is limited
            // first: 1.1 becomes 36044.8, then 32767, and an output of 32767 has no error. The
            // remaining difference enters the RMS but not the maximum.
            double limited = r > 32767.0 ? 32767.0 : r < -32768.0 ? -32768.0 : r;
            d = static_cast<double>(ours[i]) - limited;
        } else if (std::fabs(d) > c.maxLsb) {
            c.maxLsb = std::fabs(d);
        }
        sum += d * d;
    }
    c.samples = n;
    c.rmsLsb = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
    // An RMS of 3.2768 gives 80 dB. Equal or empty input has no finite ratio and gets 999.
    c.psnrDb = c.rmsLsb > 0 ? 20.0 * std::log10(32768.0 / c.rmsLsb) : 999.0;
    return c;
}

std::vector<size_t> frameOffsets(const std::vector<uint8_t>& bytes) {
    static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    static const int kBitRates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    std::vector<size_t> offsets;
    size_t p = 0;
    while (p + 4 <= bytes.size()) {
        const uint8_t* b = bytes.data() + p;
        // Eleven set bits mark a header. The walk ends at the first place without them, so a
        // leading ID3v2 tag gives an empty list and trailing junk ends it.
        if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) break;
        int ver = (b[1] >> 3) & 3;
        int layer = 4 - ((b[1] >> 1) & 3);
        int bri = b[2] >> 4;
        int sri = (b[2] >> 2) & 3;
        int pad = (b[2] >> 1) & 1;
        // Reserved codes end the walk too, as does bit rate index 0 (free format), whose frame
        // length the header does not give.
        if (ver == 1 || layer == 4 || bri == 0 || bri == 15 || sri == 3) break;
        int vi = ver == 3 ? 0 : ver == 2 ? 1 : 2;
        int rate = kRates[vi][sri];
        int br = kBitRates[vi == 0 ? 0 : 1][layer - 1][bri] * 1000;
        size_t len = layer == 1 ? static_cast<size_t>((br * 12 / rate + pad) * 4)
                                : static_cast<size_t>(br * ((layer == 3 && vi != 0) ? 72 : 144) / rate + pad);
        offsets.push_back(p);
        p += len;
    }
    return offsets;
}

}  // namespace mpatest
