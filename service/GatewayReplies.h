// What a gateway answers, as scripted replies of the loopback service.
#pragma once

#include <cstdint>
#include <string>

#include "ScriptedReply.h"

namespace testsupport::gateway {

// {"ret":["SUCCESS::ok"],"data":{"data":<dataJson>}}
ScriptedReply success(const std::string& dataJson = "{\"n\":1}");
ScriptedReply gzipSuccess(const std::string& dataJson = "{\"n\":1}");
// {"ret":["<code>::<message>"]}
ScriptedReply businessFailure(const std::string& code = "FAIL_BIZ_X", const std::string& message = "msg");
// {"ret":["SUCCESS"]}: no "::", so not a success.
ScriptedReply bareSuccess();
ScriptedReply htmlErrorPage(int status = 502);
ScriptedReply empty404();
ScriptedReply closedConnection();
// "x-retcode: FAIL_SYS_REQUEST_EXPIRED", with "x-systime" when serverTime is not negative.
ScriptedReply requestExpired(int64_t serverTime = -1);
ScriptedReply sessionExpired();
// Status 412 (flood protection) and 420 with the illegal-sign code (threshold).
ScriptedReply flood412();
ScriptedReply threshold420();

}  // namespace testsupport::gateway
