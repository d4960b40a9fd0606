// The network cell that GETs one URL into a file: it keeps what has arrived, can resume from the byte it
// reached, reports to a CVDownloadCallBack on the main thread and writes the file when the transfer ends.
// The log-only kind (deliverResult false) only logs whether the call succeeded.
//
// A download succeeds only with status 200, or 206 to a range request; a range request answered otherwise
// starts again from byte 0. Any thread may drive the cell: its state is under its re-entrant lock, which
// is also held around every callback call (a callback may call the cell back on the same thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CVDownloadCallBack.h"
#include "CVHttpClientDelegate.h"
#include "CVHttpClient_Cef.h"
#include "CVLock.h"
#include "CVNetWorkCell.h"

class CVDownloadCell : public CVNetWorkCell, public CVHttpClientDelegate {
public:
    CVDownloadCell() = default;
    ~CVDownloadCell() override;

    // Set by the hub before start.
    std::string url;
    std::wstring targetPath;
    bool deliverResult = true;
    void setCallback(CVDownloadCallBack* callback);

    // From byte 0.
    int32_t start() override;
    // Ends the transfer, keeps what was received; events of the ended transfer no longer count.
    void pause() override;
    // pause, and what was received is dropped.
    void stop() override;
    // Asks for the rest of what was received before (from 0 when the body had no announced length).
    void resume() override;
    void removeDelegate() override;

    void onHttpSuccess() override;
    void onHttpFailure() override;
    void onHttpData(const char* data, int32_t length) override;
    void onHttpCancelled() override {}
    void onHttpProgress(int32_t status, int64_t current, int64_t total) override;

    // The attempt the client of the moment belongs to; events of other attempts are stale.
    int32_t generation();

private:
    void restart(bool fromScratch);
    void reset();
    // Tells the callback (when set) and stops.
    void fail(int32_t code, int32_t detail);
    void logOutcome(bool succeeded);

    CVLock lock_;
    CVDownloadCallBack* callback_ = nullptr;
    // Holds the body when the response announced its length: exactly that many bytes.
    std::unique_ptr<char[]> buffer_;
    int64_t bufferSize_ = 0;
    int64_t received_ = 0;
    // Holds the body when the response announced no length.
    std::string body_;
    int32_t generation_ = 0;
    bool resuming_ = false;
    // Status of the response of the current attempt, and whether its head was judged.
    int32_t status_ = 0;
    bool headSeen_ = false;
    CefRefPtr<CVHttpClient_Cef> client_;
};
