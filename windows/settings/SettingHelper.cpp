// The settings page's logic: binding controls, filling them, storing each change, clearing the cache.
#include "SettingHelper.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "AccountPages.h"
#include "AppFolders.h"
#include "CVSettingsCache.h"
#include "CVTracker.h"
#include "CommonPopList.h"
#include "FeedbackWindow.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "HotKeyText.h"
#include "IniStore.h"
#include "LoginTaskQueue.h"
#include "MainWindowControl.h"
#include "SettingSaveWatch.h"
#include "ToastPresenter.h"
#include "WinColorDialog.h"
#include "WinSparkle.h"
#include "WinUtf.h"
#include "WritablePlace.h"
#include "import/CVImport.h"

using namespace DuiLib;

// Connects the settings page's controls to the settings cache. load fills the page from a copy of
// the stored record; after that onNotify turns each clicked control name into a stored change, a
// popup list or a dialog. A row picked in a list returns through onComboChoice, and the lyric
// preview is redrawn from the stored record, so a change has to be stored before the preview is
// updated. Clearing the cache runs on a worker queue, apart from the page. Controls are looked up
// by name at each use, and a missing one is skipped.
const std::array<SettingHelper::Preset, 7> SettingHelper::kPresets = {{
    {L"自定义", 0, 0},
    {L"鸣鹊橙", 0xFFFF410F, 0xFF999999},
    {L"鸣鹊红", 0xFFE50144, 0xFFFBC2D3},
    {L"清新绿", 0xFF2ABA72, 0xFFFFE584},
    {L"桔梗紫", 0xFFBF38B1, 0xFFF36F59},
    {L"琉璃蓝", 0xFF124D7E, 0xFF3B9DEF},
    {L"深空灰", 0xFF4A4A4A, 0xFFCCCCCC},
}};

// The row texts double as the stored font names: onComboChoice writes the chosen text to the cache
// as it stands.
const std::array<const wchar_t*, 6> SettingHelper::kFonts = {L"微软雅黑", L"宋体",     L"圆体",
                                                             L"华文隶书", L"华文行楷", L"黑体"};

// These are control names as well as hot key names, as fillHotKeyFields looks up each field by the
// name of its key.
const std::array<const char*, 8> SettingHelper::kLocalHotKeys = {
    "play_pause", "play_pre", "play_next",        "play_up",
    "play_down",  "favorite", "open_close_music", "min_complete"};
// Same order as kLocalHotKeys, each name with "global_" in front. The position also selects the
// conflict label, so a change of order here has to be made in kConflictLabels too.
const std::array<const char*, 8> SettingHelper::kGlobalHotKeys = {
    "global_play_pause", "global_play_pre", "global_play_next",        "global_play_up",
    "global_play_down",  "global_favorite", "global_open_close_music", "global_min_complete"};
// Entry i belongs to kGlobalHotKeys[i]. The names cannot be derived from each other: index 3 pairs
// "global_play_up" with "play_voice_up_conflict".
const std::array<const char*, 8> SettingHelper::kConflictLabels = {
    "play_pause_conflict",      "play_pre_conflict", "play_next_conflict",        "play_voice_up_conflict",
    "play_voice_down_conflict", "favorite_conflict", "open_close_music_conflict", "min_complete_conflict"};

