// The test gateway: decode, check, answer from the catalogue or a scripted fault.
#include "TestGateway.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "GatewayReplies.h"
#include "TestPaths.h"

namespace testsupport {

namespace {

// Turns each loopback request into a reply: handle() decodes and checks it, answer() picks a
// refusal, an injected fault, a responder's result or a catalogue text, and the call then joins
// the record that tests read. The record, faults, answers and stall gate are shared between the
// server's handler and the test's own calls under mutex_, while decoding and responders run
// without it. API names are lower-cased on storing and on lookup, so letter case does not matter.
// The clock offset here belongs to the process, so a time skew sent by one gateway also changes
// the time other gateways expect, and it outlives the gateway that set it.
std::atomic<int64_t> clockOffset{0};

// The lambda takes unsigned char because std::tolower is undefined for negative char values, which
// bytes above 0x7f can be.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string compact(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Names come in document order with duplicates kept, which lets decode() compare order as well as
// content. A value that is no object gives an empty list.
std::vector<std::string> memberNames(const rapidjson::Value& object) {
    std::vector<std::string> names;
    if (!object.IsObject()) return names;
    for (const auto& member : object.GetObject())
        names.emplace_back(member.name.GetString(), member.name.GetStringLength());
    return names;
}

// Parses the text anew on each call. Copying by length keeps a value that contains an escaped NUL
// whole.
std::string textMember(const std::string& json, const std::string& key) {
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsObject()) return std::string();
    auto it = document.FindMember(key.c_str());
    if (it == document.MemberEnd() || !it->value.IsString()) return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

// A failed parse, also of empty text, gives a null document, so callers must check IsObject()
// before looking up members.
rapidjson::Document parsed(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError()) document.SetNull();
    return document;
}

bool validJson(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    return !document.HasParseError();
}

// The key the build placed beside the program for the security library's stand-in.
std::string readSigningKey() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    // A missing file leaves the stream failed and the result empty; the constructor reports that
    // as a problem.
    std::ifstream in(program.parent_path() / "ZenSafe.key", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A business failure whose code and message may hold any text (the gateway's own replies are JSON).
ScriptedReply failure(const std::string& code, const std::string& message) {
    // The writer escapes the entry, so a message such as say "no" cannot break the JSON around it.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("ret");
    writer.StartArray();
    const std::string entry = code + "::" + message;
    writer.String(entry.c_str(), static_cast<rapidjson::SizeType>(entry.size()));
    writer.EndArray();
    writer.Key("data");
    writer.StartObject();
    writer.EndObject();
    writer.EndObject();
    return ScriptedReply::text(200, std::string(buffer.GetString(), buffer.GetSize()),
                               {"Content-Type: application/json;charset=UTF-8", "x-retcode: " + code});
}

// {"a", "b"} becomes "a; b".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

}  // namespace

// When decode() stopped before reaching the header, its text is empty and this gives a null
// document.
rapidjson::Document GatewayCall::headerJson() const { return parsed(header); }
rapidjson::Document GatewayCall::modelJson() const { return parsed(model); }
std::string GatewayCall::headerText(const std::string& key) const { return textMember(header, key); }
std::string GatewayCall::modelText(const std::string& key) const { return textMember(model, key); }

TestGateway::TestGateway(Transport transport, const ServicePlace& place)
    : transport_(transport), signingKey_(readSigningKey()) {
    // A plain gateway leaves certificate_ null; the server then gets a null certificate and
    // caFile() returns an empty string.
    if (transport_ == Transport::Tls) certificate_ = std::make_unique<TestCertificate>(place.certificate);
    std::vector<std::string> catalogueProblems;
    answers_ = loadCatalogue(catalogueProblems);
    problems_.assign(catalogueProblems.begin(), catalogueProblems.end());
    // A missing key does not throw: the gateway still starts, and the cause is listed first hand
    // in problems() beside the failures that follow from it.
    if (signingKey_.empty())
        problems_.push_back(
            "no ZenSafe.key beside the test program: place the stand-ins with corvo_place_gateway_stand_ins");
    server_ =
        std::make_unique<LoopbackServer>([this](const RecordedRequest& request) { return handle(request); },
                                         certificate_.get(), LoopbackServer::Limits{}, place.port);
    stallGate_ = server_->makeGate();
}

TestGateway::~TestGateway() { stop(); }

void TestGateway::stop() { server_->stop(); }

std::string TestGateway::host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

std::string TestGateway::caFile() const { return certificate_ ? certificate_->caFile() : std::string(); }

std::string TestGateway::fixtureFolder() { return corvo::testpaths::sourcePath("service/fixtures/gateway"); }

int64_t TestGateway::expectedClockOffset() { return clockOffset.load(); }

std::map<std::string, std::string> TestGateway::loadCatalogue(std::vector<std::string>& problems) {
    std::map<std::string, std::string> answers;
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an empty range instead of an exception, so the
    // loop is skipped and the check after it reports the folder.
    for (const auto& entry : std::filesystem::directory_iterator(fixtureFolder(), ec)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A broken fixture is left out, so its API is answered as unknown until a test sets an
        // answer.
        if (!validJson(text)) {
            problems.push_back("fixture " + entry.path().filename().string() + " is not JSON");
            continue;
        }
        // stem() removes only the last extension: "Shop.Item.Get.json" is stored as
        // "shop.item.get".
        answers[lower(entry.path().stem().string())] = text;
    }
    if (ec) problems.push_back("fixture folder unreadable: " + fixtureFolder());
    return answers;
}

void TestGateway::setAnswer(const std::string& api, const std::string& dataJson) {
    std::lock_guard<std::mutex> hold(mutex_);
    answers_[lower(api)] = dataJson;
    // Lookups try responders first, so one left in place would hide the new text. The text itself
    // is checked only when answer() uses it.
    responders_.erase(lower(api));
}

void TestGateway::setResponder(const std::string& api, Responder responder) {
    // Wrapping the plain responder in the variant type lets one map and one call path serve both
    // kinds.
    setRefusingResponder(api, [responder = std::move(responder)](const GatewayCall& call) {
        return std::variant<std::string, Refusal>(responder(call));
    });
}

void TestGateway::setRefusingResponder(const std::string& api, RefusingResponder responder) {
    std::lock_guard<std::mutex> hold(mutex_);
    responders_[lower(api)] = std::move(responder);
}

void TestGateway::inject(const std::string& api, const GatewayFault& fault, int times) {
    // takeFault() lowers the count before comparing it with zero, so an entry starting at 0 would
    // go to -1 and stay in the list.
    if (times <= 0) return;
    std::lock_guard<std::mutex> hold(mutex_);
    faults_.push_back({lower(api), fault, times});
}

// Swaps in a new gate first and opens the old one last. In the other order a call stalling in
// between could pick up a gate that is already open and would not wait.
void TestGateway::releaseStalls() {
    std::shared_ptr<Gate> released;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        released = stallGate_;
    }
    std::shared_ptr<Gate> next = server_->makeGate();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stallGate_ = next;
    }
    released->open();
}

