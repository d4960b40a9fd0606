// The search model: keyword, suggestions, hot words, and the history kept in the settings.
#include "SearchData.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "CVConstants.h"
#include "CVGatuCell.h"
#include "CVJson.h"
#include "FileLogger.h"
#include "GatuCalls.h"
#include "IniStore.h"
#include "MainWindowControl.h"
#include "WinDebug.h"
#include "WinMessages.h"
#include "WinUtf.h"

namespace {

const char kHistoryArray[] = "search_key_word";
const char kWord[] = "word";

// A null window is skipped because PostMessageW would otherwise put the message in the calling
// thread's own queue. The message is only queued, so the model has to be complete before this is
// called.
void post(HWND window, UINT message) {
    if (window != nullptr) ::PostMessageW(window, message, 0, 0);
}

}  // namespace

// One pass over the source, so the ampersand of an escape just written is never escaped again. A
// ">" passes through unchanged.
std::wstring escapeMarkup(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c == L'<')
            out += L"&lt;";
        else if (c == L'&')
            out += L"&amp;";
        else
            out.push_back(c);
    }
    return out;
}

SearchData& SearchData::sharedInstance() {
    // Never destroyed: handlers and the drop-down may reach it until the process ends.
    static SearchData* data = new SearchData;
    return *data;
}

// Returns a copy made under the lock, so the caller's text stays valid while another thread calls
// setKeyword.
std::wstring SearchData::keyword() const {
    std::lock_guard hold(keywordLock_);
    return keyword_;
}

void SearchData::setKeyword(const std::wstring& keyword) {
    std::lock_guard hold(keywordLock_);
    keyword_ = keyword;
}

// Compares under the lock, which avoids the copy keyword() makes. The comparison is exact, case
// included.
bool SearchData::keywordDiffers(const std::wstring& text) const {
    std::lock_guard hold(keywordLock_);
    return keyword_ != text;
}

void SearchData::notifyWindow() { post(window_, kMsgShowHistory); }

// A payload without a usable list returns before the clearing below, so the earlier suggestions
// stay. True means the list had elements, even if each of them was then skipped for its shape or
// type.
bool SearchData::parseSuggestions(const rapidjson::Value& data) {
    if (!data.IsObject()) return false;
    const auto list = data.FindMember("objectList");
    // Anything but an array counts as no list at all.
    if (list == data.MemberEnd() || !list->value.IsArray()) return false;
    searchTerms_.clear();
    songs_.clear();
    artists_.clear();
    albums_.clear();
    // An empty array has already emptied the four lists, but the result is false, so onGatuSuccess
    // posts no message for it.
    if (list->value.Empty()) return false;
    for (const rapidjson::Value& element : list->value.GetArray()) {
        if (!element.IsObject()) continue;
        const std::string type = getJsonString(element, "musicType");
        const std::string tip = getJsonString(element, "tip");
        auto item = std::make_unique<SearchItem>();
        // Two forms of the same tip: the plain one is what a chosen row stands for, the marked one
        // is what the row displays.
        item->plainText = plat::utf8ToWide(tip);
        item->text = highlightKeyword(tip);
        if (type == kSearch) {
            searchTerms_.push_back(std::move(item));
        } else if (type == kSong) {
            item->songId = getJsonString(element, "id");
            songs_.push_back(std::move(item));
        } else if (type == kArtist) {
            item->artistId = getJsonString(element, "id");
            item->logo = getJsonString(element, "logo");
            artists_.push_back(std::move(item));
        } else if (type == kAlbum) {
            item->albumId = getJsonString(element, "id");
            item->logo = getJsonString(element, "logo");
            albums_.push_back(std::move(item));
        }
    }
    return true;
}

