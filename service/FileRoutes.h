// A table of files the loopback service serves by path, each with the way it is sent (status, extra header
// lines such as "Set-Cookie" in any spelling, pieces with delays, length or none, chunked, gzip, a close
// mid-body, a stall on a Gate) and whether a "Range: bytes=N-" request is honoured (206) or ignored (200).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "LoopbackServer.h"
#include "RecordedRequest.h"
#include "ScriptedReply.h"

namespace testsupport {

class FileRoutes {
public:
    struct Route {
        std::string content;
        // status 200: the content as a file (whole, or ranged when honoured); any other status: the content
        // as that status's body. Its headers and sending options apply either way.
        ScriptedReply shape;
        bool honourRange = true;
    };

    FileRoutes();

    // Replaces any route of that path; may be called while the service runs.
    void add(const std::string& path, Route route);
    void add(const std::string& path, std::string content);
    ScriptedReply answer(const RecordedRequest& request) const;
    // For LoopbackServer: answers the routes' paths, 404 for any other. Shares the table with this object.
    LoopbackServer::Handler handler() const;

private:
    struct Table {
        mutable std::mutex mutex;
        std::map<std::string, Route> routes;
    };
    std::shared_ptr<Table> table_;
};

}  // namespace testsupport
