// Requesting the songs similar to one song and handing them to the fetch callback.
#include "CVSimilarMusicFetcher.h"

#include "CVNetWork.h"
#include "DecimalText.h"

namespace {

const char kRoamingSongsApi[] = "gatu.ruvarira.recommend.songservice.getroamingsongs";
constexpr int kSimilarSongs = 20;

}  // namespace

CVSimilarMusicFetcher::CVSimilarMusicFetcher(CVMusicLibrary* library, CVMusicFecthCallback* callback,
                                             std::string songId)
    : CVMusicFetcher(library, callback, {}, {}, -1), songId_(std::move(songId)) {}

void CVSimilarMusicFetcher::start() {
    rapidjson::Document document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    rapidjson::Value model(rapidjson::kObjectType);
    // The id goes out as a JSON number. Text that is not decimal, or does not fit 32 bits, is sent
    // as 0.
    model.AddMember("songId", parseDecimal32(songId_), allocator);
    model.AddMember("limit", kSimilarSongs, allocator);
    CVNetWork* network = CVNetWork::getInstance();
    // A repeated start first cancels the request it made before; once the new id is stored, the
    // old one is no longer known here and could not be cancelled.
    network->cancelRequest(gatewayRequestId());
    setGatewayRequestId(network->requestGatuJson(kRoamingSongsApi, document, model, this, ""));
}
