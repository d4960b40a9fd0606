// The object-storage bucket for tests.
#include "ObjectStorage.h"

#include <rapidjson/document.h>
#include <strings.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "TestGateway.h"

namespace testsupport {

namespace {

// The value of a parameter such as name="x" in a Content-Disposition line; nullopt when absent.
std::optional<std::string> dispositionParameter(const std::string& line, const std::string& parameter) {
    // The opening quote is part of the search key, so a parameter written without quotes is not
    // found.
    const std::string key = parameter + "=\"";
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        // Only a blank or ";" may stand before the name. In `form-data; filename="a.png"` a search
        // for name would otherwise match inside filename and return a.png; here it moves on and
        // ends with nullopt.
        if (at > 0 && line[at - 1] != ' ' && line[at - 1] != ';') continue;
        const size_t end = line.find('"', at + key.size());
        if (end == std::string::npos) return std::nullopt;
        return line.substr(at + key.size(), end - at - key.size());
    }
    return std::nullopt;
}

// The empty check is needed because all_of holds for an empty range. Upper-case digits are refused
// too.
bool isLowerHex(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

}  // namespace

ObjectStorage::Credentials ObjectStorage::fixtureCredentials() {
    std::ifstream in(
        TestGateway::fixtureFolder() + "/gatu.ruvarira.recommend.uploadservice.jsuploadauthInfo.json",
        std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    Credentials credentials;
    if (document.HasParseError() || !document.IsObject()) return credentials;
    const auto info = document.FindMember("authInfo");
    if (info == document.MemberEnd() || !info->value.IsObject()) return credentials;
    // Each field is looked up on its own: one that is absent or not a string becomes "" and the
    // others are still read.
    auto text_of = [&](const char* name) {
        const auto member = info->value.FindMember(name);
        return member != info->value.MemberEnd() && member->value.IsString()
                   ? std::string(member->value.GetString())
                   : std::string();
    };
    credentials.fileDir = text_of("fileDir");
    credentials.policy = text_of("policy");
    credentials.accessId = text_of("accessId");
    credentials.signature = text_of("signature");
    return credentials;
}

// The handler captures this and the server keeps a pointer to certificate_, so server_ is
// initialised after everything a request can touch.
ObjectStorage::ObjectStorage(Credentials accepted, const ServicePlace& place)
    : accepted_(std::move(accepted)),
      certificate_(place.certificate),
      server_(
          std::make_unique<LoopbackServer>([this](const RecordedRequest& request) { return handle(request); },
                                           &certificate_, LoopbackServer::Limits{}, place.port)) {}

// Stopping here, while every member is still alive, keeps a late request from reaching a destroyed
// map or mutex.
ObjectStorage::~ObjectStorage() { server_->stop(); }

// Returns a copy made under the lock, so the caller's bytes stay the same when a later upload
// replaces the object.
std::optional<std::string> ObjectStorage::object(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = objects_.find(key);
    if (found == objects_.end()) return std::nullopt;
    return found->second;
}

std::vector<ObjectStorage::Upload> ObjectStorage::uploads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
}

// Counts refused and deliberately failed uploads as well, since handle() records each form it
// reads. Returns at once when the count is already reached, and false when the timeout passes
// first.
bool ObjectStorage::waitForUploads(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return uploads_.size() >= count; });
}

// Faults queue up behind those already waiting, and each POST to "/" uses one up; a GET uses none.
// After inject(ServerError, 2) and inject(Close), two uploads get 503 and the third a closed
// connection.
void ObjectStorage::inject(Fault fault, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < times; ++i) faults_.push_back(fault);
}