namespace {

constexpr DWORD kBorderNormal = 0xFFCDCDCD;
constexpr DWORD kBorderConflict = 0xFFEE0000;
constexpr DWORD kRowHot = 0xFFF7F7F7;
constexpr DWORD kRowNormal = 0xFFFFFFFF;
constexpr int kPreviewFont = 66;

// The index is the stored lyricAlign value: 0 for one line, 1 for two.
const wchar_t* const kAligns[2] = {L"单行", L"双行"};

// The remover is read on the queue's worker and may be replaced from another thread, so each
// access to the slot takes this lock.
std::mutex removerLock;
SettingHelper::FileRemover& removerSlot() {
    static auto* remover = new SettingHelper::FileRemover;  // guarded by removerLock; never freed
    return *remover;
}

// Uses the installed remover if there is one, otherwise unlink. On failure it returns false with
// the reason in error.
bool removeFile(const std::string& path, std::string& error) {
    SettingHelper::FileRemover remover;
    {
        // Only the copy is made under the lock. The remover itself runs outside it, so a slow one
        // does not block setFileRemoverForTests, and one that calls that method does not deadlock.
        std::lock_guard hold(removerLock);
        remover = removerSlot();
    }
    if (remover) return remover(path, error);
    if (::unlink(path.c_str()) == 0) return true;
    // errno is read straight after unlink, before another call can change it.
    error = std::strerror(errno);
    return false;
}

// The page's worker: parallel, one task at a time, a finished task leaves the list.
CVTaskQueen& pageQueue() {
    // The static initialiser runs once, even when several threads arrive together, so all pages
    // share one queue that is already configured.
    static CVTaskQueen* queue = [] {
        auto* q = new CVTaskQueen;  // never destroyed: its worker may still run when the process ends
        q->setParallel(1);
        q->setMaxRunning(1);
        q->setRunMode(CVTaskQueen::kRunOnWorker);
        return q;
    }();
    return *queue;
}

// Deletes corvo.ini (under its lock) and the files and links directly in the image cache folder (a link
// itself, never what it points to); sub-folders stay. Tells the user the outcome when it is known.
void clearCache() {
    // Turns false at the first failure but does not stop the pass: the remaining files are still
    // tried, and the toast then reports a partial result.
    bool complete = true;
    std::string error;
    if (!IniStore::removeAppFile(&error)) {
        complete = false;
        logString("clear cache: cannot remove " + plat::wideToUtf8(getAppIniPath()) + ": " + error);
    }
    const std::string folder = plat::wideToUtf8(getImageFolder());
    // A folder that cannot be opened, for instance because it was never made, is passed over and
    // does not count as a failure.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = folder + "/" + name;
            struct stat info {};
            // lstat looks at the entry itself, so a link to a folder is not taken for a folder and
            // the link is removed. An entry that has vanished since readdir fails here and is
            // skipped.
            if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
            // Emptied for each file, so that a message from an earlier failure is not logged
            // against this path.
            error.clear();
            if (!removeFile(path, error)) {
                complete = false;
                logString("clear cache: cannot remove " + path + ": " + error);
            }
        }
        ::closedir(dir);
    }
    toastPresenter().postToast(complete ? L"已为你清空缓存" : L"部分缓存未能清除");
}

// Colours are stored as signed decimal text. 0xFFFF410F becomes "-48881", since an opaque alpha
// sets the top bit.
std::string colourText(uint32_t argb) { return std::to_string(static_cast<int32_t>(argb)); }

}  // namespace

void SettingHelper::setFileRemoverForTests(FileRemover remover) {
    // An empty remover brings unlink back, as removeFile tests the function before calling it.
    std::lock_guard hold(removerLock);
    removerSlot() = std::move(remover);
}

SettingHelper::SettingHelper(HWND owner, CPaintManagerUI& manager) : owner_(owner), manager_(manager) {
    pageQueue().setRunMode(CVTaskQueen::kRunOnWorker);
}

SettingHelper::~SettingHelper() {
    // A choice still on its way is dropped, also when someone else keeps the list.
    lifeline_.end();
    if (popList_) popList_->hide();
}

// Passes true for the event, unlike the check boxes in load, so DuiLib announces the change of
// selection. A name without a control is ignored.
void SettingHelper::selectOption(const wchar_t* name) {
    if (auto* option = static_cast<COptionUI*>(manager_.FindControl(name))) option->Selected(true, true);
}

