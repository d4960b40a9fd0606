// UTF-8 through our own codec, the ANSI page through glibc iconv with the replacement done by hand,
// since iconv stops at the first character the target page cannot hold.
#include "WinCodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "WinUtf.h"

namespace {

// Converts text between wide strings and UTF-8, the ANSI page or GBK, and works out the ANSI page
// from a locale name. The two public conversions check their arguments, measure the source,
// convert all of it into a temporary string and let deliver answer with a length or a copy, so
// asking for the length costs a full conversion. The ANSI page's iconv name is one process-wide
// string behind a mutex. Descriptors belong to a thread and compare page names on each use, so a
// page change reaches a thread at its next conversion.
constexpr wchar_t kReplacement = 0xFFFD;

// The page of each language as the system locale of that language gives it; languages not listed
// (Unicode-only ones among them) take the Western European page.
struct LanguagePage {
    // Compared whole and case-sensitively with the part of the locale name before the first "_",
    // "." or "@".
    const char* language;
    UINT page;
};
constexpr LanguagePage kLanguagePages[] = {
    {"zh", 936},  {"ja", 932},  {"ko", 949},   {"th", 874},   {"vi", 1258}, {"el", 1253}, {"tr", 1254},
    {"az", 1254}, {"uz", 1254}, {"he", 1255},  {"iw", 1255},  {"yi", 1255}, {"ar", 1256}, {"fa", 1256},
    {"ur", 1256}, {"ps", 1256}, {"ug", 1256},  {"ckb", 1256}, {"lt", 1257}, {"lv", 1257}, {"et", 1257},
    {"pl", 1250}, {"cs", 1250}, {"sk", 1250},  {"hu", 1250},  {"hr", 1250}, {"sl", 1250}, {"ro", 1250},
    {"sq", 1250}, {"bs", 1250}, {"hsb", 1250}, {"dsb", 1250}, {"ru", 1251}, {"uk", 1251}, {"be", 1251},
    {"bg", 1251}, {"mk", 1251}, {"sr", 1251},  {"kk", 1251},  {"ky", 1251}, {"mn", 1251}, {"tt", 1251},
    {"ba", 1251}, {"tg", 1251}, {"sah", 1251},
};

std::mutex& pageMutex() {
    static std::mutex m;
    return m;
}

std::string localePage() {
    return plat::codepage::iconvNameOf(
        plat::codepage::ansiCodePageForLocale(plat::codepage::ctypeLocaleName()));
}

std::string& pageName() {
    // Filled on first use, so callers must hold pageMutex. localePage reads only the environment
    // and never takes that mutex, so it cannot deadlock here.
    static std::string name = localePage();
    return name;
}

// One conversion descriptor per thread, direction and page kind, reopened when the page changes.
class Converter {
public:
    Converter(bool toWide) : toWide_(toWide) {}
    ~Converter() { close(); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Reuses the open descriptor while the page name is unchanged. A failed open leaves cd_
    // invalid, so the next call tries again even for the same name.
    iconv_t get(const std::string& page) {
        if (cd_ != invalid() && page == page_) {
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
            return cd_;
        }
        close();
        page_ = page;
        cd_ = toWide_ ? iconv_open("WCHAR_T", page.c_str()) : iconv_open(page.c_str(), "WCHAR_T");
        return cd_;
    }

    // iconv_open reports failure as -1 rather than null, so the same value also marks "nothing
    // open".
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    void close() {
        if (cd_ != invalid()) iconv_close(cd_);
        cd_ = invalid();
    }

    bool toWide_;
    std::string page_;
    iconv_t cd_ = invalid();
};

// The ANSI page follows the setting; a numbered page is always the same one.
Converter& converterFor(UINT codePage, bool toWide) {
    // A descriptor carries shift state and must not be used by two threads at once, hence
    // thread_local. GBK has its own pair, so alternating between it and the ANSI page reopens
    // nothing.
    thread_local Converter ansiIn(true), ansiOut(false), gbkIn(true), gbkOut(false);
    if (codePage == CP_GBK) return toWide ? gbkIn : gbkOut;
    return toWide ? ansiIn : ansiOut;
}

std::string pageFor(UINT codePage) { return codePage == CP_GBK ? "GBK" : plat::codepage::ansiCodePage(); }

bool ansiToWide(UINT codePage, std::string_view in, std::wstring& out) {
    iconv_t cd = converterFor(codePage, true).get(pageFor(codePage));
    if (cd == Converter::invalid()) return false;
    out.clear();
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    // The extra room is only a starting size: when a chunk fills up, E2BIG sends the loop round
    // again with the chunk emptied.
    std::wstring chunk(in.size() + 4, L'\0');
    while (srcLeft > 0) {
        char* dst = reinterpret_cast<char*>(chunk.data());
        size_t dstLeft = chunk.size() * sizeof(wchar_t);
        // iconv moves src and srcLeft past what it converted even when it fails, so the good text
        // is kept and src stands on the offending byte.
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk.data(), (chunk.size() * sizeof(wchar_t) - dstLeft) / sizeof(wchar_t));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // A byte that starts no character of the page, or a character cut off at the end.
        out.push_back(kReplacement);
        // Only one byte is skipped, since the next may start a valid character. A lone lead byte
        // at the end gives one U+FFFD, and srcLeft reaching 0 ends the loop.
        ++src;
        --srcLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

// usedDefault is only ever raised here, so the caller must start it at false.
bool wideToAnsi(UINT codePage, std::wstring_view in, std::string& out, bool& usedDefault) {
    iconv_t cd = converterFor(codePage, false).get(pageFor(codePage));
    if (cd == Converter::invalid()) return false;
    out.clear();
    char* src = reinterpret_cast<char*>(const_cast<wchar_t*>(in.data()));
    size_t srcLeft = in.size() * sizeof(wchar_t);
    std::string chunk(in.size() * 4 + 16, '\0');
    while (srcLeft > 0) {
        char* dst = chunk.data();
        size_t dstLeft = chunk.size();
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk.data(), chunk.size() - dstLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        out.push_back('?');
        usedDefault = true;
        // The source is counted in bytes, so dropping one character means stepping over a whole
        // wchar_t.
        src += sizeof(wchar_t);
        // Capped at what is left, because srcLeft is unsigned and would wrap round to a huge
        // count.
        srcLeft -= srcLeft < sizeof(wchar_t) ? srcLeft : sizeof(wchar_t);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Some stateful pages need a closing shift sequence.
    char* dst = chunk.data();
    size_t dstLeft = chunk.size();
    // With a null source and a real output buffer, iconv writes the bytes that return to the
    // initial state. A page without shift states writes none, and the append adds nothing.
    if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1))
        out.append(chunk.data(), chunk.size() - dstLeft);
    return true;
}

template <typename Char>
size_t lengthOf(const Char* src, int srcLen) {
    if (srcLen >= 0) return static_cast<size_t>(srcLen);
    // Callers have already refused anything below -1, so a negative length means "up to the
    // terminator": "abc" counts as 4.
    return std::char_traits<Char>::length(src) + 1;  // the terminator is converted too
}

template <typename Char, typename Out>
int deliver(const std::basic_string<Char>& result, Out* dst, int dstLen) {
    if (result.size() > static_cast<size_t>(INT32_MAX)) return 0;
    const int needed = static_cast<int>(result.size());
    // Comes before the null check, so a length query may pass a null dst.
    if (dstLen == 0) return needed;
    // A short buffer is left untouched rather than filled in part: "AB" with its terminator needs
    // 3, so dstLen 2 returns 0.
    if (!dst || dstLen < needed) return 0;
    std::memcpy(dst, result.data(), result.size() * sizeof(Char));
    return needed;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD, const char* src, int srcLen, wchar_t* dst, int dstLen) {
    // A srcLen of 0 is refused, but an empty string passed with -1 still converts its terminator
    // and gives 1.
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0) return 0;
    const std::string_view in(src, lengthOf(src, srcLen));
    std::wstring out;
    if (codePage == CP_UTF8) {
        out = plat::utf8ToWide(in);
    } else if (codePage == CP_ACP || codePage == CP_GBK) {
        if (!ansiToWide(codePage, in, out)) return 0;
    } else {
        return 0;
    }
    return deliver(out, dst, dstLen);
}

int WideCharToMultiByte(UINT codePage, DWORD, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char*, BOOL* usedDefault) {
    // Cleared before the argument checks, so a call that fails early still leaves a defined value.
    if (usedDefault) *usedDefault = 0;
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0) return 0;
    const std::wstring_view in(src, lengthOf(src, srcLen));
    std::string out;
    bool replaced = false;
    if (codePage == CP_UTF8) {
        out = plat::wideToUtf8(in);
    } else if (codePage == CP_ACP || codePage == CP_GBK) {
        if (!wideToAnsi(codePage, in, out, replaced)) return 0;
    } else {
        return 0;
    }
    // Set before deliver, so a length query or a short buffer also reports whether characters were
    // replaced.
    if (usedDefault) *usedDefault = replaced ? 1 : 0;
    return deliver(out, dst, dstLen);
}

