// The bytes of one source as the demuxer reads them: a local file, or a download that is still growing.
#pragma once

#include <cstdint>

namespace trill {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to size bytes at offset, waiting while they are still to come. Returns the count (> 0),
    // 0 at the end of the source, or -1 when the source failed or was aborted.
    virtual int readAt(int64_t offset, uint8_t* buffer, int size) = 0;
    // Total size in bytes, or -1 while unknown.
    virtual int64_t size() const = 0;
    // Wakes every waiting read; reads answer -1 from now on. Any thread.
    virtual void abort() = 0;
    // The failure that ended the source, as an error id (trill::Error) and HTTP status; false if none.
    virtual bool failure(int& errorId, int& httpStatus) const = 0;
};

}  // namespace trill