// Errors in the form's structure end the reading at once, because nothing after them can be
// located. The field checks at the end all run, so one upload can list several problems. Runs
// without the lock: it uses only the request and accepted_, which stays as constructed.
ObjectStorage::Upload ObjectStorage::read(const RecordedRequest& request) const {
    Upload upload;
    upload.request = request;
    auto problem = [&](std::string text) { upload.problems.push_back(std::move(text)); };
    const std::string type = request.header("Content-Type");
    const std::string prefix = "multipart/form-data";
    const size_t boundaryAt = type.find("boundary=");
    if (strncasecmp(type.c_str(), prefix.c_str(), prefix.size()) != 0 || boundaryAt == std::string::npos) {
        problem("not a multipart form: " + type);
        return upload;
    }
    upload.boundary = type.substr(boundaryAt + 9);
    const std::string delimiter = "--" + upload.boundary;
    const std::string& body = request.body;
    // compare() clamps to the body's length, so a body shorter than the boundary line is simply
    // unequal.
    if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0) {
        problem("the body does not open with the boundary");
        return upload;
    }
    // At the top of each round, at stands just past a delimiter; what follows decides between the
    // end of the form and another part.
    size_t at = delimiter.size();
    for (;;) {
        // The closing "--" and line end must be the body's last four bytes. With anything after
        // them this test fails, and the next one reports the problem.
        if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size()) break;
        if (body.compare(at, 2, "\r\n") != 0) {
            problem("a boundary is not followed by a line end");
            return upload;
        }
        at += 2;
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) {
            problem("a part has no empty line after its headers");
            return upload;
        }
        const std::string head = body.substr(at, headEnd - at);
        const size_t contentStart = headEnd + 4;
        // The line end before a delimiter belongs to the delimiter, not to the content, so file
        // bytes are kept exactly, including line ends of their own. The search starts right at the
        // content, so an empty field is found with length 0.
        const size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string::npos) {
            problem("the form is not closed");
            return upload;
        }
        const std::string content = body.substr(contentStart, next - contentStart);
        // Skips the line end and the delimiter: with next at 200 and a delimiter of 42 characters,
        // the next round starts at 244.
        at = next + 2 + delimiter.size();

        std::string disposition, partType;
        for (size_t line = 0; line < head.size();) {
            // The last header line has no line end inside head, so find() gives npos and min()
            // turns it into the end of head; line then passes head.size() and the loop stops.
            const size_t end = std::min(head.find("\r\n", line), head.size());
            const std::string text = head.substr(line, end - line);
            if (strncasecmp(text.c_str(), "Content-Disposition:", 20) == 0) disposition = text;
            if (strncasecmp(text.c_str(), "Content-Type:", 13) == 0) partType = text.substr(13);
            line = end + 2;
        }
        const auto name = dispositionParameter(disposition, "name");
        if (disposition.find("form-data") == std::string::npos || !name) {
            problem("a part without a form-data name");
            return upload;
        }
        // Names are listed in the order sent, repeats included, while the fields map keeps just
        // the last value of a repeated name. The order check below relies on this list.
        upload.fieldNames.push_back(*name);
        if (*name == "file") {
            upload.filename = dispositionParameter(disposition, "filename").value_or("");
            upload.contentType = partType.substr(partType.find_first_not_of(' '));
            upload.file = content;
        } else {
            upload.fields[*name] = content;
        }
    }

    const std::vector<std::string> order{"key",       "policy", "PIXAccessKeyId", "success_action_status",
                                         "signature", "file"};
    // One comparison catches a wrong order as well as an absent, extra or repeated field.
    if (upload.fieldNames != order)
        problem(
            "the fields are not key, policy, PIXAccessKeyId, "
            "success_action_status, signature, file in this order");
    // operator[] gives "" for a field that was not sent, so an absent key fails the digit check
    // below instead of needing a case of its own.
    upload.key = upload.fields["key"];
    if (!isLowerHex(upload.key) || upload.key.size() != 32)
        problem("the key is not 32 lower-case hex digits");
    if (upload.fields["policy"] != accepted_.policy) problem("the policy is not the one handed out");
    if (upload.fields["PIXAccessKeyId"] != accepted_.accessId)
        problem("the access id is not the one handed out");
    if (upload.fields["signature"] != accepted_.signature) problem("the signature does not match the policy");
    if (upload.fields["success_action_status"] != "200") problem("success_action_status is not 200");
    if (upload.filename.empty() || upload.filename.find_first_of("\"\r\n/") != std::string::npos)
        problem("the file name is empty or not a bare name: " + upload.filename);
    return upload;
}

ScriptedReply ObjectStorage::handle(const RecordedRequest& request) {
    if (request.method == "GET") {
        const auto stored = object(request.path.substr(1));
        return stored ? ScriptedReply::text(200, *stored, {"Content-Type: image/png"})
                      : ScriptedReply::text(404, "<Error><Code>NoSuchKey</Code></Error>");
    }
    if (request.method != "POST" || request.path != "/")
        return ScriptedReply::text(405, "<Error><Code>MethodNotAllowed</Code></Error>");

    // The form is parsed before the lock is taken, so a large upload does not block the tests'
    // queries.
    Upload upload = read(request);
    std::optional<Fault> fault;
    ScriptedReply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The oldest fault is taken whether or not the form is valid, so a malformed upload uses
        // one up too.
        if (!faults_.empty()) {
            fault = faults_.front();
            faults_.erase(faults_.begin());
        }
        // The object is stored only for a valid form with no fault; a second upload under the same
        // key replaces the first.
        if (!fault && upload.problems.empty()) objects_[upload.key] = upload.file;
        // Recorded and announced before the reply is returned, so a client that has its answer can
        // already find the upload in uploads().
        uploads_.push_back(upload);
        changed_.notify_all();
    }
    // An injected fault decides the reply ahead of the form's problems: a malformed form under
    // ServerError gets 503, not 403.
    if (fault == Fault::Forbidden || (!fault && !upload.problems.empty()))
        return ScriptedReply::text(403, "<Error><Code>AccessDenied</Code></Error>",
                                   {"Content-Type: application/xml"});
    if (fault == Fault::ServerError)
        return ScriptedReply::text(503, "<html>busy</html>", {"Content-Type: text/html"});
    if (fault == Fault::Close) {
        reply.closeWithoutReply = true;
        return reply;
    }
    // success_action_status 200: an empty body.
    return ScriptedReply::text(200, "");
}

}  // namespace testsupport
