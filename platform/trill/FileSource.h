// A local file as a byte source.
#pragma once

#include <string>

#include "ByteSource.h"

namespace trill {

class FileSource : public ByteSource {
public:
    ~FileSource() override;
    // False when the path names no readable regular file.
    bool open(const std::string& utf8Path);

    int readAt(int64_t offset, uint8_t* buffer, int size) override;
    int64_t size() const override { return size_; }
    void abort() override {}
    bool failure(int&, int&) const override { return false; }

private:
    int fd_ = -1;
    int64_t size_ = -1;
};

}  // namespace trill
