// The bridge tests' module log, test handler, and fixture set-up.
#include "BridgeHarness.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <map>

namespace web_test {

// Test handlers write dispatched calls into one process-wide log, guarded by its mutex, and answer
// according to the method name. SetUp registers the module and empties the lists before a test
// makes calls; TearDown runs leftover work before unregistering it. Separately, useServiceHost
// points UrlManager at a chosen host.
ModuleLog& moduleLog() {
    static ModuleLog log;
    return log;
}

void TestModuleHandler::dispatch(const std::string& method, JsArguments arguments) {
    {
        // The lock ends before any reply is sent, so code run by the reply can take this
        // non-recursive mutex.
        std::lock_guard guard(moduleLog().mutex);
        moduleLog().methods.push_back(method);
        moduleLog().arguments.push_back(arguments);
        // Held weakly, so the log does not keep a waiting handler alive.
        if (method == "wait") moduleLog().waiting.push_back(weak_from_this());
    }
    if (method == "echo" || method == "fail") {
        // Sorting fixes the key order: b=2, a=1 is answered as {"a":"1","b":"2"}.
        const std::map<std::string, std::string> sorted(arguments.begin(), arguments.end());
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        for (const auto& [key, value] : sorted) {
            writer.Key(key.c_str());
            writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
        }
        writer.EndObject();
        const std::string json(buffer.GetString(), buffer.GetSize());
        if (method == "echo")
            replySuccess(json);
        else
            replyError(json);
    } else if (method == "wait") {
        waitForAnswer();
    }
}

void BridgeTest::SetUp() {
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    registerJsModule("testModule", [] { return std::make_shared<TestModuleHandler>(); });
    // The alive count is not reset, since handler constructors and destructors keep it balanced.
    std::lock_guard guard(moduleLog().mutex);
    moduleLog().methods.clear();
    moduleLog().arguments.clear();
    moduleLog().waiting.clear();
}

void BridgeTest::TearDown() {
    // Work a test left posted runs now, while its objects still exist.
    plat::messages::pumpPending();
    unregisterJsModule("testModule");
}

}  // namespace web_test

#include <fstream>

#include "TempDir.h"
#include "UrlManager.h"
#include "WinUtf.h"

namespace web_test {

void useServiceHost(const std::string& hostUrl) {
    static testsupport::TempDir folder;
    const std::string path = (folder / "url.json").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // load() reads it.
    std::ofstream(path) << "{\"hosts\":[{\"name\":\"test\",\"host\":\"" << hostUrl << "\"}],\"urls\":[]}";
    UrlManager* urls = UrlManager::GetInstance();
    urls->clear();
    urls->load(plat::utf8ToWide(path));
    urls->setCurrentHost("test");
}

}  // namespace web_test
