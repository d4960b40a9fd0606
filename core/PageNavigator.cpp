// The registration point of page navigation, with the headless navigator that opens nothing.
#include "PageNavigator.h"

#include <atomic>

namespace {

std::atomic<PageNavigator*> registeredNavigator{nullptr};

}  // namespace

void PageNavigator::openWebPage(const std::string&, const std::string&, const std::string&) {}
bool PageNavigator::onPageUrlChanged(const std::string&) { return false; }
void PageNavigator::goBack() {}
void PageNavigator::refreshCurrentPage(bool) {}
void PageNavigator::hidePopupsOnOutsideClick() {}
void PageNavigator::openCommonJump(const std::string&) {}

PageNavigator& pageNavigator() {
    static PageNavigator headless;
    PageNavigator* navigator = registeredNavigator.load();
    return navigator ? *navigator : headless;
}

// Only the raw pointer is kept: register null before the navigator is destroyed.
void setPageNavigator(PageNavigator* navigator) { registeredNavigator.store(navigator); }
