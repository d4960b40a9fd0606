// The request cell that carries one gateway API call through the gateway library and tells its delegate
// the outcome once, on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "CVGatuCallBack.h"
#include "CVLock.h"
#include "CVNetWorkCell.h"
#include "RetInfo.h"

class GatuRequest;
class GatuResponse;

// Subclasses (the music library's getters) replace start and removeDelegate and reuse the reply
// handling. The delegate may be cleared from any thread; it is called with the cell's lock held, so a
// delegate may cancel its own request from inside the call but must not wait there for a thread that
// cancels.
class CVGatuCell : public CVNetWorkCell {
public:
    CVGatuCell() = default;
    ~CVGatuCell() override = default;

    // Runs on the hub's request-queue thread: makes and fills the request and hands it to the library.
    // Answers SendAsync's result; a refusal (negative) is reported to the delegate as a failure whose
    // code is that result, on the main thread, and the cell is unregistered.
    int32_t start() override;
    void removeDelegate() override;

    // The request's completion function, on whatever thread the library calls it: posts the response to
    // the main thread. userData carries the cell id. Owns the response.
    static void onGatuResponse(GatuResponse* response, void* userData);
    // Main thread: the outcome reaches the cell registered under the id, if any; the response (null
    // allowed: reported as a failure with empty code and message) is destroyed and the id unregistered.
    static void deliverResponse(int32_t cellId, GatuResponse* response);

    // The two outcomes: each tells the delegate once, forgets it and unregisters the cell.
    void onReply(GatuResponse* response);
    void onError(const RetInfo& retInfo);

    CVGatuCallBack* getDelegate();
    void setDelegate(CVGatuCallBack* delegate);

    // Set by the hub before the cell is queued, then only read.
    std::string apiName;
    std::string requestData;  // {"requestStr": "<header and model>"}
    std::string modelText;    // the model alone, compact; a favourite sync keeps its user id here

protected:
    // The request made at start; the library's once sent, so never touched afterwards.
    GatuRequest* request = nullptr;

private:
    // Tells the delegate (if still there) under the lock, forgetting it first so nothing can answer twice.
    template <typename Call>
    void answerOnce(Call&& call);
    static void postRefusal(int32_t cellId, int32_t result);

    CVLock delegateLock_;
    CVGatuCallBack* delegate_ = nullptr;  // guarded by delegateLock_
};
