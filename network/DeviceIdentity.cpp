// Device identity: the user-agent library, the device-identity server over COM, the token, the ini.
#include "DeviceIdentity.h"

#include <vector>

#include "CVConstants.h"
#include "DeploymentKeys.h"
#include "IdentityText.h"
#include "IniStore.h"
#include "Md5Hash.h"
#include "TessaroLoader.h"
#include "WinCodePage.h"
#include "WinCom.h"
#include "WinFiles.h"
#include "WinLibrary.h"
#include "WinMessages.h"
#include "WinModule.h"
#include "WinTick.h"
#include "WinUtf.h"
#include "ZenDcpSdk.h"

namespace {

const wchar_t kWindowClass[] = L"ucorvowin.Window{6758590-biewenwoweisha-666-zhucezhege}";
const wchar_t kServerLibrary[] = L"ZenDcp_1.0.0.10.dll";
const char kMinimumServerVersion[] = "2.0.0.1";

// The server's texts are wide; the client keeps them as code page 936 bytes.
std::string narrow936(BSTR text) {
    if (!text) return std::string();
    const int length = static_cast<int>(SysStringLen(text));
    if (length == 0) return std::string();
    const int needed = WideCharToMultiByte(CP_GBK, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_GBK, 0, text, length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring serverPath() {
    // Asked again with twice the room while the answer fills the buffer (it was cut to fit).
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) >=
           buffer.size())
        buffer.assign(buffer.size() * 2, L'\0');
    std::wstring path(buffer.data(), length);
    const size_t slash = path.find_last_of(L'/');
    path = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    return path + L"/" + kServerLibrary;
}

// The token the server registers this client with: 8 random digits, then those digits masked with the
// application key, in upper-case hex. Empty without a key.
std::string applicationToken() {
    const std::string key = deployment::deviceAppKey();
    if (key.empty()) return std::string();
    const std::string digits = randomDigits(10000000, 99999999);
    if (digits.size() != 8) return std::string();
    return digits + toHexUpper(xorWithKey(digits, key));
}

// Asks a created server object for the identity; empty at the first step that fails.
std::string identityFrom(IZenDcp* server) {
    const std::string token = applicationToken();
    if (token.empty()) return std::string();
    BSTR version = nullptr;
    const HRESULT versionResult = server->getVersion(&version);
    const bool gotVersion = SUCCEEDED(versionResult) && version;
    const std::string versionText = narrow936(version);
    SysFreeString(version);
    if (!gotVersion || compareVersions(versionText, kMinimumServerVersion) < 0) return std::string();
    BSTR appToken = SysAllocString(plat::utf8ToWide(token).c_str());
    const HRESULT registered = server->registerApp(appToken);
    SysFreeString(appToken);
    if (FAILED(registered)) return std::string();
    BSTR id = nullptr;
    const HRESULT idResult = server->getDeviceId(&id);
    std::string ndid = SUCCEEDED(idResult) ? narrow936(id) : std::string();
    SysFreeString(id);
    return ndid;
}

}  // namespace

DeviceIdentity* DeviceIdentity::getInstance() {
    static DeviceIdentity* identity = new DeviceIdentity();
    return identity;
}

DeviceIdentity::DeviceIdentity() {
    WNDCLASSEXW windowClass{};
    windowClass.cbWndExtra = 4;
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
    // Lives until the process ends: the server looks for it while the program runs.
    CreateWindowExW(0, kWindowClass, L"dummy_name", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

std::string DeviceIdentity::getUA() {
    std::lock_guard hold(lock_);
    TessaroLoader loader;
    loader.reset();
    if (loader.load()) {
        std::string text;
        loader.getUA(text);
        ua_ = text;
    }
    return ua_;
}

std::string DeviceIdentity::getNdid() {
    std::lock_guard hold(lock_);
    if (!ndid_.empty()) return ndid_;
    ndid_ = IniStore::getInfoString(USER_NDID, "");
    if (!ndid_.empty()) return ndid_;
    ndid_ = askServer();
    // An empty identity is not written: the next call asks again.
    if (!ndid_.empty()) IniStore::setInfoString(USER_NDID, ndid_);
    return ndid_;
}

std::string DeviceIdentity::askServer() {
    CoInitialize(nullptr);
    const std::wstring path = serverPath();
    const std::wstring file = plat::utf8ToWide(plat::library::sharedObjectPath(plat::wideToUtf8(path)));
    HMODULE module = PathFileExistsW(file.c_str()) ? LoadLibraryW(path.c_str()) : nullptr;
    auto getClassObject =
        module ? reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject")) : nullptr;
    IClassFactory* factory = nullptr;
    IZenDcp* server = nullptr;
    if (getClassObject &&
        SUCCEEDED(getClassObject(CLSID_ZenDcp, IID_IClassFactory, reinterpret_cast<void**>(&factory))) &&
        factory) {
        if (FAILED(factory->CreateInstance(nullptr, IID_IZenDcp, reinterpret_cast<void**>(&server))))
            server = nullptr;
    }
    if (!server) {
        if (factory) factory->Release();
        if (module) FreeLibrary(module);
        CoUninitialize();
        return std::string();
    }
    std::string ndid = identityFrom(server);
    server->Release();
    factory->Release();
    CoUninitialize();
    // The library stays loaded: an object it made has lived in it.
    return ndid;
}

std::string DeviceIdentity::getNdidToken() {
    {
        std::lock_guard hold(lock_);
        if (!ndidToken_.empty()) return ndidToken_;
        ndidToken_ = IniStore::getInfoString(USER_NDID_TOKEN, "");
        if (!ndidToken_.empty()) return ndidToken_;
    }
    const std::string ndid = getNdid();
    const int32_t tick = static_cast<int32_t>(GetTickCount());
    const std::string seed = std::to_string(randomNumber()) + "-" + ndid + "-" + std::to_string(tick);
    std::lock_guard hold(lock_);
    ndidToken_ = Md5Hash(seed).toHexString();
    IniStore::setInfoString(USER_NDID_TOKEN, ndidToken_);
    return ndidToken_;
}

void DeviceIdentity::resetForTests() {
    DeviceIdentity* identity = getInstance();
    std::lock_guard hold(identity->lock_);
    identity->ua_.clear();
    identity->ndid_.clear();
    identity->ndidToken_.clear();
}
