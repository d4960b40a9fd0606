// Downloads one URL into one file and resumes an interrupted download of the same URL where it stopped,
// guided by a property file beside the target (the target path plus ".d").
#include "transport/DownloadClient.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "transport/CurlTransfer.h"

namespace {

const char kNoBufferMessage[] = "can not allocate buffer for file operation!!!";
const char kTargetMessage[] = "can not write to target file";
const char kPropertyMessage[] = "can not create property file for download";
const char kChangedMessage[] = "file different from last time, can not resume";
const char kNoRangeMessage[] = "the server do not support range, so we can not resume a previous download";
const char kWrongRangeMessage[] = "the server sent another part of the file than asked for";
const char kNoDataMessage[] = "no data received";
const char kTooLargeMessage[] = "the file is larger than the download may write";

// Header names are compared without regard to case: HTTP/2 sends them in lower case.
bool hasHeaderName(const std::string& line, const char* name) {
    const size_t n = std::strlen(name);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

std::string headerValue(const std::string& line) {
    size_t begin = line.find(':');
    if (begin == std::string::npos) return {};
    ++begin;
    while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    size_t end = line.size();
    while (end > begin && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ')) --end;
    return line.substr(begin, end - begin);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

void removeFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a missing file is no error
}

}  // namespace

DownloadClient::~DownloadClient() {
    std::lock_guard<std::mutex> lock(mutex);
    if (file) std::fclose(file);
}

void DownloadClient::cancel() {
    ++cancelCount;
    std::lock_guard<std::mutex> lock(mutex);
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

void DownloadClient::fail(const std::string& message) {
    if (failureMessage.empty()) failureMessage = message;
    transferState = 2;
}

void DownloadClient::removePropertyFile() { removeFile(propertyPath(filePath)); }

void DownloadClient::removeTarget() {
    std::lock_guard<std::mutex> lock(mutex);
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    removeFile(filePath);
}

bool DownloadClient::writePropertyFile(const std::string& lastModifiedLine) {
    // Written beside the target and renamed into place, so a crash never leaves half a property file.
    const std::string path = propertyPath(filePath);
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(url.data(), static_cast<std::streamsize>(url.size()));
        out.put('\0');
        out.write(lastModifiedLine.data(), static_cast<std::streamsize>(lastModifiedLine.size()));
        out.flush();
        if (!out) {
            out.close();
            removeFile(temp);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        removeFile(temp);
        return false;
    }
    return true;
}

int DownloadClient::download(const char* key_, const char* filePath_, const char* url_, const char* caFile,
                             DownloadStatusCallback statusCallback_, void* statusUserData_,
                             DownloadProgressCallback progressCallback_, void* progressUserData_,
                             DownloadType type_) {
    if (!key_ || !filePath_ || !url_ || !statusCallback_) return -6;
    key = key_;
    filePath = filePath_;
    url = url_;
    statusCallback = statusCallback_;
    statusUserData = statusUserData_;
    progressCallback = progressCallback_;
    progressUserData = progressUserData_;
    type = type_;
    resuming = false;

    // A partial target resumes only when its property file names this URL; the file then also holds the
    // "Last-Modified:" line the server sent for it.
    if (type != DownloadType::Restart && fileExists(filePath)) {
        std::ifstream in(propertyPath(filePath), std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        if (size >= 0) {
            std::vector<char> bytes;
            try {
                bytes.resize(static_cast<size_t>(size) + 1);
            } catch (const std::bad_alloc&) {
                statusCallback(key.c_str(), DownloadStatus::Failed, kNoBufferMessage, statusUserData);
                transferState = 2;
                return -4;
            }
            in.seekg(0);
            in.read(bytes.data(), size);
            if (in.gcount() == size) {
                const char* begin = bytes.data();
                const char* end = begin + size;
                const char* nul = static_cast<const char*>(std::memchr(begin, 0, static_cast<size_t>(size)));
                if (nul && std::string(begin, nul) == url) {
                    resuming = true;
                    lastModified = std::string(nul + 1, end);
                }
            }
        }
    }
    if (!resuming) {
        removePropertyFile();
        removeFile(filePath);
    }

    {
        std::lock_guard<std::mutex> lock(mutex);
        file = std::fopen(filePath.c_str(), "ab");
        if (!file) {
            lastModified.reset();
            statusCallback(key.c_str(), DownloadStatus::Failed, kTargetMessage, statusUserData);
            transferState = 2;
            return -2;
        }
        std::fseek(file, 0, SEEK_END);
        offset = std::ftell(file);
        fileBytes = offset;
    }
    removeTargetOnFailure = !resuming;

    // Before the transfer, which points at them until it ends.
    std::vector<std::string> headers;
    if (resuming) headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
    CurlTransfer transfer;
    CURL* h = transfer.handle;
    // No time limit on the whole transfer (the stall limit ends one that stops), no proxy; its size is
    // bounded by maxFileSize.
    CurlTransfer::Connection connection;
    if (caFile) connection.caFile = caFile;
    bool ready = transfer.setConnection(connection) && transfer.setHeaders(headers);
    if (ready) {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DownloadClient::onData);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &DownloadClient::onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &DownloadClient::onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    }
    lastByteAt = std::chrono::steady_clock::now();
    const CURLcode code = ready ? curl_easy_perform(h) : CURLE_FAILED_INIT;

    {
        std::lock_guard<std::mutex> lock(mutex);
        if (file) {
            if (std::fclose(file) != 0 && transferState == 1) fail(kTargetMessage);
            file = nullptr;
        }
    }

    if (cancelCount != 0) {
        statusCallback(key.c_str(), DownloadStatus::Cancelled, nullptr, statusUserData);
    } else if (transferState == 1 && code == CURLE_OK) {
        statusCallback(key.c_str(), DownloadStatus::Succeeded, nullptr, statusUserData);
        removePropertyFile();
    } else if (stalled) {
        // The partial file and its property file stay: the next attempt resumes where this one stopped.
        const std::string message = "no data received for " + std::to_string(stallTimeout) + " s";
        statusCallback(key.c_str(), DownloadStatus::Failed, message.c_str(), statusUserData);
    } else {
        std::string message = failureMessage;
        if (message.empty()) message = transfer.errorBuffer;
        if (message.empty()) message = code == CURLE_OK ? kNoDataMessage : curl_easy_strerror(code);
        // A fresh download that the server refused leaves no file behind; a partial file that may still
        // be resumed stays, unless the file was too large: nothing of it is kept to be continued.
        if (tooLarge) {
            removePropertyFile();
            removeTarget();
        } else if (!failureMessage.empty() && removeTargetOnFailure) {
            removeTarget();
        }
        statusCallback(key.c_str(), DownloadStatus::Failed, message.c_str(), statusUserData);
    }
    reset();
    return 0;
}

void DownloadClient::reset() {
    rangeAccepted = false;
    lastModified.reset();
    transferState = 0;
    cancelCount = 0;
    stalled = false;
    responseStatus = -1;
    contentRange.clear();
    contentLength = -1;
    fileBytes = 0;
    tooLarge = false;
    failureMessage.clear();
}

size_t DownloadClient::onHeader(char* data, size_t size, size_t count, void* self) {
    try {
        return static_cast<DownloadClient*>(self)->handleHeader(std::string(data, size * count));
    } catch (...) {
        return 0;
    }
}

size_t DownloadClient::onData(char* data, size_t size, size_t count, void* self) {
    return static_cast<DownloadClient*>(self)->handleData(data, size * count);
}

int DownloadClient::onProgress(void* self, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
    auto* client = static_cast<DownloadClient*>(self);
    if (client->cancelCount == 0 && client->progressCallback) {
        client->progressCallback(client->key.c_str(), static_cast<int64_t>(received),
                                 static_cast<int64_t>(expected), client->progressUserData);
    }
    if (client->cancelCount != 0) return 1;
    // libcurl reports progress about once a second even while nothing arrives, so a stall is seen here.
    if (client->stallTimeout > 0 &&
        std::chrono::steady_clock::now() - client->lastByteAt >= std::chrono::seconds(client->stallTimeout)) {
        client->stalled = true;
        return 1;
    }
    return 0;
}

bool DownloadClient::acceptStatus(int status) {
    if (resuming) {
        if (status == 206) return true;
        if (status == 200) {
            // The server ignored the range and sends the whole file: start the target again from zero.
            resuming = false;
            removeTargetOnFailure = true;
            lastModified.reset();
            removePropertyFile();
            std::lock_guard<std::mutex> lock(mutex);
            if (file && ftruncate(fileno(file), 0) != 0) {
                fail(kTargetMessage);
                return false;
            }
            fileBytes = 0;
            return true;
        }
        if (status == 416) {
            // The partial file cannot be continued from its length: let the next attempt start afresh.
            removePropertyFile();
            removeTarget();
        }
    } else if (status == 200) {
        return true;
    }
    fail("the server answered with status " + std::to_string(status));
    return false;
}

bool DownloadClient::acceptHead() {
    // The file the answer announces: its length, or for a range the whole length (else the part kept
    // and the rest). Past the limit it is refused before a byte of it is written.
    int64_t announced = contentLength >= 0 ? fileBytes + contentLength : -1;
    if (resuming) {
        const size_t slash = contentRange.rfind('/');
        if (slash != std::string::npos && slash + 1 < contentRange.size() && contentRange[slash + 1] != '*')
            announced = std::strtoll(contentRange.c_str() + slash + 1, nullptr, 10);
    }
    if (maxFileSize > 0 && announced > maxFileSize) {
        tooLarge = true;
        fail(kTooLargeMessage);
        return false;
    }
    if (!resuming) return true;
    if (!rangeAccepted) {
        removePropertyFile();
        removeTarget();
        fail(kNoRangeMessage);
        return false;
    }
    // "bytes N-M/T" must start where the partial file ends, or the bytes would land in the wrong place.
    const std::string expected = "bytes " + std::to_string(offset) + "-";
    if (contentRange.compare(0, expected.size(), expected) != 0) {
        fail(kWrongRangeMessage);
        return false;
    }
    return true;
}

size_t DownloadClient::handleHeader(const std::string& line) {
    lastByteAt = std::chrono::steady_clock::now();
    if (transferState == 2) return 0;
    if (line.compare(0, 5, "HTTP/") == 0) {
        const size_t blank = line.find(' ');
        responseStatus = blank == std::string::npos ? -1 : std::atoi(line.c_str() + blank + 1);
        rangeAccepted = false;
        contentRange.clear();
        contentLength = -1;
        if (responseStatus >= 100 && responseStatus < 200) return line.size();  // an interim answer
        return acceptStatus(responseStatus) ? line.size() : 0;
    }
    if (responseStatus >= 100 && responseStatus < 200) return line.size();
    if (line == "\r\n" || line == "\n") return acceptHead() ? line.size() : 0;

    if (hasHeaderName(line, "Last-Modified:")) {
        if (!resuming) {
            if (!writePropertyFile(line)) {
                fail(kPropertyMessage);
                return 0;
            }
        } else if (!lastModified || *lastModified != line) {
            removePropertyFile();
            fail(kChangedMessage);
            return 0;
        }
    } else if (resuming && hasHeaderName(line, "Accept-Ranges:")) {
        rangeAccepted = true;
    } else if (hasHeaderName(line, "Content-Range:")) {
        contentRange = headerValue(line);
    } else if (hasHeaderName(line, "Content-Length:")) {
        const std::string value = headerValue(line);
        char* end = nullptr;
        const long long length = std::strtoll(value.c_str(), &end, 10);
        if (!value.empty() && end && *end == '\0' && length >= 0) contentLength = length;
    }
    return line.size();
}

size_t DownloadClient::handleData(const char* data, size_t bytes) {
    lastByteAt = std::chrono::steady_clock::now();
    if (transferState == 2) return 0;
    transferState = 1;
    // Whatever the answer announced: the bytes that arrive count.
    if (maxFileSize > 0 && static_cast<int64_t>(bytes) > maxFileSize - fileBytes) {
        tooLarge = true;
        fail(kTooLargeMessage);
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (file && cancelCount == 0) {
        if (std::fwrite(data, 1, bytes, file) != bytes) {
            fail(kTargetMessage);
            return 0;
        }
        fileBytes += static_cast<int64_t>(bytes);
    }
    return bytes;  // also when cancelled: the progress callback stops the transfer
}
