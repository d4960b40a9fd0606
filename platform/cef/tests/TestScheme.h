// The test scheme "corvotest": pages from platform/cef/tests/pages, and resources whose answer a test
// scripts (status, headers, a body in chunks delivered later from another thread, a stall, a redirect).
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CefResourceHandler.h"
#include "CefTask.h"
#include "TestPaths.h"

namespace cef_test {

inline constexpr char kScheme[] = "corvotest";

inline std::string pageUrl(const std::string& name) { return std::string(kScheme) + "://pages/" + name; }

inline std::string readPage(const std::string& name) {
    std::ifstream file(corvo::testpaths::sourceDir().string() + "/platform/cef/tests/pages/" + name,
                       std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What a scripted resource does.
struct Script {
    int status = 200;
    std::string mimeType = "text/html";
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent in these pieces; each after the handler asked for more (delivered from a thread of its own).
    std::vector<std::string> chunks;
    bool knownLength = true;
    // Never continues after ProcessRequest.
    bool stall = false;
    std::string redirect;
};

// Shared with the test: what happened to the request.
struct Outcome {
    std::atomic<bool> processed{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> destroyedOnIo{false};
    std::atomic<int> reads{0};
};

class ScriptedResource : public CefResourceHandler {
public:
    ScriptedResource(Script script, std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>())
        : script_(std::move(script)), outcome_(std::move(outcome)) {}
    ~ScriptedResource() override {
        outcome_->destroyedOnIo = CefCurrentlyOn(TID_IO);
        for (auto& t : threads_) t.join();
    }

    bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
        outcome_->processed = true;
        if (script_.stall) return true;
        // The head is ready a little later, from another thread.
        threads_.emplace_back([callback] { callback->Continue(); });
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length,
                            CefString& redirectUrl) override {
        response->SetStatus(script_.status);
        response->SetMimeType(script_.mimeType);
        CefResponse::HeaderMap map;
        for (const auto& [name, value] : script_.headers) map.emplace(name, value);
        response->SetHeaderMap(map);
        size_t total = 0;
        for (const auto& c : script_.chunks) total += c.size();
        length = script_.knownLength ? static_cast<int64_t>(total) : -1;
        if (!script_.redirect.empty()) redirectUrl = script_.redirect;
    }
    bool ReadResponse(void* data, int wanted, int& read, CefRefPtr<CefCallback> callback) override {
        ++outcome_->reads;
        read = 0;
        if (next_ >= script_.chunks.size()) return false;
        if (!ready_) {
            // Nothing yet: the next piece becomes ready on another thread.
            threads_.emplace_back([this, callback] {
                ready_ = true;
                callback->Continue();
            });
            return true;
        }
        std::string& chunk = script_.chunks[next_];
        const size_t n = std::min(chunk.size() - offset_, static_cast<size_t>(wanted));
        std::copy(chunk.begin() + static_cast<std::ptrdiff_t>(offset_),
                  chunk.begin() + static_cast<std::ptrdiff_t>(offset_ + n), static_cast<char*>(data));
        offset_ += n;
        if (offset_ == chunk.size()) {
            ++next_;
            offset_ = 0;
            ready_ = false;
        }
        read = static_cast<int>(n);
        return true;
    }
    void Cancel() override { outcome_->cancelled = true; }

private:
    Script script_;
    std::shared_ptr<Outcome> outcome_;
    std::vector<std::thread> threads_;
    size_t next_ = 0;
    size_t offset_ = 0;
    std::atomic<bool> ready_{false};
    IMPLEMENT_REFCOUNTING(ScriptedResource);
};

// A page of the pages folder, whole.
inline CefRefPtr<CefResourceHandler> pageResource(const std::string& name) {
    Script script;
    script.chunks.push_back(readPage(name));
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") script.mimeType = "image/png";
    return new ScriptedResource(script);
}

}  // namespace cef_test
