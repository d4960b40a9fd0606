// The steps of start-up that bring up the program's services and its main window, shared by the
// program's run and the tests that start the program the way it starts.
#pragma once

#include <functional>
#include <string>

#include "LoginAccount.h"
#include "PurchaseWindows.h"
#include "SearchAccountWindows.h"
#include "UserCenter.h"
#include "UserWindows.h"

class CorvoHome;

// The library's gateway cells and a sign-in's favourite-song sync, the play queues, the player views,
// the import progress view, the system mixer and the engine the sound effects use. Before the library
// opens; main thread.
void installPlaybackServices();

// The account and the windows above the main window, registered for as long as the object lives: the
// user centre as the user session, the sign-in window and the daily sign-in receiver as the sign-in
// host, the user pop-up and the settings page, the search drop-down with its model, and the purchase
// prompts. Main thread.
class AccountServices {
public:
    // dumpPrefix: told the user id of every sign-in (the crash reports' file prefix).
    explicit AccountServices(std::function<void(const std::string& userId)> dumpPrefix);
    ~AccountServices();
    AccountServices(const AccountServices&) = delete;
    AccountServices& operator=(const AccountServices&) = delete;

    LoginAccount& account() { return account_; }

private:
    UserCenterSession session_;
    LoginAccount account_;
    UserWindows userWindows_;
    SearchAccountWindows searchWindows_{&userWindows_};
    ShellSearchHost searchHost_;
    PurchasePromptWindows purchaseWindows_;
};

// The main window made, centred and shown with the focus, or kept hidden for the tray. Main thread.
CorvoHome* openMainWindow(bool inTray);
