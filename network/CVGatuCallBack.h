// The result interface of every gateway call of the client.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

class CVGatuCell;

// Exactly one of the two is called, once per request, on the main thread. A receiver that serves several
// calls tells them apart by the cell id its request call returned or by the cell's apiName. The slot
// order is fixed: subsystems above derive from this interface.
class CVGatuCallBack {
public:
    CVGatuCallBack() = default;
    virtual ~CVGatuCallBack() = default;

    // data: the reply's "data"."data", never null itself but a null JSON value when the reply has none.
    // It lives only for the call; copy what you keep.
    virtual void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) = 0;
    // code and message: the gateway's result code and message (both empty when the reply carried none),
    // or the gateway library's refusal code ("-2": no application key).
    virtual void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message);
};