// Unlike parseSuggestions, this clears first, so an unusable payload leaves no hot words. The main
// window is told only when an array was found, even an empty one.
void SearchData::parseHotWords(const rapidjson::Value& data) {
    hotWords_.clear();
    if (!data.IsObject()) return;
    const auto words = data.FindMember("hotWords");
    if (words == data.MemberEnd() || !words->value.IsArray()) return;
    for (const rapidjson::Value& element : words->value.GetArray()) {
        if (!element.IsObject()) continue;
        auto item = std::make_unique<SearchItem>();
        // Stored unescaped; showHistoryAndHotWords escapes it for display and also passes the raw
        // word on as the row's plain text.
        item->text = plat::utf8ToWide(getJsonString(element, kWord));
        hotWords_.push_back(std::move(item));
    }
    post(mainWindowControl().GetHWND(), kMsgHotWords);
}

std::wstring SearchData::highlightKeyword(const std::string& tip) const {
    const std::wstring key = keyword();
    // Needed for more than the result: an empty key is found at every position without advancing
    // start, so the loop below would never end.
    if (key.empty()) return std::wstring();
    const std::wstring text = plat::utf8ToWide(tip);
    const std::wstring marked = std::wstring(L"<c #") + kHighlightColor + L">" + escapeMarkup(key) + L"</c>";
    std::wstring out;
    size_t start = 0;
    // The search runs on the unescaped tip, so a keyword such as "amp" cannot match inside an
    // escape. Matches are exact in case and do not overlap: "aa" in "aaa" marks the first two
    // letters and leaves the third plain.
    for (size_t at; (at = text.find(key, start)) != std::wstring::npos; start = at + key.size()) {
        out += escapeMarkup(text.substr(start, at - start));
        out += marked;
    }
    out += escapeMarkup(text.substr(start));
    return out;
}

void SearchData::loadHistory() {
    const std::string stored = IniStore::getInfoString(kHistoryKey, "");
    if (stored.empty()) return;
    const rapidjson::Document document = parseJson(stored);
    // The order of the tests matters: operator[] may only be used once the value is known to be an
    // object that has the member.
    if (!document.IsObject() || !document.HasMember(kHistoryArray) || !document[kHistoryArray].IsArray()) {
        // Lost words are told, not silently forgotten; the next search stores a sound history again.
        logString(std::string("Search history in corvo_info.ini (") + kHistoryKey +
                  ") is not an object with an array \"" + kHistoryArray + "\"; it starts empty");
        if (!document.IsObject()) return;
    }
    historyTexts_.clear();
    historyItems_.clear();
    // Looked up again because an object without the array also gets here; it ends with both lists
    // empty.
    const auto list = document.FindMember(kHistoryArray);
    if (list != document.MemberEnd() && list->value.IsArray()) {
        for (const rapidjson::Value& element : list->value.GetArray()) {
            if (!element.IsObject()) continue;
            const auto word = element.FindMember(kWord);
            if (word == element.MemberEnd() || !word->value.IsString()) continue;
            // Built with the stored length, so a word containing a zero character is not cut
            // there.
            historyTexts_.push_back(
                plat::utf8ToWide(std::string(word->value.GetString(), word->value.GetStringLength())));
        }
    }
    // Rows are built from the front of the texts, so row i and text i are the same entry.
    // removeHistoryAt relies on that shared index.
    for (size_t i = 0; i < historyTexts_.size() && i < kHistoryLimit; ++i) {
        auto item = std::make_unique<SearchItem>();
        item->text = historyTexts_[i];
        historyItems_.push_back(std::move(item));
    }
}

