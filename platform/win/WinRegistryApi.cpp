// Registry handles over the typed store, the two views and the application's machine GUID.
#include "WinRegistryApi.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "WinRegistry.h"
#include "WinUtf.h"

// Turns registry open, query and close calls into lookups in the typed store. Opening resolves a
// parent and a subkey to a root and a full path, maps the path for the 32-bit view, then checks
// denial and existence. The handle carries just that root and path, so a query reads the store
// afresh and sees later changes. Where the store holds no machine GUID, opening and querying both
// fall back on one computed from the machine id file, whose path is shared state under a mutex. An
// opened handle is closed once and not used afterwards.
struct RegKeyObject {
    plat::reg::Root root;
    std::wstring path;  // as the store names it: the view already applied
};

namespace {

using plat::reg::lowerAscii;
using plat::reg::trimSeparators;

const std::wstring kSoftware = L"software";
const std::wstring kWow6432 = L"wow6432node";
const std::wstring kCryptographyKey = L"software\\microsoft\\cryptography";
const std::wstring kMachineGuid = L"machineguid";
// What the machine id is keyed with: names this application, so its GUID matches no other program's.
constexpr char kApplicationId[] = "Corvo MachineGuid";

std::wstring firstComponent(const std::wstring& path) { return path.substr(0, path.find(L'\\')); }

// HKLM\Software\X in the 32-bit view is HKLM\Software\WOW6432Node\X.
std::wstring applyView(plat::reg::Root root, const std::wstring& path, REGSAM access) {
    if (!(access & KEY_WOW64_32KEY) || root != plat::reg::Root::LocalMachine) return path;
    if (lowerAscii(firstComponent(path)) != kSoftware) return path;
    const size_t slash = path.find(L'\\');
    const std::wstring rest = slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
    // A path that already names the node is kept, so the node is not inserted twice.
    if (lowerAscii(firstComponent(rest)) == kWow6432) return path;
    // The cut by length works because the first component was just found equal to kSoftware but
    // for case, and it keeps the caller's spelling: Software\Foo becomes Software\WOW6432Node\Foo,
    // and Software alone becomes Software\WOW6432Node.
    return path.substr(0, kSoftware.size()) + L"\\WOW6432Node" + (rest.empty() ? L"" : L"\\" + rest);
}

// The two roots are fixed numbers cast to handles, not objects, so they must be told apart before
// a handle is dereferenced or deleted.
bool isRoot(HKEY key) { return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE; }

// A path mapped to the 32-bit view contains the extra node and does not match here, which keeps
// the computed GUID to the 64-bit view.
bool answersMachineGuid(const RegKeyObject& key) {
    return key.root == plat::reg::Root::LocalMachine && lowerAscii(key.path) == kCryptographyKey;
}

std::mutex machineIdLock;
std::optional<std::string> machineIdFile = "/etc/machine-id";  // guarded by machineIdLock

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

LONG copyOut(const void* bytes, DWORD size, LPBYTE data, LPDWORD dataSize) {
    if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // The caller's capacity is read before the needed size overwrites it. For a 4-byte number and
    // room for 2, the size becomes 4, nothing is copied and ERROR_MORE_DATA is returned.
    const DWORD room = *dataSize;
    *dataSize = size;
    if (!data) return ERROR_SUCCESS;
    if (room < size) return ERROR_MORE_DATA;
    std::memcpy(data, bytes, size);
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExW(HKEY parent, const wchar_t* subKey, DWORD, REGSAM access, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if ((access & KEY_WOW64_32KEY) && (access & KEY_WOW64_64KEY)) return ERROR_INVALID_PARAMETER;
    plat::reg::Root root;
    std::wstring path;
    if (parent == HKEY_CURRENT_USER) {
        root = plat::reg::Root::CurrentUser;
    } else if (parent == HKEY_LOCAL_MACHINE) {
        root = plat::reg::Root::LocalMachine;
    } else if (parent && !isRoot(parent)) {
        root = parent->root;
        path = parent->path;
    } else {
        return ERROR_INVALID_HANDLE;
    }
    const std::wstring sub = trimSeparators(subKey ? subKey : L"");
    if (!sub.empty()) path = path.empty() ? sub : path + L"\\" + sub;
    // The view is applied only when opening from a root; below an opened handle the path keeps
    // whatever mapping the parent got.
    if (isRoot(parent)) path = applyView(root, path, access);
    if (plat::reg::isDenied(root, path)) return ERROR_ACCESS_DENIED;
    auto key = std::make_unique<RegKeyObject>(RegKeyObject{root, path});
    // The cryptography key opens even with nothing stored there, provided the GUID can be
    // computed; otherwise no caller could get a handle to query it.
    if (!plat::reg::keyExists(root, path) &&
        !(answersMachineGuid(*key) && plat::reg::applicationMachineGuid()))
        return ERROR_FILE_NOT_FOUND;
    *result = key.release();
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    if (!key || isRoot(key)) return ERROR_INVALID_HANDLE;
    const std::wstring name = valueName ? valueName : L"";
    std::optional<std::wstring> text = plat::reg::readString(key->root, key->path, name);
    // readString also gives nullopt for a value of another type, so the readDword test keeps a
    // stored number from being hidden by the computed GUID.
    if (!text && answersMachineGuid(*key) && lowerAscii(name) == kMachineGuid &&
        !plat::reg::readDword(key->root, key->path, name))
        text = plat::reg::applicationMachineGuid();
    if (text) {
        if (type) *type = REG_SZ;
        // The size counts the terminator: a GUID of 36 characters takes 37 * sizeof(wchar_t)
        // bytes, 148 where wchar_t has 4.
        return copyOut(text->c_str(), static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)), data,
                       dataSize);
    }
    if (const std::optional<uint32_t> number = plat::reg::readDword(key->root, key->path, name)) {
        if (type) *type = REG_DWORD;
        return copyOut(&*number, sizeof(uint32_t), data, dataSize);
    }
    // The reads answer nullopt for a denied key and for a missing value alike, so denial is asked
    // for separately.
    return plat::reg::isDenied(key->root, key->path) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

LONG RegCloseKey(HKEY key) {
    if (!key || isRoot(key)) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

namespace plat::reg {

std::optional<std::wstring> applicationMachineGuid() {
    std::optional<std::string> file;
    {
        // The path is copied out so that the file is read without holding the lock.
        std::lock_guard hold(machineIdLock);
        file = machineIdFile;
    }
    if (!file) return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    // getline has dropped the newline; any other extra character, such as a carriage return, makes
    // the line too long and it is refused.
    if (text.size() != 32) return std::nullopt;
    uint8_t id[16];
    for (size_t i = 0; i < 16; ++i) {
        const int high = hexDigit(text[2 * i]), low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // Keyed by the machine id, over the application's name: the id itself cannot be recovered from it.
    gchar* mac =
        g_compute_hmac_for_data(G_CHECKSUM_SHA256, id, sizeof id,
                                reinterpret_cast<const guchar*>(kApplicationId), sizeof kApplicationId - 1);
    // The digest comes as 64 hexadecimal digits; the first 32 fill these 16 bytes.
    uint8_t guid[16];
    for (size_t i = 0; i < 16; ++i)
        guid[i] = static_cast<uint8_t>(hexDigit(mac[2 * i]) << 4 | hexDigit(mac[2 * i + 1]));
    g_free(mac);
    // Only the high four bits change: 0xA7 becomes 0x47.
    guid[6] = static_cast<uint8_t>((guid[6] & 0x0F) | 0x40);  // a random (version 4) GUID
    // The top two bits become 10, the variant standard GUIDs carry: 0xFF becomes 0xBF.
    guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);
    // 32 digits, 4 hyphens and the terminator.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  guid[0], guid[1], guid[2], guid[3], guid[4], guid[5], guid[6], guid[7], guid[8], guid[9],
                  guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
    return plat::utf8ToWide(out);
}

void setMachineIdFileForTests(std::optional<std::string> path) {
    std::lock_guard hold(machineIdLock);
    machineIdFile = std::move(path);
}

void resetMachineIdFileForTests() { setMachineIdFileForTests("/etc/machine-id"); }

}  // namespace plat::reg
