// The account web pages' QR-code service for tests: HTTPS on 127.0.0.1 (its own certificate), answering
// "GET /qrcode?u=<address>&w=<size>" with the QR picture of the decoded address (QrPicture), and 404 for
// anything else. It keeps what it was asked and drew, and can hold its pictures back until released.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Gate.h"
#include "LoopbackServer.h"
#include "QrPicture.h"
#include "TestCertificate.h"

namespace testsupport {

class QrCodeService {
public:
    struct Request {
        std::string u;  // decoded
        std::string w;
        std::string rawQuery;
    };

    explicit QrCodeService(int moduleSize, const ServicePlace& place = {});
    ~QrCodeService();

    // "https://127.0.0.1:PORT", without a trailing slash: the account pages' base address.
    std::string base() const;
    std::string caFile() const { return certificate_.caFile(); }

    // Pictures are held back until release() (or stop()).
    void hold();
    void release();

    std::vector<Request> requests() const;
    // The picture drawn for a decoded address; an empty one when none was asked for.
    QrPicture pictureFor(const std::string& u) const;
    int moduleSize() const { return moduleSize_; }
    LoopbackServer& server() { return *server_; }
    void stop() { server_->stop(); }

private:
    ScriptedReply answer(const RecordedRequest& request);

    int moduleSize_;
    TestCertificate certificate_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;              // guarded by mutex_
    std::map<std::string, QrPicture> pictures_;  // guarded by mutex_
    std::shared_ptr<Gate> gate_;                 // guarded by mutex_; null: not held
    std::unique_ptr<LoopbackServer> server_;     // last: stopped first
};

}  // namespace testsupport
