// The local service as a person uses it: the whole service on loopback (LocalService) with pages a
// person can use, a catalogue of real songs streamed with range requests, a demo account to sign in
// with (by password, or by a QR code confirmed when its scan address is opened, as a phone would), and
// the account's favourites, recent plays, bought songs and song lists kept in memory while it runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "LocalService.h"

namespace testsupport {

class DemoService {
public:
    static constexpr const char* kAccount = "demo";
    static constexpr const char* kPassword = "corvo-demo";
    static constexpr const char* kUserId = "10001";

    struct Options {
        std::string pagesFolder = defaultPagesFolder();
        std::string catalogueFile = defaultCatalogueFile();
        std::string mediaFolder = defaultMediaFolder();
        // What the service keeps to start again as it was (nothing by default).
        LocalService::Kept kept;
    };

    // A QR code the sign-in window asked for, and the address in its picture: opening it (a browser,
    // curl) confirms the code, as a phone that scanned it would; the window's next poll signs in.
    struct QrCode {
        std::string token;
        std::string scanAddress;
    };

    // Throws std::runtime_error when the catalogue or its media cannot be read.
    explicit DemoService(const Options& options);
    DemoService(const DemoService&) = delete;
    DemoService& operator=(const DemoService&) = delete;

    static std::string defaultPagesFolder();
    static std::string defaultCatalogueFile();
    static std::string defaultMediaFolder();

    LocalService& service() { return service_; }
    const Catalogue& catalogue() const { return catalogue_; }
    std::string overrideText() const { return service_.overrideText(); }
    // "https://127.0.0.1:PORT/media": the songs' files and covers.
    std::string mediaBase() const { return service_.pageHost() + "/media"; }

    // The QR codes made so far, from the first-th on, in order.
    std::vector<QrCode> qrCodesFrom(size_t first) const;
    // Confirms an unconfirmed code; false for one unknown, used or already confirmed.
    bool confirmQrCode(const std::string& token);
    // Whether confirmQrCode would confirm it now; changes nothing.
    bool canConfirmQrCode(const std::string& token) const;

    void stop() { service_.stop(); }

private:
    struct SongList {
        std::string listId, title, description;
        std::vector<std::string> songIds;
        bool mine = false;
        bool favourite = false;  // among the account's favourite lists
    };

    void serveMedia();
    void answerCatalogue();
    void answerAccount();
    void answerUserData();
    void answerSongLists();
    void serveScanPage();
    std::string songsJson(const std::vector<std::string>& songIds) const;
    std::string listJson(const SongList& list) const;

    Options options_;
    Catalogue catalogue_;
    LocalService service_;

    mutable std::mutex mutex_;             // guards everything below
    std::map<std::string, bool> qrCodes_;  // lgToken -> confirmed; a code goes once it signed in
    std::vector<QrCode> qrCodesMade_;
    int nextQrCode_ = 1;
    // Favourite songs as a log of changes: (usn, op, songId), op 1 added, 2 removed.
    struct FavouriteChange {
        int64_t usn;
        int op;
        std::string songId;
    };
    std::vector<FavouriteChange> favouriteChanges_;
    std::vector<std::string> recent_;  // newest first
    std::vector<SongList> lists_;
    int nextListId_ = 9201;
    std::set<std::string> signedOut_;  // access tokens signed out with
};

}  // namespace testsupport