// Writes the texts, not the row items, as an array of objects with one "word" each, the shape
// loadHistory reads. The writer escapes control characters, so the buffer can be passed on as a
// zero-terminated string.
void SearchData::saveHistory() {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key(kHistoryArray);
    writer.StartArray();
    for (const std::wstring& text : historyTexts_) {
        const std::string word = plat::wideToUtf8(text);
        writer.StartObject();
        writer.Key(kWord);
        writer.String(word.c_str(), static_cast<rapidjson::SizeType>(word.size()));
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    IniStore::setInfoString(kHistoryKey, buffer.GetString());
}

// Newest first, without duplicates: adding "c" to a, b, c gives c, a, b. The text must not refer
// to an entry of historyTexts_, since it is read again after the erase.
void SearchData::addHistory(const std::wstring& text) {
    auto item = std::make_unique<SearchItem>();
    item->text = text;
    const auto sameItem = std::find_if(historyItems_.begin(), historyItems_.end(),
                                       [&](const std::unique_ptr<SearchItem>& i) { return i->text == text; });
    if (sameItem != historyItems_.end()) historyItems_.erase(sameItem);
    const auto sameText = std::find(historyTexts_.begin(), historyTexts_.end(), text);
    if (sameText != historyTexts_.end()) historyTexts_.erase(sameText);
    historyItems_.insert(historyItems_.begin(), std::move(item));
    historyTexts_.insert(historyTexts_.begin(), text);
    // One insertion adds at most one entry, so dropping the last is enough: a sixth distinct word
    // pushes out the oldest of five.
    if (historyTexts_.size() > kHistoryLimit) historyTexts_.pop_back();
    if (historyItems_.size() > kHistoryLimit) historyItems_.pop_back();
    saveHistory();
}

// The index counts from the newest entry, at 0. It must fit both lists, as the same position is
// erased from each; anything else changes and saves nothing.
void SearchData::removeHistoryAt(int index) {
    if (historyItems_.empty() || historyTexts_.empty()) return;
    if (index < 0 || static_cast<size_t>(index) >= historyItems_.size() ||
        static_cast<size_t>(index) >= historyTexts_.size())
        return;
    historyItems_.erase(historyItems_.begin() + index);
    historyTexts_.erase(historyTexts_.begin() + index);
    saveHistory();
}

// Saves an empty array rather than an empty string, so the next loadHistory parses it and clears
// the lists too.
void SearchData::clearHistory() {
    historyItems_.clear();
    historyTexts_.clear();
    saveHistory();
}

void SearchData::rotateHotWords() {
    if (hotWords_.empty()) return;
    // The modulo keeps the rotation inside the list. Ten words now start with the fourth, two
    // words swap places, and three stay as they are. The empty list is excluded above because it
    // would divide by zero.
    const size_t shift = 3 % hotWords_.size();
    std::rotate(hotWords_.begin(), hotWords_.begin() + static_cast<std::ptrdiff_t>(shift), hotWords_.end());
}

// Only memory is reset; the history in the settings stays, and loadHistory would bring it back.
void SearchData::resetForTests() {
    setKeyword(std::wstring());
    searchTerms_.clear();
    songs_.clear();
    artists_.clear();
    albums_.clear();
    hotWords_.clear();
    historyItems_.clear();
    historyTexts_.clear();
    window_ = nullptr;
}

// ---- the handler ----

void GatuSearchServiceHandler::onGatuSuccess(int32_t, CVGatuCell* cell, const rapidjson::Value* data) {
    const std::string api = cell != nullptr ? cell->apiName : std::string();
    // Stands in for a missing payload, so the parsers get a valid reference and reject it through
    // their IsObject test.
    static const rapidjson::Value kNull;
    const rapidjson::Value& payload = data != nullptr ? *data : kNull;
    SearchData& model = SearchData::sharedInstance();
    if (api == GatuApi::searchAutoTips) {
        if (model.parseSuggestions(payload)) post(model.window(), SearchData::kMsgSuggestions);
    } else if (api == GatuApi::getHotSearchWords) {
        model.parseHotWords(payload);
        // Posted whether or not the payload was usable, so an existing drop-down redraws its hot
        // words from the list as it now stands.
        model.notifyWindow();
        OutputDebugStringA("success!");
    }
    // Has to be the last statement, and the handler has to come from new. It also runs for an api
    // name that matches neither call.
    delete this;
}

void GatuSearchServiceHandler::onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) { delete this; }

void GatuSearchServiceHandler::requestSuggestions(const std::string& keyword) {
    // No pointer to the handler is kept here; the answer reaches the model through sharedInstance.
    gatuSearchAutoTips(keyword, new GatuSearchServiceHandler);
}

void GatuSearchServiceHandler::requestHotWords() { gatuGetHotSearchWords(new GatuSearchServiceHandler); }
