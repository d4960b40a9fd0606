// The network cell that GETs one URL into a file: it keeps what has arrived, can resume from the byte it
// reached, reports to a CVDownloadCallBack on the main thread and writes the file when the transfer ends.
// The log-only kind (deliverResult false) only logs whether the call succeeded.
//
// A download succeeds only with status 200, or 206 to a range request; a range request answered otherwise
// starts again from byte 0. A cell with validatedResume keeps to a stricter rule (below). Any thread may
// drive the cell: its state is under its re-entrant lock, which is also held around every callback call (a
// callback may call the cell back on the same thread).
#pragma once

#include <cstdint>
#include <map>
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
    // Resume only what a server can be trusted to continue: a body whose first reply carried
    // "Last-Modified" (else resume starts from byte 0), continued by a 206 that carries "Accept-Ranges", a
    // "Content-Range" from the byte reached and no other "Last-Modified". A 200 starts over from byte 0;
    // any other reply fails the attempt (-1, status) and drops what was received.
    bool validatedResume = false;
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
    void onHttpHead(int32_t status, const std::map<std::string, std::string>& headers) override;

    // The attempt the client of the moment belongs to; events of other attempts are stale.
    int32_t generation();

private:
    void restart(bool fromScratch);
    void reset();
    // Tells the callback (when set) and stops.
    void fail(int32_t code, int32_t detail);
    void logOutcome(bool succeeded);
    // validatedResume: whether the head of the current attempt continues what was received.
    bool continuesPartial() const;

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
    // "Last-Modified" of the reply the received bytes came from; empty when it sent none.
    std::string lastModified_;
    // The head lines of the current attempt that decide a resume.
    std::string replyLastModified_;
    std::string replyAcceptRanges_;
    std::string replyContentRange_;
    CefRefPtr<CVHttpClient_Cef> client_;
};
