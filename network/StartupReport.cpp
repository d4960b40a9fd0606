// The machine id read from the registry and the start-up page report sent with it.
#include "StartupReport.h"

#include <vector>

#include "CVConstants.h"
#include "CVNetWork.h"
#include "IniStore.h"
#include "TextUtils.h"
#include "WinMessageBox.h"
#include "WinRegistryApi.h"

namespace {

// The value, or nothing when the key or the value is missing in that view.
std::wstring readMachineGuid(REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Cryptography", 0, KEY_READ | view, &key) !=
        ERROR_SUCCESS)
        return std::wstring();
    std::wstring value;
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns the type and the size in bytes; anything
    // but a non-empty REG_SZ is treated as missing.
    if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size >= sizeof(wchar_t)) {
        // One zeroed character more than the value needs, since the registry does not guarantee a
        // terminating NUL. A 36-character id stored with its NUL takes 74 bytes, so the buffer has
        // 38 characters.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        // If the value has grown beyond the given size since the first query, this fails and the
        // result stays empty.
        if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                             &size) == ERROR_SUCCESS)
            value = buffer.data();
    }
    RegCloseKey(key);
    return value;
}

}  // namespace

std::wstring getMachineId() {
    std::wstring id = readMachineGuid(KEY_WOW64_32KEY);
    if (id.empty()) id = readMachineGuid(KEY_WOW64_64KEY);
    return id.empty() ? MACHINE_ID_PLACEHOLDER : id;
}

void sendStartupPageReport(const std::wstring& version) {
    const std::wstring mid = getMachineId();
    // The box is modal, so the report waits until it is closed; either button lets it go out.
    if (IniStore::getInfoInt("test_id_section", "id", 0) != 0)
        MessageBoxW(nullptr, mid.c_str(), L"测试机器id", MB_OKCANCEL);
    const std::string address = STATISTICS_URL + "?v=" + wstringToAnsi(version) +
                                "&os=winOS&type=page&point=k9r2m.9.8.7" + "&mid=" + wstringToAnsi(mid);
    // No delegate is passed, so nothing here learns whether the report arrived.
    CVNetWork::getInstance()->requestUrl(address);
}
