// The network hub: registration, the request queue, parameter models and the gateway set-up.
#include "CVNetWork.h"

#include <algorithm>
#include <mutex>

#include "CVDownloadCell.h"
#include "CVGatuCell.h"
#include "CVJson.h"
#include "CVNetworkRequestTask.h"
#include "CVTracker.h"
#include "DeploymentKeys.h"
#include "FileLogger.h"
#include "GatewaySigner.h"
#include "GatuConfig.h"
#include "IniStore.h"
#include "ReplyLimits.h"
#include "RequestHeader.h"
#include "ServiceOverride.h"
#include "SystemFacts.h"
#include "UrlSign.h"
#include "WinUtf.h"

// makeCell compares against this name to decide whether the factory's songs getter is used.
const std::string CVNetWork::kSongsApi = "gatu.ruvarira.music.songservice.getsongs";

namespace {

// Diagnostics of the gateway library and of the request signer belong in the program's log, each text on
// one line.
void logDiagnostic(const char* prefix, const char* text) {
    // Line breaks become "; " except at the very end: "a\nb\n" is logged as "a; b". A text that
    // leaves nothing is not logged.
    std::string line;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != '\n')
            line += *c;
        else if (c[1] != '\0')
            line += "; ";
    }
    // Wide on the way: no code-page converter is made on the library's pool threads.
    if (!line.empty()) logWString(plat::utf8ToWide(prefix + line));
}

void logGatewayDiagnostic(const char* text) { logDiagnostic("Gatu: ", text); }

// The signer the gateway signs every request with: bound to the security library beside the program
// once, and kept until the process ends (pool threads may sign up to exit).
GatuSigner* requestSigner() {
    // A function-local static is initialised once even when several threads arrive together; init
    // runs before the signer is built on the binding.
    static GatuSigner* signer = [] {
        auto* binding =
            new UrlSign({}, [](const std::string& text) { logDiagnostic("Signing: ", text.c_str()); });
        binding->init();
        return new GatewaySigner(*binding);
    }();
    return signer;
}

}  // namespace

CVNetWork* CVNetWork::getInstance() {
    // Allocated and never deleted, so no static destructor takes the hub away from threads still
    // running at exit.
    static CVNetWork* hub = new CVNetWork();
    return hub;
}

// Runs inside getInstance's static initialisation, so nothing called from here may call
// getInstance again: re-entering an unfinished static is undefined.
CVNetWork::CVNetWork() {
    initGatuConfig();
    queue_.setRunMode(CVTaskQueen::kRunOnWorker);
}

void CVNetWork::initGatuConfig() {
    GatuConfig* config = GatuConfig::GetInstance();
    // Only the exact text "debug" selects 1; "release", a missing setting or any other text
    // selects 4.
    config->environment = getProgramSetting("environment", "gatu", "release") == "debug" ? 1 : 4;
    const std::string channel = plat::wideToUtf8(getPartnerId());
    const std::string dvtag = CVTracker::getInstance()->getDVTAG();
    config->defaultHostFamily = 1;
    config->appKey = deployment::gatewayAppKey();
    config->channelId = channel + "@corvo_Win_7.2.6";
    config->dvtag = dvtag;
    config->diagnosticSink = &logGatewayDiagnostic;
    config->signer = requestSigner();
    // Applied after the values above so that it can replace them, field by field: an empty field
    // in the override leaves the configured value alone.
    if (const ServiceOverride* service = ServiceOverride::fromEnvironment()) {
        // All three hosts are set, so the override holds whichever environment was chosen above.
        if (!service->gatewayHost.empty())
            config->onlineHost = config->preReleaseHost = config->dailyHost = service->gatewayHost;
        if (!service->caFile.empty()) config->caFilePath = service->caFile;
        // Unlike the host, the key only fills a gap: a deployed key wins over the override's.
        if (config->appKey.empty()) config->appKey = service->appKey;
        logWString(L"CVNetWork::initGatuConfig: service override, gateway " +
                   plat::utf8ToWide(service->gatewayHost));
    }
    logWString(L"CVNetWork::initGatuConfigl:dvtag:" + plat::utf8ToWide(dvtag));
}

// The id is stored in the cell before the cell enters the map, so whoever finds it there also sees
// its id. Ids count upwards and a removed id is not handed out again, which lets a late reply miss
// instead of reaching a newer cell; only resetForTests starts the count over.
int32_t CVNetWork::addCell(const std::shared_ptr<CVNetWorkCell>& cell) {
    std::lock_guard hold(lock_);
    const int32_t id = ++counter_;
    cell->cellId_.store(id);
    cells_[id] = cell;
    return id;
}