namespace {

// Used both when a call is added and when it is dropped, so a recorded call must not change, or
// keptBytes_ would drift. A body of 100, a requestStr of 60, a header of 20 and a model of 30
// count as 210.
size_t bytesOf(const GatewayCall& call) {
    return call.request.body.size() + call.requestStr.size() + call.header.size() + call.model.size();
}

}  // namespace

void TestGateway::keepRecentCalls(size_t maxCalls, size_t maxBytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    maxCalls_ = maxCalls;
    maxBytes_ = maxBytes;
    // The new bounds apply at once to what is already recorded, not just to later calls.
    trimRecord();
}

void TestGateway::trimRecord() {
    // With maxBytes_ 500, two calls of 300 bytes make 600, so the older goes and 300 remain. A
    // single call larger than the limit is dropped too, which can leave the record empty.
    while (!calls_.empty() && (calls_.size() > maxCalls_ || keptBytes_ > maxBytes_)) {
        keptBytes_ -= bytesOf(calls_.front());
        calls_.pop_front();
        // Keeps arrival numbers stable: the call at index i of the deque is arrival droppedCalls_
        // + i, counted from zero.
        ++droppedCalls_;
    }
    while (problems_.size() > maxCalls_) problems_.pop_front();
}

std::vector<GatewayCall> TestGateway::calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::vector<GatewayCall>(calls_.begin(), calls_.end());
}

std::vector<GatewayCall> TestGateway::callsFrom(size_t first) const {
    std::lock_guard<std::mutex> hold(mutex_);
    // With 5 dropped and arrivals 5, 6 and 7 kept, first 6 gives index 1 and returns two calls,
    // first 2 gives index 0 and returns all three, and first 8 gives index 3 and returns none.
    // Testing before subtracting avoids unsigned wrap-around.
    const size_t from = first > droppedCalls_ ? first - droppedCalls_ : 0;
    if (from >= calls_.size()) return {};
    return std::vector<GatewayCall>(calls_.begin() + static_cast<std::ptrdiff_t>(from), calls_.end());
}

bool TestGateway::waitForCalls(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    // Dropped calls count too, so trimming cannot lower the total a test waits for. The condition
    // is tested before the first wait, so calls that already arrived return at once.
    return changed_.wait_for(hold, timeout, [&] { return droppedCalls_ + calls_.size() >= count; });
}

