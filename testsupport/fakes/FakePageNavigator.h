// The page navigation the program asked for, recorded; whether the main window takes an address over
// is the test's answer.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "PageNavigator.h"

namespace fakes {

class FakePageNavigator : public PageNavigator {
public:
    // "name url [localUrl]"
    void openWebPage(const std::string& name, const std::string& url, const std::string& localUrl) override {
        std::lock_guard guard(mutex);
        opened.push_back(name + " " + url + " [" + localUrl + "]");
    }
    bool onPageUrlChanged(const std::string& url) override {
        std::lock_guard guard(mutex);
        handedOver.push_back(url);
        return takeOver;
    }
    void goBack() override { ++backs; }
    void refreshCurrentPage(bool report) override {
        std::lock_guard guard(mutex);
        reloads.push_back(report);
    }
    void hidePopupsOnOutsideClick() override { ++popupHides; }
    void openCommonJump(const std::string& url) override {
        std::lock_guard guard(mutex);
        commonJumps.push_back(url);
    }

    bool takeOver = false;
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::string> handedOver;
    std::vector<bool> reloads;
    std::vector<std::string> commonJumps;
    std::atomic<int> backs{0};
    std::atomic<int> popupHides{0};
};

}  // namespace fakes