// The returned reference keeps the cell usable after the lock is released, even if another thread
// removes it meanwhile.
std::shared_ptr<CVNetWorkCell> CVNetWork::findCell(int32_t id) {
    std::lock_guard hold(lock_);
    auto it = cells_.find(id);
    return it == cells_.end() ? nullptr : it->second;
}

void CVNetWork::removeCell(int32_t id) {
    // Must stay declared before the lock guard: locals are destroyed in reverse order, so the lock
    // is released first and a cell's destructor never runs under it.
    std::shared_ptr<CVNetWorkCell> last;  // a cell whose last reference this was dies outside the lock
    std::lock_guard hold(lock_);
    auto it = cells_.find(id);
    // A missing id is normal, because an answer, a refusal and a cancel may each try to remove the
    // same cell.
    if (it == cells_.end()) return;
    last = std::move(it->second);
    cells_.erase(it);
}

void CVNetWork::queue(const std::shared_ptr<CVNetWorkCell>& cell) {
    auto task = std::make_shared<CVNetworkRequestTask>(cell);
    task->setQueue(&queue_);
    queue_.addTask(task, CVTaskQueen::kAppend);
}

std::shared_ptr<CVGatuCell> CVNetWork::makeCell(const std::string& api) {
    std::function<std::shared_ptr<CVGatuCell>()> make;
    if (api == kSongsApi) {
        // The maker is copied under the lock and called outside it, so it may use the hub, and a
        // concurrent setCellFactory cannot change it halfway.
        std::lock_guard hold(lock_);
        make = factory_.makeSongsGetter;
    }
    std::shared_ptr<CVGatuCell> cell = make ? make() : nullptr;
    // An unset maker, or one that returns null, falls back to the plain cell, so callers never get
    // null.
    return cell ? cell : std::make_shared<CVGatuCell>();
}

// The order matters: the cell is filled before it is queued, because the worker may start it at
// once, and registered before that, because start sends the id along and the reply is matched by
// it.
int32_t CVNetWork::startGatuCell(const std::string& api, const std::string& data,
                                 const std::string& modelText, CVGatuCallBack* delegate) {
    std::shared_ptr<CVGatuCell> cell = makeCell(api);
    cell->setDelegate(delegate);
    cell->apiName = api;
    cell->requestData = data;
    cell->modelText = modelText;
    const int32_t id = addCell(cell);
    queue(cell);
    return id;
}

// Every value goes out as a JSON string: the pair id and 5 becomes {"id":"5"}, not a number.
// Strings are copied into the document's allocator, so the parameters need not outlive the call.
int32_t CVNetWork::requestGatu(const std::string& api, const GatuParams& params, CVGatuCallBack* delegate,
                               bool withDeviceInfo) {
    rapidjson::Document document;
    auto& allocator = document.GetAllocator();
    rapidjson::Value model(rapidjson::kObjectType);
    for (const auto& [key, value] : params)
        model.AddMember(rapidjson::Value(key.c_str(), allocator), rapidjson::Value(value.c_str(), allocator),
                        allocator);
    // Taken before the header builder receives the model, so the text holds the parameters alone.
    const std::string modelText = jsonToString(model);
    const std::string data = buildRequestHeader(document, model, withDeviceInfo, std::string());
    return startGatuCell(api, data, modelText, delegate);
}

// As requestGatu, but a parameter may also be a list: text a becomes "a", a list of a and b
// becomes ["a","b"], and an empty list becomes [] and is still sent.
int32_t CVNetWork::requestGatuParams(const std::string& api, const GatuTypedParams& params,
                                     CVGatuCallBack* delegate) {
    rapidjson::Document document;
    auto& allocator = document.GetAllocator();
    rapidjson::Value model(rapidjson::kObjectType);
    for (const auto& [key, param] : params) {
        rapidjson::Value value;
        if (param.isText) {
            value.SetString(param.text.c_str(), allocator);
        } else {
            value.SetArray();
            for (const std::string& item : param.list)
                value.PushBack(rapidjson::Value(item.c_str(), allocator), allocator);
        }
        // AddMember moves the value and leaves the local null, which is why a fresh one is made in
        // each round.
        model.AddMember(rapidjson::Value(key.c_str(), allocator), value, allocator);
    }
    const std::string modelText = jsonToString(model);
    const std::string data = buildRequestHeader(document, model, false, std::string());
    return startGatuCell(api, data, modelText, delegate);
}

