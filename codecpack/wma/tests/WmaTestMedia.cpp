// WMA test media.
#include "WmaTestMedia.h"

#include <cstdlib>
#include <filesystem>

#include "CodecLibrary.h"
#include "Fixtures.h"

namespace codecpack::wma::test {

std::ostream& operator<<(std::ostream& os, const WmaMedia& m) { return os << m.name; }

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

DecoderApi wmaApi() { return codecpack_test::CodecLibrary::instance().table("rbGetWMADecAPI"); }

}  // namespace codecpack::wma::test
