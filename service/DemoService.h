// The local service as a person uses it: the whole service on loopback (LocalService) with pages a
// person can use, a catalogue of real songs streamed with range requests, a demo account to sign in
// with (by password, or by a QR code the service confirms by itself after a few seconds), and the
// account's favourites, recent plays, bought songs and song lists kept in memory while it runs.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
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
        // How long a QR code stays unscanned before the service confirms it, as a phone would.
        std::chrono::milliseconds qrConfirmAfter{std::chrono::seconds(4)};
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

    void stop() { service_.stop(); }

private:
    struct SongList {
        std::string listId, title, description;
        std::vector<std::string> songIds;
        bool mine = false;
    };

    void serveMedia();
    void answerCatalogue();
    void answerAccount();
    void answerUserData();
    void answerSongLists();
    std::string songsJson(const std::vector<std::string>& songIds) const;
    std::string listJson(const SongList& list) const;

    Options options_;
    Catalogue catalogue_;
    LocalService service_;

    mutable std::mutex mutex_;                                              // guards everything below
    std::map<std::string, std::chrono::steady_clock::time_point> qrCodes_;  // lgToken -> made at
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
};

}  // namespace testsupport
