// The local service as a person uses it (see DemoService.h).
#include "DemoService.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "TestPaths.h"

namespace testsupport {

namespace {

// The names under which the answer functions below register with the test gateway. A name must
// match the client's call exactly, or the call does not reach its responder.
const std::string kGetSongs = "gatu.ruvarira.music.songservice.getsongs";
const std::string kSearchSongs = "gatu.ruvarira.search.searchservice.searchsongs";
const std::string kAutoTips = "gatu.ruvarira.search.searchservice.searchautotips";
const std::string kHotWords = "gatu.ruvarira.search.searchservice.gethotsearchwords";
const std::string kRoaming = "gatu.ruvarira.recommend.songservice.getroamingsongs";
const std::string kLogin = "gatu.ruvarira.cuser.facade.corvouserservice.login";
const std::string kUserInfo = "gatu.ruvarira.cuser.facade.corvouserservice.getuserinfobyuserid";
const std::string kQrGenerate = "gatu.ruvarira.cuser.qrcodeservice.generateqrcode";
const std::string kQrLogin = "gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
const std::string kFavorite = "gatu.ruvarira.fav.songfavoriteservice.favoritesong";
const std::string kUnfavorite = "gatu.ruvarira.fav.songfavoriteservice.unfavoritesong";
const std::string kSyncFavorites = "gatu.ruvarira.fav.songfavoriteservice.syncsongs";
const std::string kAddPlayLog = "gatu.ruvarira.playlog.facade.playlogservice.addplaylog";
// The pages' own calls (through the bridge's gateway module).
const std::string kRecentSongs = "gatu.ruvarira.playlog.facade.playlogservice.getrecentsongs";
const std::string kBoughtSongs = "gatu.ruvarira.music.purchaseservice.getboughtsongs";
const std::string kAllLists = "gatu.ruvarira.music.list.collectservice.getrecommendcollects";
const std::string kListsByUser = "gatu.ruvarira.music.list.collectservice.getcollectbyuser";
const std::string kListDetail = "gatu.ruvarira.music.list.collectservice.getcollectdetail";
const std::string kListSongs = "gatu.ruvarira.music.list.collectservice.getcollectsongs";
const std::string kCreateList = "gatu.ruvarira.music.list.collectservice.createcollect";
const std::string kUpdateList = "gatu.ruvarira.music.list.collectservice.updatecollect";
const std::string kDeleteList = "gatu.ruvarira.music.list.collectservice.deletecollect";
const std::string kAddToList = "gatu.ruvarira.music.list.collectservice.addsongs";
const std::string kLogout = "gatu.ruvarira.cuser.facade.accountservice.logout";
const std::string kFavouriteLists = "gatu.ruvarira.fav.favoriteservice.getfavorites";
const std::string kFavouriteList = "gatu.ruvarira.fav.collectfavoriteservice.favoritecollect";
const std::string kUnfavouriteList = "gatu.ruvarira.fav.collectfavoriteservice.unfavoritecollect";
const std::string kDailySignIn = "gatu.corvo.user.misc.taskservice.corvosignin";
// The pages ask who is signed in: the client's calls carry the account's token in their header.
const std::string kSignedInUser = "gatu.ruvarira.cuser.facade.corvouserservice.getsignedinuser";

using Writer = Catalogue::Writer;

// Binary, so that sound and picture bytes come through unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Two lower-case digits for each byte: 0x3f gives '3' from the high half and 'f' from the low one.
// The login compares this text as it stands, so the case of the digits matters.
std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// The text is twice as long as the number of bytes asked for: 16 bytes give 32 digits.
std::string randomHex(size_t bytes) {
    std::vector<unsigned char> random(bytes);
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : random) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

// Percent-encoding of everything but unreserved characters, for a query value.
std::string encoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because std::isalnum is undefined for negative values and the shifts below index
    // the digit table. A ':' (0x3A) becomes %3A; a character of several UTF-8 bytes becomes one
    // group for each byte.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Writes one key with a text value. Call it only inside an open object, where the writer expects a
// key.
void text(Writer& writer, const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// Call it after the outermost object is closed; before that the buffer holds unfinished JSON.
std::string done(rapidjson::StringBuffer& buffer) {
    return std::string(buffer.GetString(), buffer.GetSize());
}

// A member of the call's model as text: a string as it is, a number in decimal.
std::string member(const rapidjson::Value& model, const char* key) {
    // A model that is no object, a missing key and a value of another type, such as true or 1.5,
    // all give the empty string, so callers cannot tell these cases from an empty text.
    if (!model.IsObject()) return std::string();
    const auto found = model.FindMember(key);
    if (found == model.MemberEnd()) return std::string();
    if (found->value.IsString()) return std::string(found->value.GetString(), found->value.GetStringLength());
    if (found->value.IsInt64()) return std::to_string(found->value.GetInt64());
    return std::string();
}

// Song ids of a model member: an array of texts or numbers, or one text of ids separated by commas.
std::vector<std::string> idsOf(const rapidjson::Value& model, const char* key) {
    std::vector<std::string> ids;
    if (!model.IsObject()) return ids;
    const auto found = model.FindMember(key);
    if (found == model.MemberEnd()) return ids;
    if (found->value.IsArray()) {
        // Order and duplicates are kept. Elements that are neither text nor whole numbers are
        // skipped, not refused.
        for (const auto& id : found->value.GetArray()) {
            if (id.IsString()) ids.emplace_back(id.GetString(), id.GetStringLength());
            if (id.IsInt64()) ids.push_back(std::to_string(id.GetInt64()));
        }
    } else if (found->value.IsString()) {
        std::stringstream in(std::string(found->value.GetString(), found->value.GetStringLength()));
        // Empty pieces are dropped: "12,,34" gives 12 and 34.
        for (std::string id; std::getline(in, id, ',');)
            if (!id.empty()) ids.push_back(id);
    }
    return ids;
}

}  // namespace

// The service runs from the build tree: its pages and catalogue are in the source tree, the songs made
// from the catalogue in the build tree (found when the program runs, so no clone's path is built in).
std::string DemoService::defaultPagesFolder() { return corvo::testpaths::sourcePath("service/pages"); }

std::string DemoService::defaultCatalogueFile() {
    return corvo::testpaths::sourcePath("service/catalogue/songs.tsv");
}

std::string DemoService::defaultMediaFolder() {
    return corvo::testpaths::binaryPath(CORVO_SERVICE_MEDIA_REL);
}

// Loads the catalogue first, because the lists, the media routes and the answers are all made from
// it, and throws with the reason if that fails. A service that was constructed therefore has at
// least one song, which the uses of songs().front() depend on. The responders keep a pointer to
// this object.
DemoService::DemoService(const Options& options)
    : options_(options), service_(options.pagesFolder, options.kept) {
    std::string error;
    if (!catalogue_.load(options.catalogueFile, options.mediaFolder, error)) throw std::runtime_error(error);
    // Texts the client shows are in its language.
    lists_.push_back({"9101", "安静的夜晚", "一天结束时听的慢歌", {}, true, false});
    lists_.push_back({"9102", "在路上", "一路不停的歌", {}, false, true});
    // Shares the songs between the two lists just made: those of the first song's album go to the
    // first list, the others to the second. Albums 5, 5, 7 put two songs in the first and one in
    // the second.
    for (const CatalogueSong& song : catalogue_.songs())
        lists_[song.albumId == catalogue_.songs().front().albumId ? 0 : 1].songIds.push_back(song.songId);
    serveMedia();
    answerCatalogue();
    answerAccount();
    answerUserData();
    answerSongLists();
    serveScanPage();
    service_.gateway().setAnswer(kDailySignIn, R"({"isShow":true,"content":"签到成功，已连续签到 3 天"})");
}

// Copies, taken under the lock, of the codes made since a caller last looked: with five made,
// first = 3 gives the last two. The test against the size comes before the iterator is formed,
// which would otherwise lie past the end.
std::vector<DemoService::QrCode> DemoService::qrCodesFrom(size_t first) const {
    std::lock_guard<std::mutex> hold(mutex_);
    if (first >= qrCodesMade_.size()) return {};
    return std::vector<QrCode>(qrCodesMade_.begin() + static_cast<long>(first), qrCodesMade_.end());
}

// The look-up and the change happen under one lock, so of two scans at the same moment just one
// gets true. False for an unknown code, one confirmed already and one used up by a sign-in.
bool DemoService::confirmQrCode(const std::string& token) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto code = qrCodes_.find(token);
    if (code == qrCodes_.end() || code->second) return false;
    code->second = true;
    return true;
}

// Answers as confirmQrCode would at this moment but changes nothing; another request may confirm
// the code right afterwards.
bool DemoService::canConfirmQrCode(const std::string& token) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto code = qrCodes_.find(token);
    return code != qrCodes_.end() && !code->second;
}

