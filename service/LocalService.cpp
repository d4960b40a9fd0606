// The service on loopback for the real program (see LocalService.h).
#include "LocalService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "TestPaths.h"

namespace testsupport {

namespace {

// Starts four servers on loopback (gateway, QR code, storage, pages) and gathers what a client
// needs to reach them. The constructor settles folder and ports first, because the members are
// built from them, then loads the pages, scripts two gateway answers and writes the CA bundle and
// the port list. With a kept folder, a later start finds certificates and ports there again;
// without one, the bundle goes into the temporary folder. The sign-in flag is the one piece of
// state a test flips while the gateway answers.
std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string contentTypeOf(const std::filesystem::path& path) {
    // The extension is matched with its case, so "A.HTML" is served as plain bytes.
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

// Without a folder every path stays empty and every port 0, which leaves the choice of port to the
// system. It runs while the members are being initialised, so it is static and works on its
// argument alone.
LocalService::Places LocalService::placesFor(const Kept& kept) {
    Places places;
    if (kept.folder.empty()) return places;
    // Absolute: the CA file's path goes to the client, which takes absolute paths only.
    const std::filesystem::path root = std::filesystem::absolute(kept.folder);
    places.folder = root;
    // The folder holds private keys: the user's own, closed to others.
    const std::string folder = root.string();
    // Makes the last level only; the parent must exist. EEXIST says merely that something has this
    // name, so the checks below decide whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + folder + ": " + std::strerror(errno));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder is turned down too.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw std::runtime_error(folder + " is not a folder of this user's");
    // Any permission bit for group or others triggers the change: 0755 & 077 is 055, not zero. A
    // folder just made with 0700 passes untouched.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        throw std::runtime_error("cannot close " + folder + " to others: " + std::strerror(errno));
    places.gateway.certificate = root / "gateway";
    places.qr.certificate = root / "qr";
    places.storage.certificate = root / "storage";
    places.pages.certificate = root / "pages";
    if (!kept.samePorts) return places;

    // The pointers lead into the local places and are used only before it is returned.
    const std::map<std::string, ServicePlace*> byName = {{"gateway", &places.gateway},
                                                         {"qr", &places.qr},
                                                         {"storage", &places.storage},
                                                         {"pages", &places.pages}};
    std::ifstream in(root / "ports");
    std::string name;
    long port = 0;
    // Ends at the first line that does not parse. A missing file gives no lines at all, and the
    // check after the loop reports it.
    while (in >> name >> port) {
        const auto found = byName.find(name);
        // The range is checked before narrowing to 16 bits, where 70000 would silently become
        // 4464.
        if (found != byName.end() && port > 0 && port < 65536)
            found->second->port = static_cast<uint16_t>(port);
    }
    for (const auto& [server, place] : byName)
        if (place->port == 0)
            throw std::runtime_error("no port of the " + server + " kept in " + (root / "ports").string() +
                                     " to start on again");
    return places;
}

// Runs at the end of the constructor, since a port the system chose is known only once its server
// listens. If an earlier step throws, the previous list stays as it was.
void LocalService::keepPorts() {
    if (places_.folder.empty()) return;
    const std::filesystem::path file = places_.folder / "ports";
    const std::filesystem::path temporary = places_.folder / "ports.new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "gateway " << gateway_.server().port() << "\nqr " << qr_.server().port() << "\nstorage "
            << storage_.server().port() << "\npages " << pages_->port() << "\n";
        // Flushed and checked here, so that a full disk is noticed before the old list is
        // replaced.
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    // A rename within one folder swaps the file in one step: a reader sees the old list or the new
    // one, never half of it.
    std::filesystem::rename(temporary, file);
}

LocalService::LocalService(const std::string& pagesFolder, const Kept& kept)
    : places_(placesFor(kept)),
      gateway_(TestGateway::Transport::Tls, places_.gateway),
      qr_(4, places_.qr),
      storage_(ObjectStorage::fixtureCredentials(), places_.storage),
      pageCertificate_(places_.pages.certificate) {
    std::error_code error;
    // With the error code a missing pages folder ends the walk instead of throwing, and the
    // service starts without pages.
    for (auto it = std::filesystem::recursive_directory_iterator(pagesFolder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        // The path below the folder, with forward slashes, becomes the URL: "js/app.js" is served
        // at "/js/app.js".
        const std::string relative = std::filesystem::relative(it->path(), pagesFolder).generic_string();
        FileRoutes::Route route{readWholeFile(it->path()), ScriptedReply::text(200, ""), true};
        route.shape.headers = {contentTypeOf(it->path())};
        routes_.add("/" + relative, route);
    }
    // Created only now, when the routes are filled, because the server accepts connections as soon
    // as it is constructed.
    pages_ = std::make_unique<LoopbackServer>(routes_.handler(), &pageCertificate_, LoopbackServer::Limits{},
                                              places_.pages.port);
    const std::string qrApi = "gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
    const std::string confirmed =
        readWholeFile(std::filesystem::path(TestGateway::fixtureFolder()) / (qrApi + ".json"));
    // The flag is read at each call, so a test can also set it back and have later polls unscanned
    // again. The answer's text is copied into the lambda and outlives the constructor.
    gateway_.setResponder(qrApi, [this, confirmed](const GatewayCall&) {
        return qrConfirmed_ ? confirmed : std::string(R"({"code":"10000"})");
    });
    // The songs' files are the page server's "/media/<name>" (served once a test adds them to routes()).
    const std::string songsApi = "gatu.ruvarira.music.songservice.getsongs";
    const std::string songs =
        readWholeFile(std::filesystem::path(TestGateway::fixtureFolder()) / (songsApi + ".json"));
    gateway_.setResponder(songsApi, [this, songs](const GatewayCall&) {
        // Works on a copy, so each call starts from the untouched fixture text.
        std::string reply = songs;
        const std::string from = "https://cdn.test/", to = pageHost() + "/media/";
        for (size_t at = reply.find(from); at != std::string::npos; at = reply.find(from, at + to.size()))
            reply.replace(at, from.size(), to);
        return reply;
    });
    // Kept, the bundle is the same file with the same certificates at every start: a client given it at
    // an earlier start trusts this one.
    const std::filesystem::path bundleFolder = places_.folder.empty() ? dir_.path() : places_.folder;
    caFile_ = (bundleFolder / "service-ca.pem").string();
    const std::string temporary = caFile_ + ".new";
    {
        std::ofstream bundle(temporary, std::ios::binary | std::ios::trunc);
        // The newline after each part keeps one certificate's END line from running into the next
        // one's BEGIN line.
        for (const std::string& part :
             {gateway_.caFile(), qr_.caFile(), storage_.caFile(), pageCertificate_.caFile()})
            bundle << readWholeFile(part) << "\n";
        if (!bundle.flush()) throw std::runtime_error("cannot write " + temporary);
    }
    // Renamed only after the stream is closed, so a client reading the bundle meanwhile gets a
    // complete one.
    std::filesystem::rename(temporary, caFile_);
    keepPorts();
}

// Runs only after a completed constructor, so stop() can count on pages_ being set.
LocalService::~LocalService() { stop(); }

std::string LocalService::pageHost() const {
    std::string url = pages_->url("/");
    // The URL of "/" ends in the slash that callers add themselves, as in pageHost() + "/media/".
    url.pop_back();
    return url;
}

std::string LocalService::overrideText() const {
    return "gateway=" + gateway_.host() + ";ca=" + caFile_ + ";pages=" + pageHost() +
           ";appkey=" + gateway_.appKey();
}

// Paths come without their query, and include requests that found no page. The server keeps a
// bounded record, so after very many requests the oldest are gone.
std::vector<std::string> LocalService::pagePaths() const {
    std::vector<std::string> paths;
    for (const RecordedRequest& request : pages_->requests()) paths.push_back(request.path);
    return paths;
}

void LocalService::stop() {
    // A second call returns at once here, so a test may stop the service before the destructor
    // does. The recorded requests stay readable afterwards.
    pages_->stop();
    storage_.server().stop();
    qr_.stop();
    gateway_.stop();
}

}  // namespace testsupport
