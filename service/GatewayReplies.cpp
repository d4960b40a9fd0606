// Scripted gateway replies.
#include "GatewayReplies.h"

namespace testsupport::gateway {

// Builds the answers a test scripts for the gateway, each a ScriptedReply value that
// LoopbackServer turns into bytes when it answers. An outcome is an entry of the "ret" array,
// mostly "CODE::message", and some replies repeat the code in an x-retcode header. Texts are
// pasted into the JSON unescaped, so callers pass ready JSON or plain words.
ScriptedReply success(const std::string& dataJson) {
    return ScriptedReply::text(200, "{\"ret\":[\"SUCCESS::ok\"],\"data\":{\"data\":" + dataJson + "}}",
                               {"Content-Type: application/json;charset=UTF-8", "x-retcode: SUCCESS"});
}

ScriptedReply gzipSuccess(const std::string& dataJson) {
    ScriptedReply reply = success(dataJson);
    // Only a flag: the server compresses the body and adds Content-Encoding while sending, so the
    // body here stays plain.
    reply.gzip = true;
    return reply;
}

ScriptedReply businessFailure(const std::string& code, const std::string& message) {
    return ScriptedReply::text(200, "{\"ret\":[\"" + code + "::" + message + "\"],\"data\":{}}",
                               {"Content-Type: application/json;charset=UTF-8", "x-retcode: " + code});
}

ScriptedReply bareSuccess() { return ScriptedReply::text(200, "{\"ret\":[\"SUCCESS\"]}"); }

ScriptedReply htmlErrorPage(int status) {
    return ScriptedReply::text(status,
                               "<html><head><title>Bad Gateway</title></head><body>down</body></html>",
                               {"Content-Type: text/html"});
}

ScriptedReply empty404() { return ScriptedReply::text(404, ""); }

ScriptedReply closedConnection() {
    ScriptedReply reply;
    // The server reads and records the request before it closes, so a test still finds it counted.
    reply.closeWithoutReply = true;
    return reply;
}

ScriptedReply requestExpired(int64_t serverTime) {
    ScriptedReply reply = ScriptedReply::text(200, "{\"ret\":[\"FAIL_SYS_REQUEST_EXPIRED::expired\"]}",
                                              {"x-retcode: FAIL_SYS_REQUEST_EXPIRED"});
    // Zero is sent as "x-systime: 0"; only a negative value leaves the line out.
    if (serverTime >= 0) reply.headers.push_back("x-systime: " + std::to_string(serverTime));
    return reply;
}

ScriptedReply sessionExpired() {
    return ScriptedReply::text(200, "{\"ret\":[\"FAIL_SYS_SESSION_EXPIRED::session expired\"]}",
                               {"x-retcode: FAIL_SYS_SESSION_EXPIRED"});
}

ScriptedReply flood412() { return ScriptedReply::text(412, "{\"ret\":[\"FAIL_SYS_FLOOD::too many\"]}"); }

ScriptedReply threshold420() {
    return ScriptedReply::text(420, "{\"ret\":[\"FAIL_SYS_ILEGEL_SIGN::bad sign\"]}");
}

}  // namespace testsupport::gateway
