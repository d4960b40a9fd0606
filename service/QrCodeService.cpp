// The test QR-code service: parsing its requests, drawing the pictures, holding them back on demand.
#include "QrCodeService.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace testsupport {

namespace {

// Form decoding: "+" a blank, "%XX" its byte.
std::string decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // A "%" without two hex digits after it is kept as it stands: "%2" stays "%2", while
            // "%20" becomes a blank and i skips the two digits.
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The query's pairs, split at "&" and "=", values decoded; a later key replaces an earlier one.
std::map<std::string, std::string> parseQuery(const std::string& query) {
    std::map<std::string, std::string> pairs;
    size_t start = 0;
    // Using <= lets an empty query or a trailing "&" give one last empty pair, which is skipped;
    // start then passes the size and ends the loop.
    while (start <= query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const size_t eq = pair.find('=');
        // Splitting comes before decoding, so an escaped "&" stays inside its value:
        // "u=a%26b&w=300" gives u "a&b" and w "300". Keys are not decoded, and a key without "="
        // gets "".
        if (!pair.empty())
            pairs[pair.substr(0, eq)] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
        start = end + 1;
    }
    return pairs;
}

}  // namespace

// server_ comes last because its handler uses the other members and it is given a pointer to
// certificate_.
QrCodeService::QrCodeService(int moduleSize, const ServicePlace& place)
    : moduleSize_(moduleSize),
      certificate_(place.certificate),
      server_(std::make_unique<LoopbackServer>([this](const RecordedRequest& r) { return answer(r); },
                                               &certificate_, LoopbackServer::Limits{}, place.port)) {}

// Stops the server while the members that answer() uses still exist.
QrCodeService::~QrCodeService() { server_->stop(); }

std::string QrCodeService::base() const {
    std::string url = server_->url("/");
    url.pop_back();
    return url;
}

// Affects only requests answered from now on; each takes the gate current at that moment.
void QrCodeService::hold() {
    std::lock_guard hold(mutex_);
    gate_ = server_->makeGate();
}

void QrCodeService::release() {
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard hold(mutex_);
        // Swapping empties gate_ under the lock, so later requests are not held. The gate itself
        // is opened after the lock is released, and a release() without a hold() does nothing.
        gate.swap(gate_);
    }
    if (gate) gate->open();
}

std::vector<QrCodeService::Request> QrCodeService::requests() const {
    std::lock_guard hold(mutex_);
    return requests_;
}

QrPicture QrCodeService::pictureFor(const std::string& u) const {
    std::lock_guard hold(mutex_);
    const auto it = pictures_.find(u);
    return it != pictures_.end() ? it->second : QrPicture{};
}

ScriptedReply QrCodeService::answer(const RecordedRequest& request) {
    if (request.method != "GET" || request.path != "/qrcode") return ScriptedReply::text(404, "not found");
    std::map<std::string, std::string> query = parseQuery(request.query);
    // operator[] reads an absent parameter as "", so a request without u ends in the 400 below and
    // is not recorded.
    Request asked{query["u"], query["w"], request.query};
    if (asked.u.empty()) return ScriptedReply::text(400, "no address");
    // Drawn before locking, so slow drawing does not block requests(); if encoding throws, nothing
    // has been recorded.
    QrPicture picture = renderQrPicture(asked.u, moduleSize_);
    // Copies the PNG into the reply, so this must come before the picture is moved into the map.
    ScriptedReply reply = ScriptedReply::text(200, picture.png, {"Content-Type: image/png"});
    std::lock_guard hold(mutex_);
    requests_.push_back(asked);
    pictures_[asked.u] = std::move(picture);
    // Set under the same lock as the recording, so a test can see a held request in requests()
    // before its picture goes out.
    reply.hold = gate_;
    return reply;
}

}  // namespace testsupport
