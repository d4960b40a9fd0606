// The client's fixed vocabulary: settings keys, hot-key action names, gateway API names, song-quality
// codes, folder paths, endpoints and the small texts and tables of menus and settings pages.
// Inline variables give every constant exactly one definition in the program.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

// Settings keys: the value of each is its own name.
inline const std::string KEY_DOWNLOAD_QUALITY = "KEY_DOWNLOAD_QUALITY";
inline const std::string KEY_PLAY_QUALITY = "KEY_PLAY_QUALITY";
inline const std::string KEY_LATEST_PLAY_LIST = "KEY_LATEST_PLAY_LIST";
inline const std::string KEY_LATEST_PLAY_INDEX = "KEY_LATEST_PLAY_INDEX";
inline const std::string USER_AUTH_TOKEN = "USER_AUTH_TOKEN";
inline const std::string USER_NDID = "USER_NDID";
inline const std::string USER_NDID_TOKEN = "USER_NDID_TOKEN";
inline const std::string USER_SEARCH_HISTORY = "USER_SEARCH_HISTORY";
inline const std::string USER_WND = "USER_WND";
inline const std::string USER_ID = "USER_ID";
inline const std::string NICKNAME = "NICKNAME";
inline const std::string ACCOUNT = "ACCOUNT";
inline const std::string PHONENUM = "PHONENUM";
inline const std::string USER_AVATAR_URL = "USER_AVATAR_URL";
inline const std::string USER_NICK_NAME = "USER_NICK_NAME";
inline const std::string USER_LYRIC_STATUS = "USER_LYRIC_STATUS";
inline const std::string USER_LYRIC_LOCK_STATUS = "USER_LYRIC_LOCK_STATUS";
inline const std::string USER_MINIMODE = "USER_MINIMODE";
inline const std::string USER_DESKTOP = "USER_DESKTOP";
inline const std::string USER_CLIENT_POSITION = "USER_CLIENT_POSITION";
inline const std::string USER_VOLUME_VALUE = "USER_VOLUME_VALUE";
inline const std::string USER_NOVOLUME = "USER_NOVOLUME";
inline const std::string FIRST_LAUNCH = "FIRST_LAUNCH";
inline const std::string LOCAL_TIME = "LOCAL_TIME";
inline const std::string PLAY_MODE = "PLAY_MODE";
inline const std::string CURRENT_PLAY_INDEX = "CURRENT_PLAY_INDEX";
inline const std::string KEY_DESKTOP_LYRIC_MODE = "KEY_DESKTOP_LYRIC_MODE";
inline const std::string KEY_DESKTOP_LYRIC_FONT = "KEY_DESKTOP_LYRIC_FONT";
inline const std::string KEY_LIST_LYRIC_FONT = "KEY_LIST_LYRIC_FONT";
inline const std::string KEY_LYRIC_FONT_COLOR = "KEY_LYRIC_FONT_COLOR";
inline const std::string KEY_VOICE_EFFECT_STATUS = "KEY_VOICE_EFFECT_STATUS";
inline const std::string KEY_VOICE_EFFECT_SET = "KEY_VOICE_EFFECT_SET";

// Hot-key action names: each action once as a window-local key and once, prefixed "global_", system-wide.
// They key the settings cache's hot-key maps; the ini sections that store the keys are named apart.
namespace HotKeyName {
inline const std::string play_pause = "play_pause";
inline const std::string global_play_pause = "global_play_pause";
inline const std::string play_pre = "play_pre";
inline const std::string global_play_pre = "global_play_pre";
inline const std::string play_next = "play_next";
inline const std::string global_play_next = "global_play_next";
inline const std::string play_up = "play_up";
inline const std::string global_play_up = "global_play_up";
inline const std::string play_down = "play_down";
inline const std::string global_play_down = "global_play_down";
inline const std::string favorite = "favorite";
inline const std::string global_favorite = "global_favorite";
inline const std::string open_close_music = "open_close_music";
inline const std::string global_open_close_music = "global_open_close_music";
inline const std::string min_complete = "min_complete";
inline const std::string global_min_complete = "global_min_complete";
}  // namespace HotKeyName

