// The purchase prompts that the song operations open, as the account windows above the library will
// show them: modal windows over the main window. The account windows register their implementation at
// start-up; until then a headless stand-in logs each prompt and returns at once.
#pragma once

#include <string>

class PurchasePrompts {
public:
    // The membership prompt's types.
    static constexpr int kMembersOnly = 0;  // the song downloads for members only: offers membership
    static constexpr int kNotOffered = 1;   // downloading is not offered at the rights holder's request

    virtual ~PurchasePrompts() = default;
    // Main thread; each returns once its window has closed.
    virtual void showPurchaseVip(int type) = 0;
    virtual void showPurchaseSong(const std::string& songId) = 0;
};

// The registered prompts, or the headless stand-in.
PurchasePrompts& purchasePrompts();
// Registers the prompts (null restores the stand-in). The caller keeps ownership.
void setPurchasePrompts(PurchasePrompts* prompts);
