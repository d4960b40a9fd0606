// A window's hold on the work other threads hand it: what reaches the window through its lifeline runs on
// the main thread only while the window lives, and is dropped once the lifeline is ended (at the window's
// final message or its destruction, whichever comes first).
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "CVThreadPool.h"

class Lifeline {
public:
    Lifeline() = default;
    Lifeline(const Lifeline&) = delete;
    Lifeline& operator=(const Lifeline&) = delete;

    // A weak pointer to the object that expires when the lifeline ends. Any thread may copy it; only the
    // main thread, which ends the lifeline, may lock it and use the object.
    template <class T>
    std::weak_ptr<T> watch(T* object) const {
        if (!token_) return {};
        return std::shared_ptr<T>(token_, object);
    }

    // The function, wrapped so that it does nothing once the lifeline has ended. Call the wrapper on
    // the main thread.
    template <class F>
    auto guard(F function) const {
        return [alive = std::weak_ptr<const char>(token_), function = std::move(function)](auto&&... args) {
            if (!alive.expired()) function(std::forward<decltype(args)>(args)...);
        };
    }

    // Main thread. Work already on its way is dropped when it arrives.
    void end() { token_.reset(); }
    bool ended() const { return token_ == nullptr; }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>('\0');
};

// Runs deliver(object) later on the main thread if the watched object still lives then; nothing when the
// object has already gone. Any thread.
template <class T, class Deliver>
void postToWatched(std::weak_ptr<T> watched, Deliver deliver) {
    if (watched.expired()) return;
    runOnThread(mainThreadId(), [watched = std::move(watched), deliver = std::move(deliver)]() mutable {
        if (std::shared_ptr<T> object = watched.lock()) deliver(*object);
    });
}
