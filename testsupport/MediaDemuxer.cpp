// libavformat demuxing of the first audio stream.
#include "MediaDemuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<uint8_t> MediaStream::joined() const {
    std::vector<uint8_t> all;
    for (const auto& p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
}

bool MediaDemuxer::read(const std::string& path, MediaStream& stream, std::string* error, int streamId) {
    // A reused object must not mix the packets of two files, so everything starts from its
    // defaults.
    stream = MediaStream{};
    AVFormatContext* fmt = nullptr;
    // avformat_close_input accepts a null context and sets the pointer to null after closing, so
    // fail can run at any point, even after the close at the end.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = path + ": " + why;
        avformat_close_input(&fmt);
        return false;
    };
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return fail("cannot open");
    if (avformat_find_stream_info(fmt, nullptr) < 0) return fail("no stream information");
    int index = -1;
    if (streamId >= 0) {
        // The loop has no break: of several audio streams with the same id, the last one is taken.
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (fmt->streams[i]->id == streamId &&
                fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                index = static_cast<int>(i);
    } else {
        index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    }
    if (index < 0) return fail("no audio stream");
    const AVCodecParameters* par = fmt->streams[index]->codecpar;
    stream.codec_name = avcodec_get_name(par->codec_id);
    stream.sample_rate = par->sample_rate;
    stream.channels = par->ch_layout.nb_channels;
    stream.bits_per_raw_sample = par->bits_per_raw_sample;
    stream.block_align = par->block_align;
    stream.bit_rate = par->bit_rate;
    if (par->extradata != nullptr)
        stream.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    AVPacket* pkt = av_packet_alloc();
    const AVRational timeBase = fmt->streams[index]->time_base;
    // Times become samples: with a time base of 1/1000 and 44100 Hz, a distance of 500 gives
    // 22050. The 1 for a missing rate keeps the denominator from being zero.
    const AVRational sampleBase{1, par->sample_rate > 0 ? par->sample_rate : 1};
    int64_t firstPts = AV_NOPTS_VALUE;
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            // The bytes are copied, as av_packet_unref below gives up the packet's buffer.
            stream.packets.emplace_back(pkt->data, pkt->data + pkt->size);
            stream.positions.push_back(pkt->pos);
            MediaStream::Trim trim;
            const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            // Counting starts at the first packet that has a timestamp; a packet without one keeps
            // start 0.
            if (firstPts == AV_NOPTS_VALUE) firstPts = pts;
            if (pts != AV_NOPTS_VALUE) trim.start = av_rescale_q(pts - firstPts, timeBase, sampleBase);
            if (pkt->duration > 0) trim.duration = av_rescale_q(pkt->duration, timeBase, sampleBase);
            size_t size = 0;
            if (const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
                side != nullptr && size >= 10) {
                // The side data begins with two 32-bit little-endian counts, the samples to skip
                // at the front and those to drop at the end. Bytes 40 08 00 00 give 0x840, so
                // 2112.
                auto le32 = [](const uint8_t* p) {
                    return int64_t{p[0]} | (int64_t{p[1]} << 8) | (int64_t{p[2]} << 16) |
                           (int64_t{p[3]} << 24);
                };
                trim.skip = le32(side);
                trim.padding = le32(side + 4);
            }
            trim.discard = (pkt->flags & AV_PKT_FLAG_DISCARD) != 0;
            // Pushed once per packet kept, like packets and positions, so one index fits all
            // three.
            stream.trims.push_back(trim);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    if (stream.packets.empty()) return fail("no packets");
    return true;
}

// A file that cannot be opened yields an iterator already at its end, hence the empty vector.
std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