// Works from one copy of the record, and replaces values out of range by a default or leaves their
// options alone. The hot key fields are filled before they are enabled and marked, and the preview
// comes last because it uses the lyric settings shown above it.
void SettingHelper::load() {
    CVSettingsRecord record;
    CVSettingsCache::getCopy(record);

    alignIndex_ = record.lyricAlign == 1 ? 1 : 0;
    if (CControlUI* align = control(L"desktop_combo_algin")) align->SetText(kAligns[alignIndex_]);
    // An index outside 0 to 6 is shown as 0, the custom pair; a stored 9 would otherwise read past
    // kPresets. A preset from 1 to 6 may also write the default lyric colours here.
    showPreset(record.lyricColorIndex >= 0 && record.lyricColorIndex < 7 ? record.lyricColorIndex : 0, true);
    fontSize_ = std::to_wstring(record.lyricSize);
    if (CControlUI* size = control(L"desktop_combo_font_size")) size->SetText(fontSize_.c_str());
    fontName_ = plat::utf8ToWide(record.lyricFont);
    if (CControlUI* font = control(L"desktop_combo_font")) font->SetText(fontName_.c_str());

    if (record.voiceQuality == "l")
        selectOption(L"normal_quality");
    else if (record.voiceQuality == "h")
        selectOption(L"high_quality");
    else if (record.voiceQuality == "s")
        selectOption(L"nondestructiv_quality");
    // Set without an event, since this only shows the stored state and is not a change by the
    // user.
    if (auto* global = static_cast<COptionUI*>(control(L"open_global")))
        global->Selected(record.shortcutStatus == 1, false);
    // Any value other than 1 selects minimising.
    selectOption(record.quitModel == 1 ? L"close_client" : L"min_client");
    if (auto* autoRun = static_cast<COptionUI*>(control(L"auto_run")))
        autoRun->Selected(record.startupModel == 1, false);
    const wchar_t* names[3] = {L"download_name_music", L"download_name_music_arist",
                               L"download_name_arist_music"};
    // The value is the index into names, the same 0 to 2 that onNotify stores. Any other value
    // leaves the options as they are.
    if (record.downloadNameType >= 0 && record.downloadNameType < 3)
        selectOption(names[record.downloadNameType]);
    // An empty stored folder means the default music folder; the page shows that path without
    // storing it.
    const std::wstring folder =
        record.downloadFolder.empty() ? getMusicFolder() : plat::utf8ToWide(record.downloadFolder);
    if (CControlUI* location = control(L"download_location")) location->SetText(folder.c_str());
    // A folder that is there but cannot take a file now (one still to be made is made by the download).
    const PlaceFault fault = fileExists(folder) ? checkWritableFolder(folder) : PlaceFault::kNone;
    showLocationTip(fault == PlaceFault::kNone
                        ? std::wstring()
                        : L"下载目录“" + folder + L"”" + placeFaultWords(fault) + L"，下载将会失败");
    fillHotKeyFields();
    enableGlobalHotKeyFields(record.shortcutStatus == 1);
    markFailedHotKeys(true);
    updateLyricPreview();
}

// The map keys are also the names of the edit controls, so a key without a field on the page is
// skipped.
void SettingHelper::fillHotKeyFields() {
    HotKeyMap local, global;
    CVSettingsCache::getHotKeys(local, global);
    for (const auto* map : {&local, &global})
        for (const auto& [name, key] : *map)
            if (auto* edit = static_cast<CEditUI*>(control(plat::utf8ToWide(name).c_str()))) {
                // The current key is shown as the field's tip and the text is emptied, so the
                // field is ready for new input while the stored key stays readable.
                edit->SetTipValue(hotKeyToText(key).c_str());
                edit->SetText(L"");
            }
}