// Gateway API names, compared exactly (case included).
namespace GatuApi {
inline const std::string getCollectByUser = "gatu.ruvarira.music.list.collectservice.getcollectbyuser";
inline const std::string addSongs = "gatu.ruvarira.music.list.collectservice.addsongs";
inline const std::string addPlayLog = "gatu.ruvarira.playlog.facade.playlogservice.addplaylog";
inline const std::string batchAddPlayLog = "gatu.ruvarira.playlog.facade.playlogservice.batchaddplaylog";
inline const std::string searchAutoTips = "gatu.ruvarira.search.searchservice.searchautotips";
inline const std::string getHotSearchWords = "gatu.ruvarira.search.searchservice.gethotsearchwords";
inline const std::string login = "gatu.ruvarira.cuser.facade.corvouserservice.login";
inline const std::string loginMobileSmsCode =
    "gatu.ruvarira.cuser.facade.corvouserservice.loginmobilesmscode";
inline const std::string registerUser = "gatu.ruvarira.cuser.facade.corvouserservice.register";
inline const std::string sendSmsCode = "gatu.ruvarira.cuser.facade.corvouserservice.sendsmscode";
inline const std::string validateLoginMobile =
    "gatu.ruvarira.cuser.facade.corvouserservice.validateloginmobile";
inline const std::string getUserInfoByUserId =
    "gatu.ruvarira.cuser.facade.corvouserservice.getuserinfobyuserid";
inline const std::string generateQrCode = "gatu.ruvarira.cuser.qrcodeservice.generateqrcode";
inline const std::string qrCodeLogin = "gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
inline const std::string verifySmsCode = "gatu.ruvarira.cuser.facade.corvouserservice.verifysmscode";
inline const std::string sendFeedback = "gatu.ruvarira.corvo.feedback.sendfeedback";
inline const std::string getCountryCode = "gatu.ruvarira.cuser.facade.corvouserservice.getcountrycode";
inline const std::string corvoSignIn = "gatu.corvo.user.misc.taskservice.corvosignin";
inline const std::string jsUploadAuthInfo = "gatu.ruvarira.recommend.uploadservice.jsuploadauthInfo";
inline const std::string logout = "gatu.ruvarira.cuser.facade.accountservice.logout";
inline const std::string favoriteSong = "gatu.ruvarira.fav.songfavoriteservice.favoritesong";
inline const std::string unfavoriteSong = "gatu.ruvarira.fav.songfavoriteservice.unfavoritesong";
inline const std::string getFavoriteSongs = "gatu.ruvarira.fav.songfavoriteservice.getfavoritesongs";
inline const std::string getFavorites = "gatu.ruvarira.fav.favoriteservice.getfavorites";
inline const std::string unfavoriteCollect = "gatu.ruvarira.fav.collectfavoriteservice.unfavoritecollect";
inline const std::string deleteCollect = "gatu.ruvarira.music.list.collectservice.deletecollect";
inline const std::string getCollectDetail = "gatu.ruvarira.music.list.collectservice.getcollectdetail";
}  // namespace GatuApi

// Song-quality codes from the best to the lowest; a request for a code accepts it or any later one.
inline const std::array<std::string, 5> SONG_QUALITY_CODES = {"s", "h", "l", "f", "e"};
// True when a song asked for in quality `requested` may be served in quality `offered`.
bool qualityAccepts(const std::string& requested, const std::string& offered);

// Cache and music folders under the base folders as they are at the call (a test points them at a
// folder of its own); a returned reference stays valid for the rest of the run.
const std::wstring& imageCacheFolder();
const std::wstring& audioCacheFolder();
const std::string& audioCacheFolderUtf8();
const std::wstring& tempAudioFolder();
const std::wstring& audioCoverFolder();
const std::wstring& importedSongsFolder();  // ends with the separator

// Endpoints. The hosts are deployment settings of ours.
inline const std::string DEFAULT_COVER_URL =
    "http://img.corvo-music.invalid/images/album/default/130/cover_default.png";
inline const std::string STATISTICS_URL = "http://stat.corvo-music.invalid/pc";

// User-interface texts and tables.
inline const std::wstring SEARCH_HIGHLIGHT_COLOR = L"0xFF410F";
inline const std::vector<std::wstring> LYRIC_LINE_MODES = {L"单行", L"双行"};
inline const std::vector<std::wstring> LYRIC_COLOR_SCHEMES = {L"鸣鹊橙", L"鸣鹊红", L"清新绿", L"桔梗紫",
                                                              L"琉璃蓝", L"深空灰", L"自定义"};
inline const std::vector<std::wstring> LYRIC_FONT_NAMES = {L"微软雅黑", L"宋体",     L"圆体",
                                                           L"华文隶书", L"华文行楷", L"黑体"};
inline const std::wstring DEFAULT_LYRIC_FONT = L"微软雅黑";
inline const std::vector<std::wstring> COLLECT_MENU_TEXTS = {L"播放", L"编辑歌单", L"删除", L"取消收藏"};

// Play-bar buttons whose pop-up is open; all closed at start. Owned by the play bar and the pop-ups.
std::map<std::string, bool>& playBarButtonFlags();

struct PopMenuItem {
    std::wstring key;
    std::wstring caption;
    int flag = 0;
};
// The play-mode menu (four entries) and the sound-effect menu (empty until the player fills it).
std::vector<PopMenuItem>& playModeMenuItems();
std::vector<PopMenuItem>& soundEffectMenuItems();

inline const std::wstring CRASH_REPORT_APP_NAME = L"CorvoPC";
inline const std::wstring MACHINE_ID_PLACEHOLDER = L"corvo-machine-id-unknown";
// A null GUID: the event context of system-volume changes.
inline constexpr std::array<unsigned char, 16> NULL_EVENT_CONTEXT = {};