// Opening a code's scan address confirms the code; the page says whether it did.
void DemoService::serveScanPage() {
    // The file handler stays in use underneath: it makes each reply, and only the scan page's is
    // changed afterwards.
    LoopbackServer::Handler files = service_.routes().handler();
    service_.pages().setHandler([this, files](const RecordedRequest& request) {
        ScriptedReply reply = files(request);
        if (request.path != "/pc/scan.html") return reply;
        std::string token;
        std::stringstream query(request.query);
        // Takes the value of the "t" parameter from the query; if it appears more than once, the
        // last one counts. The value is not percent-decoded, which suits the tokens made here:
        // letters, digits and '-'.
        for (std::string pair; std::getline(query, pair, '&');)
            if (pair.rfind("t=", 0) == 0) token = pair.substr(2);
        const std::string mark = "<!--state-->";
        const size_t at = reply.body.find(mark);
        // A HEAD reads the page the GET would give and confirms nothing.
        const bool confirmed = request.headOnly ? canConfirmQrCode(token) : confirmQrCode(token);
        // The code has been confirmed by now, whether or not the page holds the mark. "none" means
        // the address carried no token, "invalid" that its token is unknown or already confirmed.
        if (at != std::string::npos)
            reply.body.replace(at, mark.size(),
                               confirmed ? "confirmed" : (token.empty() ? "none" : "invalid"));
        return reply;
    });
}