// The preset's name in its combo and its colours in the swatches; a preset of 1 to 6 is stored again as
// the default lyric colours when asked.
void SettingHelper::showPreset(int index, bool storeDefaults) {
    // index is used directly on kPresets, so callers must pass 0 to 6. load checks its stored
    // value first, and onComboChoice takes the index from its own loop.
    presetIndex_ = index;
    if (CControlUI* combo = control(L"desktop_combo_self_select_btn")) combo->SetText(kPresets[index].name);
    uint32_t played = kPresets[index].played;
    uint32_t unplayed = kPresets[index].unplayed;
    // Entry 0 holds no colours of its own; the custom pair comes from the cache.
    if (index == 0) {
        played = CVSettingsCache::getLyricColor();
        unplayed = CVSettingsCache::getLyricBackColor();
    } else if (storeDefaults) {
        // Written only when they differ: the page loads often, and each write is a synced save.
        if (CVSettingsCache::getLyricDefaultForeColor() != played)
            CVSettingsCache::setLyricDefaultForeColor(colourText(played));
        if (CVSettingsCache::getLyricDefaultBackColor() != unplayed)
            CVSettingsCache::setLyricDefaultBackColor(colourText(unplayed));
    }
    if (CControlUI* swatch = control(L"desktop_combo_aready_play_color")) swatch->SetBkColor(played);
    if (CControlUI* swatch = control(L"desktop_combo_unplay_color")) swatch->SetBkColor(unplayed);
}

// Dispatches on the control name; names not listed do nothing. The combo branches only open the
// list, and the row chosen there is stored by onComboChoice under its own save watch.
void SettingHelper::onNotify(const std::wstring& name) {
    // Each click is one change: a change the settings file did not take is told once.
    SettingSaveWatch watch;
    if (name == L"normal_quality") {
        CVSettingsCache::setVoiceQuality("l");
    } else if (name == L"high_quality") {
        CVSettingsCache::setVoiceQuality("h");
    } else if (name == L"nondestructiv_quality") {
        CVSettingsCache::setVoiceQuality("s");
    } else if (name == L"download_name_music") {
        CVSettingsCache::setDownloadNameType(0);
    } else if (name == L"download_name_music_arist") {
        CVSettingsCache::setDownloadNameType(1);
    } else if (name == L"download_name_arist_music") {
        CVSettingsCache::setDownloadNameType(2);
    } else if (name == L"change_location") {
        changeLocation();
    } else if (name == L"open_global") {
        onGlobalSwitch();
    } else if (name == L"recovery_default") {
        onRecoverDefaults();
    } else if (name == L"min_client") {
        CVSettingsCache::setQuitModel(0);
    } else if (name == L"close_client") {
        CVSettingsCache::setQuitModel(1);
    } else if (name == L"auto_run") {
        // The box has taken its new state when its click arrives.
        if (auto* box = static_cast<COptionUI*>(control(L"auto_run")))
            CVSettingsCache::setAutoStart(box->IsSelected() ? 1 : 0);
    } else if (name == L"desktop_combo_algin") {
        // The current row is passed so that the list can show it; an index below 0 counts as the
        // first row.
        popCombo(name.c_str(), {kAligns[0], kAligns[1]}, kAligns[alignIndex_ < 0 ? 0 : alignIndex_], 65);
    } else if (name == L"desktop_combo_self_select_btn") {
        std::vector<std::wstring> rows;
        // Row order follows kPresets, but the choice comes back as text, so the names have to stay
        // distinct.
        for (const Preset& p : kPresets) rows.emplace_back(p.name);
        popCombo(name.c_str(), rows, kPresets[presetIndex_ < 0 ? 0 : presetIndex_].name, 140);
    } else if (name == L"desktop_combo_font_size") {
        std::vector<std::wstring> rows;
        // Gives 14 rows, 18 to 44 in steps of 2. onComboChoice runs through the same range, so a
        // size added only here would be shown but not stored.
        for (int size = 18; size <= 44; size += 2) rows.push_back(std::to_wstring(size));
        popCombo(name.c_str(), rows, fontSize_, 120);
    } else if (name == L"desktop_combo_font") {
        popCombo(name.c_str(), {kFonts.begin(), kFonts.end()}, fontName_, 120);
    } else if (name == L"desktop_combo_aready_play_btn") {
        // true stands for the played part of the lyric, false for the unplayed part.
        chooseCustomColour(true);
    } else if (name == L"desktop_combo_unplay_btn") {
        chooseCustomColour(false);
    } else if (name == L"clear_cache") {
        clear_file();
    } else if (name == L"service_item") {
        accountpages::open(accountpages::agreementAddress());
    } else if (name == L"download_app") {
        accountpages::open(accountpages::mobileAppAddress());
    } else if (name == L"check_update") {
        win_sparkle_check_update_with_ui();
    } else if (name == L"feedback") {
        openFeedback();
    }
}

