// The receiver of a library request's answer.
#pragma once

#include <utility>
#include <vector>

class CVMusic;

// Answers after a fetch arrive on the main thread; an answer given at once arrives on the caller's
// thread inside the request. The records belong to the library.
class CVMusicFecthCallback {
public:
    virtual ~CVMusicFecthCallback() = default;
    // After a fetch for a request with items: the cached records of the items in item order, the
    // caller's index lowered over unresolved items (-1 when none was given); ok is false when the
    // reply held no song. By default the index is dropped.
    virtual void onMusicsFetchedAt(int requestId, std::vector<CVMusic*> musics, int index, bool ok) {
        (void)index;
        onMusicsFetched(requestId, std::move(musics), ok);
    }
    // The answer given at once (requestId is the caller's tag, ok true), or the answer of a request
    // without items (similar songs): the cached records in reply order.
    virtual void onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool ok) = 0;
    // The gateway request failed; a receiver with several requests pending cannot tell which one.
    virtual void onFetchFailed() = 0;
};
