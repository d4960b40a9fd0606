// The "player" and "playlist" modules: playing, adding, modes, steps, status, and the song operations'
// handlers.
#include "modules/CVMusicPlayJsHandler.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <utility>

#include "CVMusic.h"
#include "CVThreadPool.h"
#include "DecimalNumber.h"
#include "FileLogger.h"
#include "LoginManager.h"
#include "PlaybackCommands.h"
#include "PurchasePrompts.h"
#include "TextUtils.h"
#include "ToastPresenter.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"

namespace {

// Turns page calls into playback commands, and plays and adds of service songs into handler
// objects that outlive the call. dispatch answers the two read methods first, then mode, pause and
// step commands, and only after those looks at play and add. For songIds, send starts the
// operation with its handler, and onResult, onError or onAbandoned ends it through release. An
// error that needs a sign-in takes a detour: askLogin shows the window, and the login notification
// picks repeat or release. Since release deletes the handler, nothing may touch one after a call
// that can end its operation.
const CVMusicPlaylistManagerBase::Options kRequireRemote{{L"requireRemote", L"1"}};

CVMusicPlaylistManager* playlists() { return CVMusicPlaylistManager::shared(); }

// Null means the argument is absent, which differs from present but empty. The pointer looks into
// the caller's map and is valid only as long as that map is.
const std::string* argument(const JsArguments& arguments, const char* name) {
    const auto found = arguments.find(name);
    return found == arguments.end() ? nullptr : &found->second;
}

void logWide(const std::string& text) { logW(utf8ToWString(text).c_str()); }

// "Random" and "RepeatAll" exactly; anything else leaves the mode.
void applyMode(const JsArguments& arguments, const char* caller) {
    const std::string* name = argument(arguments, "mode");
    // An absent argument and an unknown name both end as nullopt, so past the next check name is
    // non-null and can be logged.
    const std::optional<PlayMode> mode = name ? fromPageMode(*name) : std::nullopt;
    if (!mode) return;
    logWide(std::string("CVMusicPlayJsHandler::") + caller + ":mode:" + *name);
    playbackCommands().setMode(*mode);
}

// currentMusicText pastes the id in without quotes, so this check keeps its literal well formed.
// "0012" passes; an empty id, "-5" and 21 digits do not.
bool isServiceId(const std::string& id) {
    return !id.empty() && id.size() <= 20 &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The explicit length writes the whole string even with a zero byte inside, where the pointer-only
// overload would stop.
void writeText(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key,
               const std::string& value) {
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

// The number is read in 64 bits and range-checked before it is narrowed: "2147483648" gives -1
// instead of wrapping. "-5" comes back as -5, so callers must expect any negative value, not just
// -1.
int CVMusicPlayJsHandler::readIndex(const std::string& text) {
    bool found = false;
    const int64_t value = readDecimalNumber(text, &found);
    if (!found || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return -1;
    return static_cast<int>(value);
}

std::string CVMusicPlayJsHandler::currentMusicText() {
    std::string text = "{";
    CVMusicPlaylistManager* manager = playlists();
    const CVMusic* current = manager ? manager->getCurrentMusic() : nullptr;
    // The comma belongs to the song part because state follows in every case: id 123 while playing
    // gives {songId:123,state:1}, no usable song gives {state:1}.
    if (current && current->isValid() && isServiceId(current->songId))
        text += "songId:" + current->songId + ",";
    text += AudioPlayer::GetInstance()->isPlaying() ? "state:1" : "state:0";
    return text + "}";
}

std::string CVMusicPlayJsHandler::statusJson() {
    AudioPlayer* player = AudioPlayer::GetInstance();
    CVMusicPlaylistManager* manager = playlists();
    const CVMusic* current = manager ? manager->getCurrentMusic() : nullptr;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("currentSong");
    writer.StartObject();
    // Without a current song, "currentSong" is still written, as an empty object.
    if (current) {
        writer.Key("duration");
        writer.Int64(current->length);
        writer.Key("audioId");
        writer.Int(current->autoId);
        writer.Key("songId");
        writer.Int64(readDecimalNumber(current->songId));
        writeText(writer, "songName", current->songName);
        writeText(writer, "artistName", current->artistName);
        writeText(writer, "albumLogo", current->albumLogo);
    }
    writer.EndObject();
    writeText(writer, "status", player->isPlaying() ? "play" : "pause");
    const int duration = player->getDuration();
    // A fraction of the duration: position 30 of 120 gives 0.25. Zero is caught first because 0/0
    // is NaN, which the rapidjson writer refuses by default, leaving the key without a value.
    const float progress =
        duration == 0 ? 0.0f
                      : static_cast<float>(player->getCurrentPosition()) / static_cast<float>(duration);
    writer.Key("progress");
    writer.Double(progress);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void CVMusicPlayJsHandler::dispatch(const std::string& method, JsArguments arguments) {
    CVMusicPlaylistManager* manager = playlists();
    if (method == "getCurrentMusic") {
        replySuccess(currentMusicText());
        return;
    }
    if (method == "status") {
        const std::string json = statusJson();
        logA(json.c_str());
        replySuccess(json);
        return;
    }
    if (method == "setMode") {
        applyMode(arguments, "setMode");
    } else if (method == "stop" || method == "pause") {
        playbackCommands().pause();
    } else if (method == "previous") {
        playbackCommands().previous();
    } else if (method == "next") {
        playbackCommands().next();
    } else if (!manager) {
        // The place in the chain matters: the commands above work without a playlist manager,
        // while play and add are dropped here and add can use the pointer unchecked.
        return;
    } else if (method == "play") {
        // Set before any song is started, and also when no list is given, so a play with only
        // "mode" just changes the mode.
        applyMode(arguments, "play");
        const std::string* index = argument(arguments, "index");
        const int start = index ? readIndex(*index) : -1;
        // songIds wins when both lists are given. The handler may already have deleted itself when
        // send returns, so no pointer to it is kept.
        if (const std::string* songIds = argument(arguments, "songIds")) {
            logWide("CVMusicPlayJsHandler::songIds:index:" + std::to_string(start));
            (new PlayHandler(splitString(*songIds, ','), start))->send();
        } else if (const std::string* audioIds = argument(arguments, "audioIds")) {
            logWide("CVMusicPlayJsHandler::audioIds" + std::to_string(start));
            playbackCommands().playLocalSongs(splitString(*audioIds, ','), start);
        }
    } else if (method == "add") {
        if (manager->getCurrentListName() == CVMusicPlaylistManager::kRoamList) {
            toastPresenter().postToast(L"电台模式不支持列表编辑");
            return;
        }
        // Read before the add is sent, because afterwards the list would no longer tell whether it
        // had been empty.
        const bool playAfterAdd = manager->getMusicList().empty();
        const std::string* next = argument(arguments, "position");
        // Only the exact word "next" gives -3; a missing or different position gives -1.
        const int position = next && *next == "next" ? -3 : -1;
        if (const std::string* songIds = argument(arguments, "songIds")) {
            logWide("CVMusicPlayJsHandler::songIds:next:position" + std::to_string(position));
            std::vector<std::string> ids = splitString(*songIds, ',');
            if (!ids.empty()) (new AddHandler(std::move(ids), position, playAfterAdd))->send();
        } else if (const std::string* audioIds = argument(arguments, "audioIds")) {
            logWide("CVMusicPlayJsHandler::audioIds:next:position" + std::to_string(position));
            // The handler gets no ids here, so songForPurchase has nothing to offer for imported
            // audio.
            manager->setLocalAudioIds(splitString(*audioIds, ','), position, false,
                                      new AddHandler({}, position, playAfterAdd));
        }
    }
}

// ---- Operation handlers ----

namespace {
// Atomic because liveCount may be read on any thread while handlers come and go on the main one.
std::atomic<int> liveHandlers{0};
}  // namespace

SongOperationHandler::SongOperationHandler() { ++liveHandlers; }

SongOperationHandler::~SongOperationHandler() { --liveHandlers; }

int SongOperationHandler::liveCount() { return liveHandlers.load(); }

void SongOperationHandler::onError(intptr_t, int, int type) {
    const bool signedIn = LoginManager::getInstance()->isLogin();
    if (type == CVMusicOperationHandler::kNoRightRole1) {
        toastPresenter().postToast(L"鸣小鹊正在努力争取这首歌的版权");
    } else if ((type == kNoRightRole3 || type == kNoRightRole4) && !signedIn) {
        // Kept alive through the login window; its answer decides. The window is asked for on the main
        // thread, after the play list has finished its answer.
        runOnThread(mainThreadId(), [this] { askLogin(); });
        // Returning skips the release below, which the posted call relies on: it holds a plain
        // pointer to this handler. Every other branch, unknown error types included, falls through
        // to release.
        return;
    } else if (type == kNoRightRole3) {
        purchasePrompts().showPurchaseVip(0);
    } else if (type == kNoRightRole4) {
        const std::string songId = songForPurchase();
        if (!songId.empty()) purchasePrompts().showPurchaseSong(songId);
    }
    release();
}

void SongOperationHandler::onAbandoned(intptr_t, int) { release(); }

void SongOperationHandler::askLogin() {
    LoginManager* login = LoginManager::getInstance();
    if (login->isLogin()) {
        repeat();
        return;
    }
    // The login window for a callback answers while it closes, inside this call; it answers nothing
    // when another caller's window is up. Without an answer by the return none will come.
    bool answered = false;
    // Set before the window is shown, since the answer can arrive inside that call. The flag is a
    // local because the member may be gone with the handler by the time it is read.
    loginAnswered_ = &answered;
    login->showLoginForCallback(notificationTool.subscribe("login", this));
    if (answered) return;  // the answer decided, and may have freed this handler
    loginAnswered_ = nullptr;
    release();
}

void SongOperationHandler::onSubscribedNotification(const std::string&, intptr_t argument) {
    // Done before repeat or release, either of which may delete this handler. The exchange also
    // clears the member, so a later notification can't write to the flag after askLogin has
    // returned.
    if (loginAnswered_) *std::exchange(loginAnswered_, nullptr) = true;
    const auto* result = reinterpret_cast<const std::map<std::string, bool>*>(argument);
    const auto success = result ? result->find("success") : std::map<std::string, bool>::const_iterator();
    // A null map, a missing "success" and false all count as a failed login. The null test comes
    // first, so the default-made iterator is never compared.
    if (result && success != result->end() && success->second) {
        repeat();
        return;
    }
    release();
}

PlayHandler::PlayHandler(std::vector<std::string> ids, int startIndex)
    : songIds(std::move(ids)), index(startIndex) {}

// A false return is taken to mean that no callback will follow, so the handler frees itself here.
// The options are passed by address and have static lifetime, so they outlast the call.
void PlayHandler::send() {
    if (!playbackCommands().playSongs(songIds, index, CVMusicPlaylistManager::kMainList, this,
                                      &kRequireRemote))
        release();
}

void PlayHandler::onResult(intptr_t, int, std::map<std::string, int>*) { release(); }

// With five songs, index 2 offers the third, while -1 or 7 falls back to the first. Emptiness is
// tested first because front needs an element.
std::string PlayHandler::songForPurchase() const {
    if (songIds.empty()) return std::string();
    return index >= 0 && static_cast<size_t>(index) < songIds.size() ? songIds[static_cast<size_t>(index)]
                                                                     : songIds.front();
}

AddHandler::AddHandler(std::vector<std::string> ids, int insertAt, bool playWhenAdded)
    : songIds(std::move(ids)), position(insertAt), playAfterAdd(playWhenAdded) {}

// The manager is fetched again because a repeat runs well after dispatch, behind the login window.
// Without one no operation starts, so nothing else would free the handler.
void AddHandler::send() {
    CVMusicPlaylistManager* manager = playlists();
    if (!manager) return release();
    manager->setSongIds(songIds, position, false, this);
}

// Only operation 1 shows the toast and may start playback; any other result just frees the
// handler. A missing "count" drops the toast but not the playback.
void AddHandler::onResult(intptr_t, int operation, std::map<std::string, int>* info) {
    if (operation == 1) {
        const auto count = info ? info->find("count") : std::map<std::string, int>::iterator();
        if (info && count != info->end())
            toastPresenter().postToast(L"已经添加" + std::to_wstring(count->second) + L"首歌曲");
        PlaybackCommands& commands = playbackCommands();
        if (playAfterAdd && commands.hasSongs()) commands.play();
    }
    release();
}

std::string AddHandler::songForPurchase() const { return songIds.empty() ? std::string() : songIds.front(); }