namespace plat::codepage {

UINT ansiCodePageForLocale(const std::string& locale) {
    // language[_territory][.codeset][@modifier]; the codeset does not matter, as a UTF-8 system
    // locale still has the ANSI page of its language.
    const size_t languageEnd = locale.find_first_of("_.@");
    // Without a separator languageEnd is npos, and substr then takes the whole name.
    const std::string language = locale.substr(0, languageEnd);
    if (language.empty() || language == "C" || language == "POSIX") return kDefaultAnsiCodePage;
    const size_t at = locale.find('@');
    const std::string modifier = at == std::string::npos ? std::string() : locale.substr(at + 1);
    std::string territory;
    if (languageEnd != std::string::npos && locale[languageEnd] == '_') {
        const size_t end = locale.find_first_of(".@", languageEnd);
        // For "zh_TW.UTF-8" languageEnd is 2 and end is 5, so 5 - 2 - 1 = 2 characters are taken:
        // "TW".
        territory = locale.substr(languageEnd + 1,
                                  end == std::string::npos ? std::string::npos : end - languageEnd - 1);
    }
    // Chinese, Serbian, Uzbek and Azerbaijani are settled before the table, because their page
    // also depends on the territory or the modifier. "zh_TW" gives 950 and "sr_RS@latin" gives
    // 1250.
    if (language == "zh") return territory == "TW" || territory == "HK" || territory == "MO" ? 950 : 936;
    if (language == "sr") return modifier == "latin" ? 1250 : 1251;
    if ((language == "uz" || language == "az") && modifier == "cyrillic") return 1251;
    for (const LanguagePage& entry : kLanguagePages)
        if (language == entry.language) return entry.page;
    return 1252;
}

std::string iconvNameOf(UINT page) {
    // GBK under that name: page 936 has always been converted as GBK here.
    if (page == CP_GBK) return "GBK";
    return "CP" + std::to_string(page);
}

std::string ctypeLocaleName() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as unset, and the next one is tried.
        if (value != nullptr && *value != '\0') return value;
    }
    return std::string();
}

std::string ansiCodePage() {
    std::lock_guard lock(pageMutex());
    return pageName();
}

void setAnsiCodePage(const std::string& iconvName) {
    std::lock_guard lock(pageMutex());
    pageName() = iconvName;
}

// The environment is read before setAnsiCodePage takes the mutex.
void reset() { setAnsiCodePage(localePage()); }

}  // namespace plat::codepage
