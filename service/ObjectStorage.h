// The object-storage bucket as tests meet it: a loopback service (TLS) that takes browser-style form
// uploads ("POST /", multipart/form-data with the signed-policy fields), checks them the way the bucket
// does, keeps each object under its key for a later "GET /<key>", and misbehaves on request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "RecordedRequest.h"
#include "ScriptedReply.h"
#include "TestCertificate.h"

namespace testsupport {

class ObjectStorage {
public:
    // The upload credentials the gateway hands out ("authInfo" of the upload-credentials API); the bucket
    // accepts only these.
    struct Credentials {
        std::string fileDir;
        std::string policy;
        std::string accessId;
        std::string signature;
    };

    // One form upload as the bucket read it.
    struct Upload {
        RecordedRequest request;
        std::string boundary;
        std::vector<std::string> fieldNames;  // in the order sent, the file part's "file" last
        std::map<std::string, std::string> fields;
        std::string key;
        std::string filename;               // of the file part, as sent
        std::string contentType;            // of the file part
        std::string file;                   // the file part's bytes
        std::vector<std::string> problems;  // why it was refused; empty for an accepted upload
    };

    enum class Fault {
        Forbidden,    // 403 with an error document, whatever the form holds
        ServerError,  // 503 with an error page
        Close,        // the connection closes without a reply
    };

    // The credentials the test gateway's fixture of the upload-credentials API hands out
    // (fixtures/gateway/, "authInfo"); empty fields when the fixture cannot be read.
    static Credentials fixtureCredentials();

    explicit ObjectStorage(Credentials accepted, const ServicePlace& place = {});
    ~ObjectStorage();
    ObjectStorage(const ObjectStorage&) = delete;
    ObjectStorage& operator=(const ObjectStorage&) = delete;

    // "https://127.0.0.1:PORT/", the URL the form goes to, and the CA file that makes it trusted.
    std::string uploadUrl() const { return server_->url("/"); }
    std::string caFile() const { return certificate_.caFile(); }
    const Credentials& credentials() const { return accepted_; }

    std::optional<std::string> object(const std::string& key) const;
    std::vector<Upload> uploads() const;
    bool waitForUploads(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The next `times` uploads misbehave.
    void inject(Fault fault, int times = 1);

    LoopbackServer& server() { return *server_; }

private:
    ScriptedReply handle(const RecordedRequest& request);
    Upload read(const RecordedRequest& request) const;

    Credentials accepted_;
    TestCertificate certificate_;
    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable changed_;
    std::map<std::string, std::string> objects_;
    std::vector<Upload> uploads_;
    std::vector<Fault> faults_;
    std::unique_ptr<LoopbackServer> server_;  // last: stopped first
};

}  // namespace testsupport
