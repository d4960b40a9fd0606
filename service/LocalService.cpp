// The service on loopback for the real program (see LocalService.h).
#include "LocalService.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestPaths.h"

namespace testsupport {

namespace {

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string contentTypeOf(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".html") return "Content-Type: text/html; charset=utf-8";
    if (extension == ".js") return "Content-Type: application/javascript; charset=utf-8";
    if (extension == ".css") return "Content-Type: text/css; charset=utf-8";
    if (extension == ".mp3") return "Content-Type: audio/mpeg";
    return "Content-Type: application/octet-stream";
}

}  // namespace

std::string LocalService::defaultPagesFolder() {
    return corvo::testpaths::sourcePath("testsupport/fixtures/pages");
}

LocalService::LocalService(const std::string& pagesFolder)
    : qr_(4), storage_(ObjectStorage::fixtureCredentials()) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(pagesFolder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(it->path(), pagesFolder).generic_string();
        FileRoutes::Route route{readWholeFile(it->path()), ScriptedReply::text(200, ""), true};
        route.shape.headers = {contentTypeOf(it->path())};
        routes_.add("/" + relative, route);
    }
    pages_ = std::make_unique<LoopbackServer>(routes_.handler(), &pageCertificate_);
    const std::string qrApi = "gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
    const std::string confirmed =
        readWholeFile(std::filesystem::path(TestGateway::fixtureFolder()) / (qrApi + ".json"));
    gateway_.setResponder(qrApi, [this, confirmed](const GatewayCall&) {
        return qrConfirmed_ ? confirmed : std::string(R"({"code":"10000"})");
    });
    // The songs' files are the page server's "/media/<name>" (served once a test adds them to routes()).
    const std::string songsApi = "gatu.ruvarira.music.songservice.getsongs";
    const std::string songs =
        readWholeFile(std::filesystem::path(TestGateway::fixtureFolder()) / (songsApi + ".json"));
    gateway_.setResponder(songsApi, [this, songs](const GatewayCall&) {
        std::string reply = songs;
        const std::string from = "https://cdn.test/", to = pageHost() + "/media/";
        for (size_t at = reply.find(from); at != std::string::npos; at = reply.find(from, at + to.size()))
            reply.replace(at, from.size(), to);
        return reply;
    });
    caFile_ = (dir_ / "service-ca.pem").string();
    std::ofstream bundle(caFile_, std::ios::binary);
    for (const std::string& part :
         {gateway_.caFile(), qr_.caFile(), storage_.caFile(), pageCertificate_.caFile()})
        bundle << readWholeFile(part) << "\n";
}

LocalService::~LocalService() { stop(); }

std::string LocalService::pageHost() const {
    std::string url = pages_->url("/");
    url.pop_back();
    return url;
}

std::string LocalService::overrideText() const {
    return "gateway=" + gateway_.host() + ";ca=" + caFile_ + ";pages=" + pageHost() +
           ";appkey=" + gateway_.appKey();
}

std::vector<std::string> LocalService::pagePaths() const {
    std::vector<std::string> paths;
    for (const RecordedRequest& request : pages_->requests()) paths.push_back(request.path);
    return paths;
}

void LocalService::stop() {
    pages_->stop();
    storage_.server().stop();
    qr_.stop();
    gateway_.stop();
}

}  // namespace testsupport
