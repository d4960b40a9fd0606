// How a second start reaches the running copy of the program: the running copy serves a Unix socket in
// the runtime folder (this user's peers only) and brings its main window to the front when asked; a
// second start asks and learns whether a window came up.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class CVThread;

class InstanceChannel {
public:
    InstanceChannel() = default;
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Serves "<folder>/CorvoPC.sock"; `restore` runs on the main thread for each request and answers
    // whether a window was brought to the front. False when the socket cannot be made.
    bool listen(const std::wstring& folder, std::function<bool()> restore);
    void stop();

    // Asks the copy serving in `folder`; true when it brought a window to the front within the time.
    static bool askRestore(const std::wstring& folder, std::chrono::milliseconds timeout);

private:
    void serve();
    int fd_ = -1;
    std::string path_;
    std::function<bool()> restore_;
    std::unique_ptr<CVThread> thread_;
};
