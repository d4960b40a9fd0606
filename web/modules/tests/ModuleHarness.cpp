// The module suites' harness: the recording main window, confirm dialog, set-up, page calls and
// expected scripts.
#include "ModuleHarness.h"

#include "WinUtf.h"

namespace modules_test {

namespace {

constexpr UINT kRemoveAllDownloads = WM_USER + 127;  // 1151, from the confirm dialog
// The window procedure is a free function with no object of its own, so it finds the living
// ModuleHome through this pointer. The constructor sets it and the destructor clears it, which
// allows for one home at a time.
ModuleHome* currentHome = nullptr;

LRESULT homeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRemoveAllDownloads) {
        if (currentHome) ++currentHome->removeAllMessages;
        CVMusicManager::sharedDownloadManager()->removeAll();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Works on bytes, so a space becomes %20 and a two-byte UTF-8 "é" becomes %C3%A9. The loop
// variable is unsigned because isalnum is undefined for negative values and the shift below has to
// give an index from 0 to 15.
std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

bool ModuleConfirm::createWindow(HWND parent, const std::wstring& title, DWORD style, DWORD exStyle) {
    log_.events.push_back("create");
    log_.parent = parent;
    log_.title = title;
    log_.style = style;
    log_.exStyle = exStyle;
    return true;
}

// The owner kept here is the window showModal posts to, so a confirming dialog needs this call
// before it.
void ModuleConfirm::setType(HWND owner, int type) {
    log_.events.push_back("type:" + std::to_string(type));
    log_.owner = owner;
}

void ModuleConfirm::showModal() {
    log_.events.push_back("modal");
    // Posted rather than sent: showModal returns first, and the removal runs when messages are
    // next pumped, which call() does before it returns.
    if (log_.confirm) PostMessageW(log_.owner, kRemoveAllDownloads, 0, 0);
}

ModuleHome::ModuleHome() {
    WNDCLASSEXW windowClass{};
    windowClass.lpfnWndProc = &homeProcedure;
    windowClass.lpszClassName = L"ModuleTestHome";
    RegisterClassExW(&windowClass);  // once per process; later calls find it there
    window = CreateWindowExW(0, L"ModuleTestHome", L"home", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                             nullptr, nullptr, nullptr);
    currentHome = this;
}

ModuleHome::~ModuleHome() {
    // DestroyWindow sends its last messages through homeProcedure, so the pointer is cleared
    // first.
    currentHome = nullptr;
    DestroyWindow(window);
}

void ModuleTest::SetUp() {
    DownloadTest::SetUp();
    installLibraryNetworkHooks();
    FavoritesService::resetForTests();
    setToastPresenter(&home);
    setMainWindowControl(&home);
    setPageNavigator(&home);
    setPurchasePrompts(&prompts);
    setUserSession(&users);
    setSignInHost(&signIn);
    loginWindowsSignIn("");
    // Each dialog asked for is a new ModuleConfirm, but all write to the one log, so the events of
    // several dialogs follow each other in it.
    setConfirmDialogFactory([this] { return std::make_unique<ModuleConfirm>(confirms); });
    plat::shell::startCapture();
    web_test::useServiceHost("http://service.test");
    page = new web_test::PageBrowser("http://service.test/music.html");
    control = std::make_unique<CVMusicWebControl>();
}

void ModuleTest::TearDown() {
    control.reset();
    settle();
    // An EXPECT, so that a timeout fails the test and still lets the rest of the clean-up run.
    EXPECT_TRUE(CVImport::GetInstance()->waitForImports(20s));
    settle();
    plat::dialogs::reset();
    plat::shell::stopCapture();
    setConfirmDialogFactory(nullptr);
    DownloadTest::TearDown();
    FavoritesService::resetForTests();
    LoginManager::setFavoritesSync({});
    setSignInHost(nullptr);
    setUserSession(nullptr);
    setPurchasePrompts(nullptr);
    setPageNavigator(nullptr);
    setMainWindowControl(nullptr);
    setToastPresenter(nullptr);
}

// With the default ticket, an argument id of "a b" ends the URL with ?ticket=7&id=a%20b. Only
// values are encoded; module, method, keys and ticket must already be fit for a URL.
void ModuleTest::call(const std::string& module, const std::string& method,
                      const std::vector<std::pair<std::string, std::string>>& arguments,
                      const std::string& ticket) {
    std::string url = "raraduri://" + module + "/" + method + "?ticket=" + ticket;
    for (const auto& [key, value] : arguments) url += "&" + key + "=" + percentEncoded(value);
    ASSERT_TRUE(control->onBeforeBrowse(page, plat::utf8ToWide(url)));
    plat::messages::pumpPending();
}

// The ticket is written bare, as {"ticket":7,"code":200}, while error() puts it in single quotes,
// as '7'. Comparisons are of exact text, so the two forms are not interchangeable.
std::string ModuleTest::success(const std::string& json, const std::string& ticket) {
    return "window.RaRaduri._handleSuccessMessageFromNative({\"ticket\":" + ticket + ",\"code\":200}," +
           json + ");";
}

std::string ModuleTest::error(const std::string& json, const std::string& ticket) {
    return "RaRaduri._handleErrorMessageFromNative({cv_ticket:'" + ticket + "'}," + json + ");";
}

CVMusic* ModuleTest::importLocal(const std::string& name) {
    const std::filesystem::path file = media::copyTo(media::fixture("notag.mp3"), temp / "local" / name);
    auto* record = new CVMusic(std::string());
    record->localPath = file.string();
    record->songName = name;
    std::vector<CVMusic*> records{record};
    library->addLocalMusics(records);
    // The import has to be drained before the lookup by path can find its record.
    drain();
    return library->findLocalMusicByPath(file.string());
}

}  // namespace modules_test