// One list serves all four combos: it is created on first use, then refilled and placed again for
// each combo.
void SettingHelper::popCombo(const wchar_t* comboName, const std::vector<std::wstring>& rows,
                             const std::wstring& current, int maxHeight) {
    CControlUI* combo = control(comboName);
    if (!combo) return;
    if (!popList_) {
        // A new list may show at once (the shell's window is made visible); it is filled and placed below.
        popList_ = newCommonPopList();
        // The callback captures this, so it is wrapped by the lifeline; once the destructor has
        // ended that, a late choice no longer reaches the helper.
        popList_->create(owner_, lifeline_.guard([this](const std::wstring& row) { onComboChoice(row); }));
    } else if (popList_->isVisible()) {
        // A click on a combo while the list shows leaves it as it is.
        return;
    }
    // Each item is a pair whose first part stays empty; the row text goes in the second as UTF-8.
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::wstring& row : rows) items.emplace_back(std::string(), plat::wideToUtf8(row));
    popList_->setItemsFromMap(items, current);
    const RECT pos = combo->GetPos();
    // The list opens 5 pixels below the combo's left corner. GetPos is relative to the window: a
    // bottom edge of 200 gives 205, which is then converted to screen coordinates.
    POINT at{pos.left, pos.bottom + 5};
    ::ClientToScreen(owner_, &at);
    popList_->popupAtMost(at, owner_, 120, maxHeight);
}

// Only the row text arrives, not the combo it came from, so it is compared with the rows of all
// four lists. This works because no text occurs in two lists: "24" can only be a size. A row text
// shared by two lists would change both settings.
void SettingHelper::onComboChoice(const std::wstring& text) {
    SettingSaveWatch watch;
    if (text == kAligns[0] || text == kAligns[1]) {
        alignIndex_ = text == kAligns[0] ? 0 : 1;
        if (CControlUI* align = control(L"desktop_combo_algin")) align->SetText(text.c_str());
        CVSettingsCache::setLyricAlign(alignIndex_);
    }
    for (size_t i = 0; i < kPresets.size(); ++i)
        if (text == kPresets[i].name) {
            // The loop index is the stored preset number, so the order of kPresets must not change
            // while stored settings refer to it.
            CVSettingsCache::setLyricColorIndex(static_cast<int32_t>(i));
            showPreset(static_cast<int>(i), true);
        }
    for (int size = 18; size <= 44; size += 2)
        if (text == std::to_wstring(size)) {
            fontSize_ = text;
            if (CControlUI* combo = control(L"desktop_combo_font_size")) combo->SetText(text.c_str());
            CVSettingsCache::setLyricSize(size);
        }
    for (const wchar_t* font : kFonts)
        if (text == font) {
            fontName_ = text;
            if (CControlUI* combo = control(L"desktop_combo_font")) combo->SetText(text.c_str());
            CVSettingsCache::setLyricFont(plat::wideToUtf8(text));
        }
    // Last, because the preview reads the values stored above back from the cache.
    updateLyricPreview();
}

