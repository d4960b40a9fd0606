// What the loopback service answers to one request: status, raw header lines and body, plus the ways a test
// can make the answer misbehave (hold it, stall it mid-body, gzip or chunk it, close without answering).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Gate.h"
#include "RecordedRequest.h"

namespace testsupport {

struct ScriptedReply {
    int status = 200;
    std::string reason;                // empty: the usual phrase for the status
    std::vector<std::string> headers;  // raw lines without line end, sent as given, in order
    std::string body;
    bool gzip = false;     // body is sent gzip-encoded with "Content-Encoding: gzip"
    bool chunked = false;  // body is sent with "Transfer-Encoding: chunked"
    size_t chunkSize = 64;
    bool omitContentLength = false;  // neither length nor chunking: the body ends when the connection does
    bool closeWithoutReply = false;  // the connection is closed as soon as the request is read
    std::string rawHead;             // when set, sent verbatim in place of status line and headers
    std::chrono::milliseconds delay{0};  // before anything is sent
    std::shared_ptr<Gate> hold;          // nothing is sent until it opens
    // The body (after encoding) goes out in pieces of this many bytes with this pause between two of them;
    // 0: in one write.
    size_t pieceSize = 0;
    std::chrono::milliseconds pieceDelay{0};
    // After this many body bytes (after encoding) the connection is closed: the rest never comes.
    size_t closeAfter = static_cast<size_t>(-1);
    // Send this many body bytes (after encoding), then wait until stallGate opens (the rest follows) or
    // the client goes away.
    size_t stallAfter = static_cast<size_t>(-1);
    std::shared_ptr<Gate> stallGate;
    // Opened once the bytes before the stall are sent, so a test can wait until the client is starved.
    std::shared_ptr<Gate> stallReached;
    // When set, the body goes out one byte at a time, this long apart, until it ends or the client goes.
    std::chrono::milliseconds trickle{0};
    // When set, the body is followed by this text again and again, as fast as the client reads, until it
    // goes away, the service stops or endlessFor has passed: a reply that announces no length and never
    // ends on its own (a hostile or broken service).
    std::string endlessFill;
    std::chrono::milliseconds endlessFor{30000};

    static ScriptedReply text(int status, std::string body, std::vector<std::string> headers = {});
    static ScriptedReply redirect(std::string location, int status = 302);
    // The content whole (200) or, when honourRange and the request's Range field asks byte ranges
    // ("bytes=N-", "bytes=N-M", "bytes=-N", the unit in any letter case), those parts: one range as 206
    // with Content-Range, several as one 206 multipart/byteranges body (the whole content instead when
    // they overlap or are very many), 416 when none holds a byte of the content. A field that cannot be
    // read (another unit, a malformed list, sent twice) is ignored: 200 with the whole content. Extra
    // header lines come first.
    static ScriptedReply file(const RecordedRequest& request, const std::string& content,
                              std::vector<std::string> headers, bool honourRange);
};

}  // namespace testsupport