std::vector<std::string> TestGateway::problems() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::vector<std::string>(problems_.begin(), problems_.end());
}

// The caller must hold mutex_. The earliest injected entry that fits wins: after inject("a", f, 2)
// and inject("", g), the calls a, a, b get f, f, g, but a call of b coming first takes g.
bool TestGateway::takeFault(const std::string& api, GatewayFault& fault) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->api.empty() && it->api != lower(api)) continue;
        fault = it->fault;
        // Erasing invalidates the iterator, which is why the fault is copied out before and the
        // function returns right after.
        if (--it->remaining == 0) faults_.erase(it);
        return true;
    }
    return false;
}

// Gathers problems instead of stopping at the first, and returns early only where the next layer
// cannot be read; the call then keeps what was decoded so far. It needs no lock, as it reads
// members fixed at construction and the atomic offset.
GatewayCall TestGateway::decode(const RecordedRequest& request) const {
    GatewayCall call;
    call.request = request;
    call.overTls = usesTls();
    // After a skew of 3600 a request must carry the real time plus 3600 seconds.
    const int64_t expected = static_cast<int64_t>(std::time(nullptr)) + clockOffset.load();
    call.check = GatewayVerifier(signingKey_).verify(request, expected);
    call.api = call.check.api;
    call.version = call.check.version;
    call.params = call.check.params;
    std::vector<std::string>& problems = call.problems;
    // A copy: call.check keeps the verifier's own findings, while the list here goes on to collect
    // the checks below.
    problems = call.check.problems;

    if (call.version != "1.0") problems.push_back("version is \"" + call.version + "\", not \"1.0\"");
    const std::map<std::string, std::string> expectedParams{{"type", "rawjson"}};
    if (call.params != expectedParams) problems.push_back("parameters are not exactly type=rawjson");
    if (call.check.header("x-appkey") != appKey_) problems.push_back("x-appkey is not the gateway's key");

    rapidjson::Document data;
    data.Parse(call.check.data.c_str(), call.check.data.size());
    if (data.HasParseError() || !data.IsObject()) {
        problems.push_back("data is not a JSON object");
        return call;
    }
    auto requestStr = data.FindMember("requestStr");
    // Exactly one member is allowed, so an extra one beside requestStr is refused as well.
    if (data.MemberCount() != 1 || requestStr == data.MemberEnd() || !requestStr->value.IsString()) {
        problems.push_back("data is not {\"requestStr\": text}");
        return call;
    }
    call.requestStr.assign(requestStr->value.GetString(), requestStr->value.GetStringLength());
    // The payload is JSON text inside a JSON string, so it takes a second parse, as in
    // {"requestStr":"{\"header\":{},\"model\":{}}"}.
    rapidjson::Document inner;
    inner.Parse(call.requestStr.c_str(), call.requestStr.size());
    if (inner.HasParseError() || !inner.IsObject()) {
        problems.push_back("requestStr is not a JSON object");
        return call;
    }
    // Swapped, extra or missing members are all caught here, but decoding goes on so the record
    // still shows whatever header and model were sent.
    if (memberNames(inner) != std::vector<std::string>{"header", "model"})
        problems.push_back("requestStr's members are not \"header\" then \"model\"");
    auto header = inner.FindMember("header");
    auto model = inner.FindMember("model");
    if (header != inner.MemberEnd()) {
        if (!header->value.IsObject()) problems.push_back("header is not an object");
        // Also done for a value of the wrong type, so a header sent as 5 is recorded as "5" with
        // no keys.
        call.header = compact(header->value);
        call.headerKeys = memberNames(header->value);
    }
    if (model != inner.MemberEnd()) {
        if (!model->value.IsObject()) problems.push_back("model is not an object");
        call.model = compact(model->value);
        call.modelKeys = memberNames(model->value);
    }
    return call;
}

ScriptedReply TestGateway::handle(const RecordedRequest& request) {
    GatewayCall call = decode(request);
    // Called before locking because answer() takes mutex_ itself and std::mutex cannot be locked
    // twice by one thread. A responder therefore does not find its own call in calls() yet.
    ScriptedReply reply = answer(call);
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& problem : call.problems) problems_.push_back(call.api + ": " + problem);
    // Must come before the move below, which may leave the call's texts empty.
    keptBytes_ += bytesOf(call);
    calls_.push_back(std::move(call));
    trimRecord();
    // The reply has not yet been handed to the server here, so waitForCalls() can return before
    // the client has its answer.
    changed_.notify_all();
    return reply;
}

