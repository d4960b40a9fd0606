// The "player" and "playlist" modules (one handler, the method alone decides): a page starts songs or
// imported audio files, adds them to the play list, changes the play mode, steps, pauses, and reads what
// is playing. Starting and adding songs are operations of the playlist manager; their outcome reaches the
// user through PlayHandler and AddHandler (toasts, the login window, purchase prompts), never the page.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CVMusicOperationHandler.h"
#include "CVNotificationCenterTool.h"
#include "CVNotificationDelegate.h"
#include "bridge/CVMusicJsHandler.h"

class CVMusicPlayJsHandler : public CVMusicJsHandler {
public:
    // Only "getCurrentMusic" and "status" reply.
    void dispatch(const std::string& method, JsArguments arguments) override;

    // "index" as the pages send it: blanks, a sign and digits; -1 when there is no number or it does not
    // fit 32 bits.
    static int readIndex(const std::string& text);
    // The "getCurrentMusic" text: a script object literal with unquoted keys (not JSON, as the pages
    // read it), "{songId:<digits>,state:<0|1>}", the song part only for a valid song whose id is 1-20
    // decimal digits, so nothing else of the record reaches the page's script.
    static std::string currentMusicText();
    // The "status" JSON.
    static std::string statusJson();
};

// The answers of one operation of the playlist manager (a play or an add of service songs). Each handler
// is made with new, owns itself and deletes itself when its operation has ended: after a result, after an
// error that needs no sign-in, after the play list gave the operation up, or after a login that did not
// succeed or could not be shown. An error that needs a sign-in keeps it through the login window and the
// repeated operation. Main thread.
class SongOperationHandler : public CVMusicOperationHandler, public CVNotificationDelegate {
public:
    void onError(intptr_t context, int operation, int type) override;
    void onAbandoned(intptr_t context, int operation) override;
    // The login window's answer: a map {"success": bool} behind the argument.
    void onSubscribedNotification(const std::string& name, intptr_t argument) override;

    // How many handlers are alive: every way an operation ends frees its handler. Any thread.
    static int liveCount();

protected:
    SongOperationHandler();
    virtual ~SongOperationHandler();
    // Sends the operation again, with this handler.
    virtual void repeat() = 0;
    // The song the purchase prompt offers; empty for none.
    virtual std::string songForPurchase() const = 0;
    void release() { delete this; }

    CVNotificationCenterTool notificationTool;

private:
    // Main thread, posted by onError: shows the login window for this operation and waits for its
    // answer; repeats the operation at once when a user has signed in since the error.
    void askLogin();

    bool* loginAnswered_ = nullptr;  // askLogin's flag while it waits
};

class PlayHandler : public SongOperationHandler {
public:
    PlayHandler(std::vector<std::string> songIds, int index);
    void onResult(intptr_t context, int operation, std::map<std::string, int>* info) override;
    // Starts the play with this handler.
    void send();

    const std::vector<std::string> songIds;
    const int index;

private:
    void repeat() override { send(); }
    std::string songForPurchase() const override;
};

class AddHandler : public SongOperationHandler {
public:
    // songIds is empty for an add of imported audio.
    AddHandler(std::vector<std::string> songIds, int position, bool playAfterAdd);
    void onResult(intptr_t context, int operation, std::map<std::string, int>* info) override;
    // Sends the add of the service songs with this handler.
    void send();

    const std::vector<std::string> songIds;
    const int position;
    const bool playAfterAdd;

private:
    void repeat() override { send(); }
    std::string songForPurchase() const override;
};