int32_t CVNetWork::requestGatuJson(const std::string& api, rapidjson::Document& document,
                                   const rapidjson::Value& model, CVGatuCallBack* delegate,
                                   const std::string& appVersion) {
    // A deep copy in the document's own allocator: the caller's model may live in another document,
    // or be the document itself, which the header builder is about to rebuild.
    rapidjson::Value copy(model, document.GetAllocator());
    const std::string modelText = jsonToString(copy);
    const std::string data = buildRequestHeader(document, copy, false, appVersion);
    return startGatuCell(api, data, modelText, delegate);
}

// Works like startGatuCell with the factory's favourite getter, but sets neither apiName nor
// requestData; the user id travels in modelText.
int32_t CVNetWork::syncFavorites(const std::string& userId, CVBatchFavoriteCallBack* delegate) {
    std::function<std::shared_ptr<CVGatuCell>()> make;
    {
        std::lock_guard hold(lock_);
        make = factory_.makeFavoriteGetter;
    }
    std::shared_ptr<CVGatuCell> cell = make ? make() : nullptr;
    if (!cell) cell = std::make_shared<CVGatuCell>();
    cell->setDelegate(delegate);
    cell->modelText = userId;
    const int32_t id = addCell(cell);
    queue(cell);
    return id;
}

// The body limit is picked in this order: a positive maxBodySize of, say, 5000 is used as it is; 0
// or a negative value takes the song limit when validatedResume is set and the plain limit
// otherwise.
int32_t CVNetWork::download(const std::string& url, const std::wstring& targetPath,
                            CVDownloadCallBack* delegate, bool validatedResume, int64_t maxBodySize) {
    auto cell = std::make_shared<CVDownloadCell>();
    cell->setCallback(delegate);
    cell->url = url;
    cell->targetPath = targetPath;
    cell->validatedResume = validatedResume;
    // Every transfer has a bound: the caller's, else a song file's ceiling or the plain reply limit.
    cell->maxBodySize =
        maxBodySize > 0 ? maxBodySize : (validatedResume ? replyLimits().song : replyLimits().plain);
    const int32_t id = addCell(cell);
    // Started on the caller's thread rather than through the request queue, and only after
    // registration, so that the cell already has its id.
    cell->start();
    return id;
}

int32_t CVNetWork::requestUrl(const std::string& url) {
    auto cell = std::make_shared<CVDownloadCell>();
    cell->url = url;
    // No callback is set, so the caller learns nothing of the outcome; the id still serves to
    // cancel, pause or resume.
    cell->deliverResult = false;
    const int32_t id = addCell(cell);
    cell->start();
    return id;
}

// The local reference keeps the cell alive through all three steps. For a gateway cell,
// removeDelegate waits for a delegate call running on another thread, so once this returns the
// delegate may be destroyed. An unknown id does nothing, which makes cancelling an answered
// request harmless.
void CVNetWork::cancelRequest(int32_t id) {
    if (std::shared_ptr<CVNetWorkCell> cell = findCell(id)) {
        cell->stop();
        cell->removeDelegate();
        removeCell(id);
    }
}

void CVNetWork::pauseRequest(int32_t id) {
    if (std::shared_ptr<CVNetWorkCell> cell = findCell(id)) cell->pause();
}

void CVNetWork::resumeRequest(int32_t id) {
    if (std::shared_ptr<CVNetWorkCell> cell = findCell(id)) cell->resume();
}

void CVNetWork::broadcastFailure(CVGatuCell*, const std::string&, const std::string&) {}

// Affects only cells made from now on; those already registered stay as they are.
void CVNetWork::setCellFactory(CVGatuCellFactory factory) {
    std::lock_guard hold(lock_);
    factory_ = std::move(factory);
}

void CVNetWork::resetForTests() {
    CVNetWork* hub = getInstance();
    // Declared before the lock guard so that the dropped cells are destroyed after the lock is
    // released. They are not stopped first, and the next cell gets id 1 again.
    std::map<int32_t, std::shared_ptr<CVNetWorkCell>> dropped;
    std::lock_guard hold(hub->lock_);
    dropped.swap(hub->cells_);
    hub->counter_ = 0;
    hub->factory_ = CVGatuCellFactory{};
}

// Covers the request queue alone: downloads are started directly and are not waited for.
bool CVNetWork::awaitQueuedCellsForTests(std::chrono::milliseconds timeout) {
    return queue_.waitForQueuedTasks(timeout);
}

size_t CVNetWork::gatuCellsInFlightForTests() {
    std::lock_guard hold(lock_);
    // The cast also matches subclasses made by the factory, while download cells are left out.
    return static_cast<size_t>(std::count_if(cells_.begin(), cells_.end(), [](const auto& entry) {
        return dynamic_cast<const CVGatuCell*>(entry.second.get()) != nullptr;
    }));
}