// Lets the user pick one colour of the lyric pair and turns the pair into the custom preset, index
// 0. The two parts keep separate last colours and separate custom palettes for the dialog.
void SettingHelper::chooseCustomColour(bool played) {
    COLORREF& last = played ? lastPlayed_ : lastUnplayed_;
    CHOOSECOLORW dialog{};
    dialog.hwndOwner = mainWindowControl().GetHWND();
    dialog.rgbResult = last;
    dialog.lpCustColors = played ? customPlayed_.data() : customUnplayed_.data();
    dialog.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    // Cancelling or confirming the same colour changes nothing, so a preset that is in use stays
    // chosen.
    if (!ChooseColorW(&dialog) || dialog.rgbResult == last) return;
    last = dialog.rgbResult;
    // A COLORREF keeps red in its low byte, while the page uses ARGB with red above green and
    // blue. Red 255, green 65, blue 15 is 0x000F41FF in the dialog and becomes 0xFFFF410F here,
    // with the alpha set to opaque.
    const uint32_t argb = 0xFF000000u | (static_cast<uint32_t>(GetRValue(last)) << 16) |
                          (static_cast<uint32_t>(GetGValue(last)) << 8) | GetBValue(last);
    // Has to run before presetIndex_ is reset below, as it still needs the old preset. Going from
    // preset 3 with a new played colour stores 0xFFFFE584 as the unplayed one.
    if (presetIndex_ > 0) {
        // The custom pair starts from the preset: the other part takes the preset's colour.
        if (played)
            CVSettingsCache::setLyricBackColor(colourText(kPresets[presetIndex_].unplayed));
        else
            CVSettingsCache::setLyricColor(colourText(kPresets[presetIndex_].played));
    }
    presetIndex_ = 0;
    CVSettingsCache::setLyricColorIndex(0);
    if (CControlUI* swatch =
            control(played ? L"desktop_combo_aready_play_color" : L"desktop_combo_unplay_color"))
        swatch->SetBkColor(argb);
    if (played)
        CVSettingsCache::setLyricColor(colourText(argb));
    else
        CVSettingsCache::setLyricBackColor(colourText(argb));
    updateLyricPreview();
    if (CControlUI* combo = control(L"desktop_combo_self_select_btn")) combo->SetText(kPresets[0].name);
}

// Draws the sample from the stored record and not from the page's fields. All three named controls
// are needed; without one of them nothing is changed.
void SettingHelper::updateLyricPreview() {
    auto* single = static_cast<CLabelUI*>(control(L"corvo_lyrics_show_single"));
    CControlUI* hori = control(L"lyrics_show_hori");
    auto* second = static_cast<CLabelUI*>(control(L"corvo_lyrics_show_second"));
    if (!single || !hori || !second) return;
    CVSettingsRecord record;
    CVSettingsCache::getCopy(record);
    // Presets 1 to 6 take their colour from the table; 0 or an index out of range uses the stored
    // custom colour.
    const bool preset = record.lyricColorIndex > 0 && record.lyricColorIndex < 7;
    const uint32_t played = preset ? kPresets[record.lyricColorIndex].played : record.lyricColor;
    // The font is registered under its id before fit runs, since fit both assigns and measures by
    // that id.
    manager_.AddFont(kPreviewFont, plat::utf8ToWide(record.lyricFont).c_str(), record.lyricSize, false, false,
                     false, true);
    // Applies font and colour to a label, then sets its width to that of its text on a single
    // line. The font comes first so that text and measurement agree.
    auto fit = [&](CLabelUI* label) {
        label->SetFont(kPreviewFont);
        label->SetTextColor(played);
        const SIZE size = CRenderEngine::GetTextSize(manager_.GetPaintDC(), &manager_,
                                                     label->GetText().GetData(), kPreviewFont, DT_SINGLELINE);
        label->SetFixedWidth(size.cx);
        return size.cx;
    };
    // The second line is shown and measured only for the two-line setting; otherwise it is hidden.
    if (record.lyricAlign == 1) {
        second->SetVisible(true);
        fit(second);
    } else {
        hori->SetVisible(true);
        second->SetVisible(false);
    }
    const int width = fit(single);
    // The container around the first line gets the same width as its label.
    if (CControlUI* verti = control(L"corvo_lyrics_show_single_verti")) verti->SetFixedWidth(width);
}