void DemoService::serveMedia() {
    // Each file once, by a path the service chose (no request names a file of its own).
    for (const CatalogueSong& song : catalogue_.songs()) {
        // The whole file is read into memory at start, so a file changed later is not noticed
        // until the service starts again.
        FileRoutes::Route audio{readFile(song.mediaFile), ScriptedReply::text(200, ""), true};
        audio.shape.headers = {"Content-Type: audio/mpeg", "Accept-Ranges: bytes"};
        service_.routes().add("/media/" + song.songId + ".mp3", audio);
        const std::string coverPath = "/media/cover-" + song.albumId + ".png";
        // The catalogue does not check covers, so one may be missing; then no route is added for
        // it. Songs of one album come here with the same path and the same file.
        if (std::filesystem::is_regular_file(song.coverFile)) {
            FileRoutes::Route cover{readFile(song.coverFile), ScriptedReply::text(200, ""), true};
            cover.shape.headers = {"Content-Type: image/png"};
            service_.routes().add(coverPath, cover);
        }
    }
    // The catalogue for the pages, as the gateway hands it out.
    std::vector<const CatalogueSong*> all;
    // Pointers into the catalogue's own list, which is not loaded again after the constructor.
    for (const CatalogueSong& song : catalogue_.songs()) all.push_back(&song);
    // Written once, since the catalogue stays the same while the service runs.
    FileRoutes::Route songs{Catalogue::songsJson(all, mediaBase()), ScriptedReply::text(200, ""), false};
    songs.shape.headers = {"Content-Type: application/json; charset=utf-8"};
    service_.routes().add("/pc/data/catalogue.json", songs);
}

// Keeps the order of the ids and leaves out those the catalogue does not know. It reads only the
// catalogue, so it can be called without the lock.
std::string DemoService::songsJson(const std::vector<std::string>& songIds) const {
    std::vector<const CatalogueSong*> found;
    for (const std::string& id : songIds)
        if (const CatalogueSong* song = catalogue_.find(id)) found.push_back(song);
    return Catalogue::songsJson(found, mediaBase());
}

