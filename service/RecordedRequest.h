// One request as the loopback service received it: request line, header lines in order and exact
// spelling, and body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string target;                    // as on the request line (absolute form when sent to a proxy)
    std::string path;                      // target without scheme, authority and query
    std::string query;                     // after "?", without it
    std::string version;                   // "HTTP/1.1"
    std::vector<std::string> headerLines;  // "Name: value" exactly as received, without the line end
    std::string body;
    std::string rawHead;  // every byte up to and including the empty line
    // Set on what a handler is given for a HEAD: the request then reads as the GET it stands for (method
    // "GET"), whose reply's head alone is sent. A handler whose GET changes something leaves it unchanged.
    bool headOnly = false;

    // Value of the first header whose name equals this one without regard to case; "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

}  // namespace testsupport
