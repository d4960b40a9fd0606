// An HTTP(S) source: a libcurl transfer on a thread of its own appends the body to a backing file (the
// cache file when one was set and can be made, else an unnamed temporary file, else memory; a disk that
// stops taking bytes midway hands the rest to memory) while the demuxer reads it behind. The connection
// it used stays open for the next source from the same server. A source brings at most kMostBytes, and
// holds at most kMostInMemory in memory: a body without end, or one no disk takes, fails there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ByteSource.h"

typedef void CURLM;

namespace trill {

class HttpSource : public ByteSource {
public:
    // Called on the transfer thread (firstResponse, cacheCompleted) or the reading thread (buffering).
    struct Events {
        std::function<void()> firstResponse;
        std::function<void()> bufferingStart;
        std::function<void()> bufferingDone;
        std::function<void()> cacheCompleted;
    };

    // The most one source brings: no song is larger (a longer body, one that never ends, fails as a
    // network failure). And the most it holds in memory when no disk takes its bytes (it then fails as
    // a cache that cannot be written).
    static constexpr int64_t kMostBytes = (int64_t{2} << 30) - 1;
    static constexpr int64_t kMostInMemory = int64_t{512} << 20;
    // Tests: other bounds for the transfers started afterwards (values below 1 restore the above).
    static void setBoundsForTests(int64_t mostBytes, int64_t mostInMemory);

    HttpSource(std::string url, std::string cachePath, std::string caFile, Events events);
    ~HttpSource() override;
    HttpSource(const HttpSource&) = delete;
    HttpSource& operator=(const HttpSource&) = delete;

    // Opens the backing file (or memory) and starts the transfer. False when the transfer cannot start
    // (failure() then tells why).
    bool start();

    int readAt(int64_t offset, uint8_t* buffer, int size) override;
    int64_t size() const override;
    void abort() override;
    bool failure(int& errorId, int& httpStatus) const override;

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    bool openBackingFile();
    void closeBackingFile();
    void transfer();
    void finish(int curlResult, long status);
    void fail(int errorId, int httpStatus);

    const std::string url_;
    const std::string cachePath_;
    const std::string caFile_;
    const Events events_;

    int writeFd_ = -1;  // touched by the transfer thread only once it runs
    int readFd_ = -1;
    // Taken from the process's idle multi handles (and their open connections) when made, given back when
    // the transfer ends; guarded by mutex_ once the transfer runs.
    CURLM* multi_ = nullptr;
    void* easy_ = nullptr;
    bool headersSeen_ = false;
    long status_ = 0;
    long long blockLength_ = -1;
    bool blockRedirects_ = false;
    bool writeFailed_ = false;  // memory too refused the bytes
    bool tooLarge_ = false;     // the body passed mostBytes_
    const int64_t mostBytes_;
    const int64_t mostInMemory_;

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    int64_t received_ = 0;
    // From this offset on the bytes are in spilled_ rather than the file (-1: all in the file).
    int64_t spillFrom_ = -1;
    std::string spilled_;
    bool cached_ = true;  // the cache file holds every byte so far
    int64_t announced_ = -1;
    bool complete_ = false;
    bool failed_ = false;
    bool aborted_ = false;
    int errorId_ = 0;
    int httpStatus_ = 0;

    std::thread thread_;
};

}  // namespace trill
