// Fetches the songs of a radio station, stores them in the library and has the playlist manager play
// them in the roam list.
#pragma once

#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "CVGatuCallBack.h"

// Called and answered on the main thread: by the pages' radio handler (with a toast) and by the playlist
// manager when the roam list runs short (without).
class CVRadio : public CVGatuCallBack {
public:
    static constexpr const char* kRadioApi = "gatu.ruvarira.music.radio.getradiosongs";
    // Radio types: the stations "different", "guess" and the user's private one.
    static constexpr int kDifferent = 0;
    static constexpr int kGuess = 1;
    static constexpr int kPrivate = 7;

    static CVRadio* GetInstance();

    // Cancels the request still pending and asks for 20 songs of the radio; with showToast the reply
    // announces the station.
    void getRadioSongs(int type, bool showToast);

    // The songs of "list" (or, without it, of "songs") become the roam list; a reply with neither
    // plays an empty list.
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    // Writes "456" to the debugger output; the roam list is not refilled.
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;
    ~CVRadio() override = default;

    // The announcement of a radio type; empty for a type that has none.
    static std::wstring toastText(int type);

private:
    CVRadio() = default;

    std::atomic<bool> showToast_{false};
    std::atomic<int32_t> requestId_{0};
    std::atomic<int> radioType_{0};
};