// cursor must be in the window's client coordinates, as it is compared with GetPos. The button
// decides whether the cursor is over it, but the whole row takes the hover colour.
void SettingHelper::onMouseMove(POINT cursor) {
    const struct {
        const wchar_t* button;
        const wchar_t* row;
    } rows[] = {{L"desktop_combo_aready_play_btn", L"aready_play_hori"},
                {L"desktop_combo_unplay_btn", L"un_play_hori"}};
    for (const auto& r : rows) {
        CControlUI* button = control(r.button);
        CControlUI* row = control(r.row);
        if (!button || !row) continue;
        const RECT pos = button->GetPos();
        row->SetBkColor(::PtInRect(&pos, cursor) ? kRowHot : kRowNormal);
    }
}

void SettingHelper::onGlobalSwitch() {
    auto* box = static_cast<COptionUI*>(control(L"open_global"));
    if (!box) return;
    // The box has taken its new state when its click arrives.
    const bool on = box->IsSelected();
    // The registrations are applied before the failures are read by markFailedHotKeys, so the
    // marks reflect this switch. Switching off removes every mark.
    enableGlobalHotKeyFields(on);
    CVSettingsCache::applyGlobalHotKeys(on);
    CVSettingsCache::setShortcutStatus(on ? 1 : 0);
    markFailedHotKeys(on);
}

// Restoring the defaults also turns the global keys on: the fields, the stored status and the box
// are all set to match. The box is changed without an event, as the work is already done here.
void SettingHelper::onRecoverDefaults() {
    CVSettingsCache::restoreDefaultGlobalHotKeys();
    enableGlobalHotKeyFields(true);
    CVSettingsCache::setShortcutStatus(1);
    markFailedHotKeys(true);
    if (auto* box = static_cast<COptionUI*>(control(L"open_global"))) box->Selected(true, false);
}

void SettingHelper::changeLocation() {
    std::wstring folder;
    // A cancelled dialog or an empty path leaves the folder and the tip as they are.
    if (!CVImport::GetInstance()->select_folder(mainWindowControl().GetHWND(), folder) || folder.empty())
        return;
    // Any fault other than a lack of room rejects the folder: the tip explains why, and the stored
    // folder and the path shown stay the old ones.
    const PlaceFault fault = checkWritableFolder(folder);
    if (fault != PlaceFault::kNone && fault != PlaceFault::kNoRoom) {
        logWString(L"Download folder not changed, it cannot be written: " + folder);
        showLocationTip(L"所选文件夹“" + folder + L"”" + placeFaultWords(fault) + L"，下载目录未更改");
        return;
    }
    // A full folder may have room again later: it is kept, and the user knows what to expect.
    showLocationTip(fault == PlaceFault::kNoRoom ? L"下载目录“" + folder + L"”空间不足，下载将会失败"
                                                 : std::wstring());
    if (CControlUI* location = control(L"download_location")) location->SetText(folder.c_str());
    CVSettingsCache::setDownloadFolder(plat::wideToUtf8(folder));
}

// An empty text hides the tip. The same text is set as the tool tip, so a long path can still be
// read when the label is too narrow for it.
void SettingHelper::showLocationTip(const std::wstring& text) {
    CControlUI* tip = control(L"download_location_tip");
    if (!tip) return;
    tip->SetText(text.c_str());
    tip->SetToolTip(text.c_str());
    tip->SetVisible(!text.empty());
}

