// The sections and keys the client writes into corvo.ini, corvo_info.ini and corvo_setting.ini.
#include "IniLayout.h"

namespace {

const std::vector<std::string_view> kHotKeyKeys = {"bAlt", "bCtrl", "bShift", "iParam"};

const std::vector<IniSectionLayout>& appLayout() {
    // The image-cache index: one key per picture address.
    static const auto* layout = new std::vector<IniSectionLayout>{{"corvo", {}, true}};
    return *layout;
}

const std::vector<IniSectionLayout>& infoLayout() {
    static const auto* layout = new std::vector<IniSectionLayout>{
        // The account, window state and keys made from the user id (favourite sync).
        {"corvo",
         {"USER_AUTH_TOKEN",
          "USER_ID",
          "USER_NDID",
          "USER_NDID_TOKEN",
          "ACCOUNT",
          "PHONENUM",
          "USER_SEARCH_HISTORY",
          "USER_AVATAR_URL",
          "USER_NICK_NAME",
          "PLAY_MODE",
          "FIRST_LAUNCH",
          "CURRENT_PLAY_INDEX",
          "USER_WND",
          "USER_MINIMODE",
          "USER_DESKTOP",
          "USER_CLIENT_POSITION",
          "USER_LYRIC_STATUS",
          "USER_LYRIC_LOCK_STATUS",
          "debugLogState",
          "TkLogStart"},
         true},
        {"Setting", {"USER_VOLUME_VALUE", "USER_NOVOLUME"}},
        {"test_id_section", {"id"}},
    };
    return *layout;
}

const std::vector<IniSectionLayout>& settingLayout() {
    static const auto* layout = new std::vector<IniSectionLayout>{
        {"desktop_lyrics_section",
         {"align", "back_color", "index", "default_back_color", "default_fore_color", "font", "color",
          "size"}},
        {"download_filename_type", {"type"}},
        {"download_filepath", {"path"}},
        {"quality_section", {"voice_quality"}},
        {"quit_section", {"quit_model"}},
        {"shortcut_status_section", {"shortcut_status"}},
        {"startup_section", {"aready_start_up", "startup_model"}},
        {"play_effect_value_section", {"value"}},
        {"paly_pause_section", kHotKeyKeys},
        {"pre_music_section", kHotKeyKeys},
        {"next_music_section", kHotKeyKeys},
        {"up_voice_section", kHotKeyKeys},
        {"down_voice_section", kHotKeyKeys},
        {"favorite_section", kHotKeyKeys},
        {"lyrics_section", kHotKeyKeys},
        {"play_model_section", kHotKeyKeys},
        {"global_play_pause_section", kHotKeyKeys},
        {"global_play_pre_music_section", kHotKeyKeys},
        {"global_play_next_music_section", kHotKeyKeys},
        {"global_up_voice_section", kHotKeyKeys},
        {"global_down_voice_section", kHotKeyKeys},
        {"global_favorite_section", kHotKeyKeys},
        {"global_lyrics_section", kHotKeyKeys},
        {"global_play_model_section", kHotKeyKeys},
        {"Setting", {"LOCAL_TIME"}},
        {"show_new_users", {"areadyshow", "areadyshow_scan_code"}},
        {"environment", {"gatu", "gatuhttp", "webhost"}},
        {"network", {"maxReplyBytes", "maxPictureBytes"}},
    };
    return *layout;
}

}  // namespace

const std::vector<IniSectionLayout>* iniLayoutFor(std::string_view fileName) {
    if (fileName == "corvo.ini") return &appLayout();
    if (fileName == "corvo_info.ini") return &infoLayout();
    if (fileName == "corvo_setting.ini") return &settingLayout();
    return nullptr;
}

size_t iniLargestSize(std::string_view fileName) {
    // The picture index gains a line of a few hundred bytes for every picture kept: this is hundreds of
    // thousands of them. The other two hold settings, the account and favourite-sync state: kilobytes.
    if (fileName == "corvo.ini") return size_t{64} << 20;
    if (fileName == "corvo_info.ini" || fileName == "corvo_setting.ini") return size_t{4} << 20;
    return 0;
}