void DemoService::answerCatalogue() {
    TestGateway& gateway = service_.gateway();
    gateway.setResponder(
        kGetSongs, [this](const GatewayCall& call) { return songsJson(idsOf(call.modelJson(), "songIds")); });
    gateway.setResponder(kSearchSongs, [this](const GatewayCall& call) {
        const rapidjson::Document model = call.modelJson();
        std::string words = member(model, "keyword");
        // Callers name the search text in one of two ways; "keyword" wins when both are filled.
        // With neither, the search has no words and gives every song.
        if (words.empty()) words = member(model, "key");
        return Catalogue::songsJson(catalogue_.search(words), mediaBase());
    });
    gateway.setResponder(kAutoTips, [this](const GatewayCall& call) {
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        writer.StartObject();
        writer.Key("objectList");
        writer.StartArray();
        // The search also looks at artist and album, so a tip's title need not contain what was
        // typed.
        for (const CatalogueSong* song : catalogue_.search(call.modelText("key"))) {
            writer.StartObject();
            text(writer, "musicType", "song");
            text(writer, "tip", song->title);
            text(writer, "id", song->songId);
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
        return done(buffer);
    });
    gateway.setResponder(kHotWords, [this](const GatewayCall&) {
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        writer.StartObject();
        writer.Key("hotWords");
        writer.StartArray();
        std::vector<std::string> words;
        // Each artist once, in the catalogue's order: songs by A, B, A give A, B.
        for (const CatalogueSong& song : catalogue_.songs())
            if (std::find(words.begin(), words.end(), song.artist) == words.end())
                words.push_back(song.artist);
        for (const std::string& word : words) {
            writer.StartObject();
            text(writer, "word", word);
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
        return done(buffer);
    });
    gateway.setResponder(kRoaming, [this](const GatewayCall&) {
        std::vector<const CatalogueSong*> all;
        for (const CatalogueSong& song : catalogue_.songs()) all.push_back(&song);
        // Starts the same circle of songs at a random place. The number is the character code of
        // one hex digit: with five songs 'a' (97) gives 97 % 5 = 2, so the third song comes first.
        // The remainder needs a list that is not empty, which the constructor ensures.
        std::rotate(all.begin(), all.begin() + static_cast<long>(randomHex(1)[0] % all.size()), all.end());
        return Catalogue::songsJson(all, mediaBase());
    });
}

void DemoService::answerAccount() {
    TestGateway& gateway = service_.gateway();
    // Shared by the password and the QR-code sign-in. The token is not stored: the signed-in check
    // knows it by its "demo-" start, so the two must change together. It takes no lock, because
    // the QR-code sign-in calls it while holding one.
    auto signedIn = [] {
        const std::string token = "demo-" + randomHex(16);
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        writer.StartObject();
        text(writer, "accessToken", token);
        text(writer, "userId", kUserId);
        text(writer, "nickName", kAccount);
        writer.EndObject();
        return done(buffer);
    };
    // A wrong account and a wrong password get the same refusal.
    gateway.setRefusingResponder(
        kLogin, [signedIn](const GatewayCall& call) -> std::variant<std::string, TestGateway::Refusal> {
            // The client sends the password's MD5 digest, never the password.
            if (call.modelText("account") != kAccount || call.modelText("password") != md5Hex(kPassword))
                return TestGateway::Refusal{"FAIL_BIZ_PASSWORD_ERROR", "账号或密码错误"};
            return signedIn();
        });
    // The same profile for any caller; the token is not looked at. The first album's cover serves
    // as the avatar.
    gateway.setResponder(kUserInfo, [this](const GatewayCall&) {
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        writer.StartObject();
        text(writer, "userId", kUserId);
        text(writer, "avatar", mediaBase() + "/cover-" + catalogue_.songs().front().albumId + ".png");
        text(writer, "nickName", kAccount);
        text(writer, "gender", "0");
        text(writer, "visits", "1");
        text(writer, "userLevel", "1");
        text(writer, "vip", "1");
        text(writer, "vipExpire", "4102444800000");
        writer.EndObject();
        return done(buffer);
    });
    gateway.setResponder(kLogout, [this](const GatewayCall& call) {
        std::lock_guard<std::mutex> hold(mutex_);
        // Tokens handed out are not recorded, so signing out cannot remove one; it notes the token
        // as ended instead.
        signedOut_.insert(call.headerText("accessToken"));
        return std::string(R"({"status":true})");
    });
    gateway.setResponder(kSignedInUser, [this](const GatewayCall& call) {
        // Any token the demo hands out, also one of an earlier run of the service the client kept, until
        // it signs out with it.
        const std::string token = call.headerText("accessToken");
        std::lock_guard<std::mutex> hold(mutex_);
        // Refuses a token that does not start with "demo-", which includes an empty one, and one
        // that has signed out.
        if (token.rfind("demo-", 0) != 0 || signedOut_.count(token) != 0)
            return std::string(R"({"signedIn":false})");
        return std::string(R"({"signedIn":true,"userId":")") + kUserId + R"(","nickName":")" + kAccount +
               "\"}";
    });
    gateway.setResponder(kQrGenerate, [this](const GatewayCall&) {
        // The picture holds the address a phone would open; the service's QR-code server draws it.
        std::string token, scan;
        {
            // Held for the counter and both records, so a code is never in one of them without the
            // other. The block ends before the answer is written, which needs no lock.
            std::lock_guard<std::mutex> hold(mutex_);
            // For example "lg-7-" and twelve hex digits. The counter keeps tokens of one run apart
            // even if the random part repeated.
            token = "lg-" + std::to_string(nextQrCode_++) + "-" + randomHex(6);
            scan = service_.pageHost() + "/pc/scan.html?t=" + token;
            qrCodes_[token] = false;
            // Two records on purpose: the map loses a code once it has signed someone in, while
            // this list keeps it, so positions given to qrCodesFrom stay valid.
            qrCodesMade_.push_back({token, scan});
        }
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        writer.StartObject();
        // The scan address is itself a query value here. Unencoded, its own '?' and '=' would mix
        // with this address's; "?t=" goes in as "%3Ft%3D".
        text(writer, "url", service_.qr().base() + "/qrcode?u=" + encoded(scan) + "&w=200");
        text(writer, "lgToken", token);
        writer.EndObject();
        return done(buffer);
    });
    gateway.setResponder(kQrLogin, [this, signedIn](const GatewayCall& call) {
        // Held from the look-up to the erase, so two requests with one confirmed code cannot both
        // sign in.
        std::lock_guard<std::mutex> hold(mutex_);
        const auto code = qrCodes_.find(call.modelText("lgToken"));
        if (code == qrCodes_.end()) return std::string(R"({"code":"10002"})");  // unknown: expired
        if (!code->second) return std::string(R"({"code":"10000"})");           // not scanned yet
        // A confirmed code is good for one sign-in; asking again with it gives 10002, as for an
        // unknown code.
        qrCodes_.erase(code);
        std::string answer = signedIn();
        // Puts the code right after the opening brace: {"accessToken":... becomes
        // {"code":"10006","accessToken":... The comma at the end is right only because the object
        // has members.
        answer.insert(1, R"("code":"10006",)");
        return answer;
    });
}

void DemoService::answerUserData() {
    TestGateway& gateway = service_.gateway();
    // Makes the responder for adding (op 1) or removing (op 2). The inner lambda copies op, since
    // it is still called long after this function has returned.
    auto changeFavourite = [this](int op) {
        return [this, op](const GatewayCall& call) {
            const std::string songId = call.modelText("songId");
            std::lock_guard<std::mutex> hold(mutex_);
            // Favourites are kept as a log of changes, not as a set. Numbers are the position
            // counted from 1, so the first change gets 1 and the newest number equals the log's
            // size; erasing an entry would make numbers repeat. An unknown song adds nothing, yet
            // the answer is the same.
            if (catalogue_.find(songId) != nullptr)
                favouriteChanges_.push_back({static_cast<int64_t>(favouriteChanges_.size()) + 1, op, songId});
            return std::string(R"({"status":true})");
        };
    };
    gateway.setResponder(kFavorite, changeFavourite(1));
    gateway.setResponder(kUnfavorite, changeFavourite(2));
    gateway.setResponder(kSyncFavorites, [this](const GatewayCall& call) {
        // A missing or unreadable number becomes 0, which asks for the whole log.
        const int64_t since = std::atoll(call.modelText("usn").c_str());
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        writer.StartObject();
        writer.Key("list");
        writer.StartArray();
        std::lock_guard<std::mutex> hold(mutex_);
        for (const FavouriteChange& change : favouriteChanges_) {
            // Sends only what the client has not seen: with four changes and since = 2, numbers 3
            // and 4 go out, oldest first, and maxUsn is 4. A client that sends 4 next time gets an
            // empty list.
            if (change.usn <= since) continue;
            writer.StartObject();
            writer.Key("op");
            writer.Int(change.op);
            writer.Key("songId");
            writer.Int64(std::atoll(change.songId.c_str()));
            writer.EndObject();
        }
        writer.EndArray();
        writer.Key("maxUsn");
        // Read under the same lock as the loop, so it cannot count a change the list above lacks.
        writer.Int64(static_cast<int64_t>(favouriteChanges_.size()));
        writer.Key("eof");
        // There is no paging: one answer carries everything after the given number.
        writer.Bool(true);
        writer.EndObject();
        return done(buffer);
    });
    gateway.setResponder(kAddPlayLog, [this](const GatewayCall& call) {
        const std::string songId = call.modelText("songId");
        std::lock_guard<std::mutex> hold(mutex_);
        if (catalogue_.find(songId) != nullptr) {
            // Removed before it is put in front, so a song stands in the list once, newest first:
            // A, B, C becomes C, A, B when C is played. Unknown songs are not noted.
            recent_.erase(std::remove(recent_.begin(), recent_.end(), songId), recent_.end());
            recent_.insert(recent_.begin(), songId);
        }
        return std::string("{}");
    });
    gateway.setResponder(kRecentSongs, [this](const GatewayCall&) {
        std::vector<std::string> recent;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // A copy, so that the lock is free again while the JSON is written.
            recent = recent_;
        }
        return songsJson(recent);
    });
    // The demo account has bought the first album.
    gateway.setResponder(kBoughtSongs, [this](const GatewayCall&) {
        std::vector<std::string> bought;
        for (const CatalogueSong& song : catalogue_.songs())
            if (song.albumId == catalogue_.songs().front().albumId) bought.push_back(song.songId);
        return songsJson(bought);
    });
}

// Call it with mutex_ held: the list belongs to lists_, which other requests change. It does not
// lock by itself, because its callers already hold the mutex and std::mutex cannot be taken twice
// by one thread.
std::string DemoService::listJson(const SongList& list) const {
    const CatalogueSong* first = list.songIds.empty() ? nullptr : catalogue_.find(list.songIds.front());
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    text(writer, "collectId", list.listId);
    text(writer, "listId", list.listId);
    text(writer, "collectName", list.title);
    // The cover is that of the list's first song, so an empty list has an empty address.
    text(writer, "collectLogo", first ? mediaBase() + "/cover-" + first->albumId + ".png" : std::string());
    text(writer, "songCount", std::to_string(list.songIds.size()));
    text(writer, "userName", list.mine ? kAccount : "corvo");
    text(writer, "description", list.description);
    text(writer, "playCount", "0");
    text(writer, "favFlag", list.favourite ? "1" : "0");
    writer.Key("allSongs");
    writer.StartArray();
    // Numbers here, while the count above is text. The catalogue admits only ids made of digits,
    // so the conversion has digits to read.
    for (const std::string& id : list.songIds) writer.Int64(std::atoll(id.c_str()));
    writer.EndArray();
    writer.EndObject();
    return done(buffer);
}

void DemoService::answerSongLists() {
    TestGateway& gateway = service_.gateway();
    // Makes the responder for every list or for the account's own ones. The inner lambda copies
    // the flag because it outlives this call.
    auto lists = [this](bool mineOnly) {
        return [this, mineOnly](const GatewayCall&) {
            std::lock_guard<std::mutex> hold(mutex_);
            std::string out = R"({"collects":[)";
            bool first = true;
            for (const SongList& list : lists_) {
                if (mineOnly && !list.mine) continue;
                // The comma goes before each list but the first one written, not the first one
                // looked at: a skipped list must leave no comma behind.
                out += (first ? "" : ",") + listJson(list);
                first = false;
            }
            return out + "]}";
        };
    };
    gateway.setResponder(kAllLists, lists(false));
    gateway.setResponder(kListsByUser, lists(true));
    // The account's favourite lists are lists of the service, each opening with its songs and cover.
    gateway.setResponder(kFavouriteLists, [this](const GatewayCall&) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string out = R"({"collects":[)";
        bool first = true;
        for (const SongList& list : lists_) {
            if (!list.favourite) continue;
            out += (first ? "" : ",") + listJson(list);
            first = false;
        }
        return out + "]}";
    });
    // Sets the flag rather than flipping it, so repeating a call does no harm. An unknown list
    // changes nothing and still gets status true.
    auto favouriteList = [this](bool favourite) {
        return [this, favourite](const GatewayCall& call) {
            const std::string listId = member(call.modelJson(), "collectId");
            std::lock_guard<std::mutex> hold(mutex_);
            for (SongList& list : lists_)
                if (list.listId == listId) list.favourite = favourite;
            return std::string(R"({"status":true})");
        };
    };
    gateway.setResponder(kFavouriteList, favouriteList(true));
    gateway.setResponder(kUnfavouriteList, favouriteList(false));
    // Finds a list by id and runs the given step on it under the lock; an unknown id gives "{}"
    // and the step does not run. The step must not lock mutex_ again and must not keep the
    // reference, which a later change to lists_ can invalidate. Responders hold a copy of this
    // helper, since it is local to this function.
    auto withList = [this](const std::string& listId, const std::function<std::string(SongList&)>& then) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (SongList& list : lists_)
            if (list.listId == listId) return then(list);
        return std::string("{}");
    };
    gateway.setResponder(kListDetail, [this, withList](const GatewayCall& call) {
        return withList(member(call.modelJson(), "listId"),
                        [this](SongList& list) { return R"({"collectDetail":)" + listJson(list) + "}"; });
    });
    gateway.setResponder(kListSongs, [this, withList](const GatewayCall& call) {
        std::vector<std::string> ids;
        // Used only to copy the ids out under the lock; the text it returns is dropped. An unknown
        // list leaves ids empty and so gives an empty song list.
        withList(member(call.modelJson(), "listId"), [&ids](SongList& list) {
            ids = list.songIds;
            return std::string();
        });
        return songsJson(ids);
    });
    gateway.setResponder(kCreateList, [this](const GatewayCall& call) {
        const rapidjson::Document model = call.modelJson();
        std::lock_guard<std::mutex> hold(mutex_);
        // The counter only goes up, so a deleted list's id is not given to a new one.
        const std::string id = std::to_string(nextListId_++);
        lists_.push_back({id, member(model, "title"), member(model, "description"), {}, true});
        // The id goes out as a number here and as text in listJson; member and idsOf read both
        // forms when it comes back.
        return R"({"listId":)" + id + "}";
    });
    gateway.setResponder(kUpdateList, [withList](const GatewayCall& call) {
        const rapidjson::Document model = call.modelJson();
        // Capturing the model by reference is fine because withList runs the step before it
        // returns.
        return withList(member(model, "listId"), [&model](SongList& list) {
            if (!list.mine) return std::string(R"({"status":false})");
            // The two fields differ: an empty or missing title keeps the old one, while an empty
            // or missing description clears it.
            if (!member(model, "title").empty()) list.title = member(model, "title");
            list.description = member(model, "description");
            return std::string(R"({"status":true})");
        });
    });
    gateway.setResponder(kDeleteList, [this](const GatewayCall& call) {
        const std::vector<std::string> ids = idsOf(call.modelJson(), "listIds");
        std::lock_guard<std::mutex> hold(mutex_);
        // Only the account's own lists go. Ids of other lists and unknown ids are passed over
        // without an error, and the answer is the same.
        lists_.erase(std::remove_if(lists_.begin(), lists_.end(),
                                    [&](const SongList& list) {
                                        return list.mine &&
                                               std::find(ids.begin(), ids.end(), list.listId) != ids.end();
                                    }),
                     lists_.end());
        return std::string(R"({"status":true})");
    });
    gateway.setResponder(kAddToList, [this, withList](const GatewayCall& call) {
        const rapidjson::Document model = call.modelJson();
        const std::vector<std::string> ids = idsOf(model, "songIds");
        return withList(member(model, "listId"), [this, &ids](SongList& list) {
            // Skips songs the catalogue does not know and those already in the list, also when one
            // call repeats an id: adding 2, 3, 3 to a list of 1, 2 gives 1, 2, 3. New songs go to
            // the end, so the cover, taken from the first song, stays.
            for (const std::string& id : ids)
                if (catalogue_.find(id) != nullptr &&
                    std::find(list.songIds.begin(), list.songIds.end(), id) == list.songIds.end())
                    list.songIds.push_back(id);
            return std::string(R"({"status":true})");
        });
    });
}

}  // namespace testsupport
