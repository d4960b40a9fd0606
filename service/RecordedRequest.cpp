// One request as the loopback service received it.
#include "RecordedRequest.h"

#include <cctype>

namespace testsupport {

namespace {

const std::string* findLine(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines) {
        const size_t colon = line.find(':');
        // Comparing the colon's position with the name's length rules out prefixes: "Content" does
        // not match "Content-Type: x". A line without a colon gives npos and is passed over.
        if (colon != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < colon && same; ++i)
            same = std::tolower(static_cast<unsigned char>(line[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return &line;
    }
    return nullptr;
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
    const std::string* line = findLine(headerLines, name);
    if (!line) return {};
    size_t begin = name.size() + 1;
    while (begin < line->size() && ((*line)[begin] == ' ' || (*line)[begin] == '\t')) ++begin;
    // Stopping at begin keeps a value made only of blanks from running back into the name; it
    // yields "".
    size_t end = line->size();
    while (end > begin && ((*line)[end - 1] == ' ' || (*line)[end - 1] == '\t')) --end;
    return line->substr(begin, end - begin);
}

// Tells a header sent with an empty value from an absent one, which header() returns alike.
bool RecordedRequest::hasHeader(std::string_view name) const {
    return findLine(headerLines, name) != nullptr;
}

}  // namespace testsupport