ScriptedReply TestGateway::answer(const GatewayCall& call) {
    // Comes before takeFault(), so a malformed request does not use up a fault meant for a later
    // one.
    if (!call.problems.empty()) return failure(kCheckFailedCode, joined(call.problems));

    // The kind is a placeholder, needed because GatewayFault has no default constructor; faulty
    // tells whether it counts.
    GatewayFault fault(GatewayFault::Kind::Stall);
    RefusingResponder responder;
    std::string data;
    bool known = false;
    bool faulty = false;
    std::shared_ptr<Gate> stallGate;
    {
        // Fault, gate and answer are taken in one locked step, and the responder is copied, so a
        // test may replace any of them while this call goes on.
        std::lock_guard<std::mutex> hold(mutex_);
        faulty = takeFault(call.api, fault);
        stallGate = stallGate_;
        const std::string key = lower(call.api);
        if (auto r = responders_.find(key); r != responders_.end()) {
            responder = r->second;
            known = true;
        } else if (auto a = answers_.find(key); a != answers_.end()) {
            data = a->second;
            known = true;
        }
    }
    if (faulty) {
        switch (fault.kind) {
            case GatewayFault::Kind::SessionExpired:
                return gateway::sessionExpired();
            case GatewayFault::Kind::Flood:
                return gateway::flood412();
            // The offset replaces the earlier one: 3600 followed by 60 expects 60 seconds, not
            // 3660, and a skew of 0 returns to the real clock. It is stored before the reply
            // leaves, so the client's next request is already judged by it.
            case GatewayFault::Kind::TimeSkew: {
                // The client calibrates to this time and must stamp every later request with it.
                clockOffset.store(fault.skewSeconds);
                return gateway::requestExpired(static_cast<int64_t>(std::time(nullptr)) + fault.skewSeconds);
            }
            case GatewayFault::Kind::ServerError:
                return gateway::htmlErrorPage(fault.status);
            case GatewayFault::Kind::MalformedJson:
                // The text stops after the inner "data" key, so the status and the start of the
                // body look like success and only parsing fails.
                return ScriptedReply::text(200, "{\"ret\":[\"SUCCESS::ok\"],\"data\":{\"data\":",
                                           {"Content-Type: application/json;charset=UTF-8"});
            case GatewayFault::Kind::BusinessFailure:
                return failure(fault.code, fault.message);
            case GatewayFault::Kind::ClosedConnection:
                return gateway::closedConnection();
            case GatewayFault::Kind::Scripted:
                return fault.reply;
            // Leaves the switch so the usual answer is made; the gate is attached at the end.
            case GatewayFault::Kind::Stall:
                break;
        }
    }
    // Tested after the faults, so those that return a reply above also work for an API that has no
    // answer.
    if (!known) return failure(kUnknownApiCode, "no answer for " + call.api);
    if (responder) {
        // Runs without mutex_, so a responder may itself call setAnswer(), inject() or calls() on
        // this gateway.
        std::variant<std::string, Refusal> made = responder(call);
        if (const Refusal* refusal = std::get_if<Refusal>(&made))
            return failure(refusal->code, refusal->message);
        data = std::move(std::get<std::string>(made));
    }
    if (!validJson(data)) {
        // Noted directly in problems_, since the call is const here and its own list covers only
        // what the client sent.
        std::lock_guard<std::mutex> hold(mutex_);
        problems_.push_back(call.api + ": the answer made for it is not JSON");
        return failure(kCheckFailedCode, "the answer made for " + call.api + " is not JSON");
    }
    ScriptedReply reply = gateway::success(data);
    // The body is already made, so a setAnswer() during the stall does not change what is sent on
    // release.
    if (faulty && fault.kind == GatewayFault::Kind::Stall) reply.hold = stallGate;
    return reply;
}

// Uses the same lookup order as answer(), but leaves injected faults untouched, records nothing
// and returns the text without checking that it is JSON.
std::variant<std::string, TestGateway::Refusal> TestGateway::dataFor(const std::string& api,
                                                                     const std::string& modelJson,
                                                                     const std::string& headerJson) {
    RefusingResponder responder;
    std::string data;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const std::string key = lower(api);
        if (auto r = responders_.find(key); r != responders_.end())
            responder = r->second;
        else if (auto a = answers_.find(key); a != answers_.end())
            data = a->second;
        else
            return Refusal{kUnknownApiCode, "no answer for " + api};
    }
    if (!responder) return data;
    // The responder sees the model and header texts just as passed, not compacted, and empty
    // headerKeys and modelKeys; headerText() and modelText() still work because they parse the
    // texts.
    GatewayCall call;
    call.api = api;
    call.version = "1.0";
    call.model = modelJson;
    call.header = headerJson;
    return responder(call);
}

}  // namespace testsupport
