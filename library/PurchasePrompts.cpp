// The registration point of the purchase prompts, with the stand-in that logs each prompt.
#include "PurchasePrompts.h"

#include <atomic>

#include "FileLogger.h"

namespace {

class HeadlessPrompts : public PurchasePrompts {
public:
    void showPurchaseVip(int type) override { logString("PurchaseVIPWindow type " + std::to_string(type)); }
    void showPurchaseSong(const std::string& songId) override {
        logString("PurchaseSongWindow song " + songId);
    }
};

std::atomic<PurchasePrompts*> registered{nullptr};

}  // namespace

PurchasePrompts& purchasePrompts() {
    static HeadlessPrompts headless;
    PurchasePrompts* prompts = registered.load();
    return prompts ? *prompts : headless;
}

void setPurchasePrompts(PurchasePrompts* prompts) { registered.store(prompts); }