// Queues the work so that deleting files does not hold up the page. clearCache is a free function
// that uses nothing of this object, so the task may outlast the page. Repeated clicks line up, as
// the queue runs one task at a time.
void SettingHelper::clear_file() {
    auto task = std::make_shared<TempTask>(clearCache);
    CVTaskQueen& queue = pageQueue();
    task->setQueue(&queue);
    queue.addTask(task, CVTaskQueen::kAppend);
    queue.setRunMode(CVTaskQueen::kRunOnWorker);
}

void SettingHelper::openFeedback() {
    // Kept here across the modal run: the holder lets go of it once its window ended, however it ended.
    const auto feedback = std::make_shared<FeedbackWindow>();
    if (!feedback->Create(owner_, L"CorvoFeedbackWindow", 0x96C80000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT))
        return;
    feedback_.hold(feedback);
    // Centred before ShowModal, which returns only once the form has closed.
    feedback->CenterWindow();
    CVTracker::getInstance()->trackPageAppear("", "about.feedback", "feedback", "setting", "feedback");
    feedback->ShowModal();
    // Reports the settings page as showing again after the form has closed.
    CVTracker::getInstance()->trackPageAppear("", "", "setting", "", "setting");
}

// Returns true only if the key was free and its registration left no failure. A key found in
// either map, under whatever name, is refused before anything is registered, and the conflict
// marks are not touched.
bool SettingHelper::checkHotKey(const std::string& name, bool shift, bool ctrl, bool alt, int key) {
    HotKeyMap local, global;
    CVSettingsCache::getHotKeys(local, global);
    const HotKeyInfo wanted{shift, ctrl, alt, key};
    for (const auto* map : {&local, &global})
        for (const auto& [other, stored] : *map)
            if (stored == wanted) return false;
    // The outcome is read from getLastRegistrationFailure afterwards, not from this call, so the
    // two must stay in this order.
    CVSettingsCache::registerGlobalHotKey(name, shift, ctrl, alt, key);
    std::string failedName;
    HotKeyInfo failedKey;
    if (CVSettingsCache::getLastRegistrationFailure(failedName, failedKey)) {
        markHotKeyConflict(false, true, name);
        return false;
    }
    markHotKeyConflict(false, false, name);
    return true;
}

void SettingHelper::enableGlobalHotKeyFields(bool on) {
    for (const char* name : kGlobalHotKeys)
        if (auto* edit = static_cast<CEditUI*>(control(plat::utf8ToWide(name).c_str()))) {
            edit->SetEnabled(on);
            // The key is shown as the field's tip, so the tip colour has to change for a disabled
            // field to look grey.
            edit->SetTipValueColor(on ? L"0xFF4A4A4A" : L"0xFF999999");
        }
}

// With clearAll every mark is removed, whatever conflict and name say. Otherwise only the field
// called name is set or cleared; a name that is not in kGlobalHotKeys, such as "play_pause",
// changes nothing.
void SettingHelper::markHotKeyConflict(bool clearAll, bool conflict, const std::string& name) {
    for (size_t i = 0; i < kGlobalHotKeys.size(); ++i) {
        if (!clearAll && name != kGlobalHotKeys[i]) continue;
        const bool mark = !clearAll && conflict;
        if (CControlUI* label = control(plat::utf8ToWide(kConflictLabels[i]).c_str()))
            label->SetVisible(mark);
        if (CControlUI* field = control(plat::utf8ToWide(kGlobalHotKeys[i]).c_str())) {
            // Both border colours are set, so the mark looks the same whether or not the field has
            // the focus.
            field->SetBorderColor(mark ? kBorderConflict : kBorderNormal);
            field->SetFocusBorderColor(mark ? kBorderConflict : kBorderNormal);
        }
    }
}

// Off clears all marks. On adds a mark for each name in the list of failed registrations and
// leaves the other fields as they are.
void SettingHelper::markFailedHotKeys(bool on) {
    if (!on) {
        markHotKeyConflict(true, false, std::string());
        return;
    }
    for (const auto& [name, key] : CVSettingsCache::getFailedGlobalHotKeys())
        markHotKeyConflict(false, true, name);
}
