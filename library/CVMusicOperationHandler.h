// The answer interface of song operations (play, queue, download): success or an error type.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CVMusicOperationHandler {
public:
    // Error types of onError.
    enum ErrorType {
        kNoRightRole1 = 0,  // not permitted (upgrade role 1), or no listen file at all
        kNoRightRole2 = 1,
        kNoRightRole3 = 2,
        kNoRightRole4 = 3,
        kNotFetched = 4,  // the song record was not fetched
        kAllQueued = 5,
        kAllDownloaded = 6,
        kNoPlace = 7,  // queued, but the download folder cannot take the songs (the reason is toasted)
    };

    virtual ~CVMusicOperationHandler() = default;
    // context is always 0 here; operation is the caller's code (0 replace, 1 insert, 2 download).
    // info is null or holds "count", the number of songs added.
    virtual void onResult(intptr_t context, int operation, std::map<std::string, int>* info) {
        (void)context;
        (void)operation;
        (void)info;
    }
    virtual void onError(intptr_t context, int operation, int type) {
        (void)context;
        (void)operation;
        (void)type;
    }
    // The operation ended with neither: a later request took its place, the songs could not be fetched,
    // or nothing came back that has an answer. The play lists give every handler exactly one of the
    // three and forget it after the call (a handler that owns itself may delete itself here).
    virtual void onAbandoned(intptr_t context, int operation) {
        (void)context;
        (void)operation;
    }
};
