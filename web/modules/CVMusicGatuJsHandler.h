// Bridge module "gatu": a page calls a gateway API through the client's own connection (its header,
// token and signature), gets the result data back, and the client brings its own state (the song cache,
// the user's collects and albums, a collect's listeners) into line with what the page changed.
#pragma once

#include "CVGatuCallBack.h"
#include "bridge/CVMusicJsHandler.h"

class CVMusicGatuJsHandler : public CVMusicJsHandler, public CVGatuCallBack {
public:
    // "send" with "api" and a "param" JSON object waits for its one gateway answer, keeping itself
    // alive; a "param" that is not an object is answered with an error at once and nothing is sent.
    // Without "api" or "param" (or another method) nothing is answered.
    void dispatch(const std::string& method, JsArguments arguments) override;

    // Main thread. An answer that comes after the page went still does its local work; it only sends no
    // script.
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;

    // The page call's arguments: written by dispatch before the request starts, only read after.
    JsArguments callArgs;

private:
    void mirrorResult(const rapidjson::Value& result);
};
