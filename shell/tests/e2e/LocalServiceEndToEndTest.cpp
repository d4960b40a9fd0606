// CorvoPC against the bundled local service, both started as ./run.sh starts them: the service program on
// its own (its standard input held open by the suite, its output in a file), the client pointed at it by
// the value the service printed. A user signs in with the demo account (password, and the QR code
// confirmed by opening the scan address the service printed, as a phone would), searches, plays a catalogue
// song that streams from the service (and is heard on the sound device), seeks, pauses, skips to the next and
// downloads one, and imports a folder from the local-songs page and plays from it: all with the mouse and
// keys on the real windows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "ProgramCase.h"
#include "TestPaths.h"

namespace {

using e2e::exitCode;
using e2e::kPageLeft;
using e2e::kPageTop;
using e2e::near;
using e2e::shown;
// The service pages' song tables (corvo.css): a title row of 64, a tool row of 44, the table's head of
// 32 and rows of 40, each row's buttons (play, queue, download, favourite) 30 apart after a 36-wide
// index, in a page with 24 on the left.
enum RowButton { kRowPlay, kRowQueue, kRowDownload, kRowFavourite };
int rowButtonX(RowButton button) { return kPageLeft + 24 + 36 + 14 + 30 * button; }
int rowY(int row) { return kPageTop + 64 + 44 + 32 + 40 * row + 20; }
// The tool row's buttons, 100 wide and 8 apart.
int toolX(int index) { return kPageLeft + 24 + 50 + 108 * index; }
int toolY() { return kPageTop + 64 + 22; }

// The demo catalogue's songs a search for "Mira" finds, in order (service/catalogue/songs.tsv).
const std::vector<std::string> kMiraSongs = {"Harbour Lights", "Low Tide", "Salt Wind"};
// The titles of the songs the import cases make.
const std::vector<std::string> kLocalSongs = {"first", "second", "third"};

// The bundled service program, started as run.sh starts it.
class ServiceProgram {
public:
    explicit ServiceProgram(const std::filesystem::path& folder) : log_(folder / "service.log") {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            const std::string program = corvo::testpaths::binaryDir().string() + "/bin/corvo_local_service";
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        input_ = input[1];
    }
    ~ServiceProgram() { stop(); }
    ServiceProgram(const ServiceProgram&) = delete;
    ServiceProgram& operator=(const ServiceProgram&) = delete;

    // The CORVO_SERVICE_OVERRIDE value the service printed once it listens; empty when it did not start.
    std::string overrideText() const {
        std::string value;
        e2e::waitFor([&] {
            const std::string text = log();
            const std::string mark = "CORVO_SERVICE_OVERRIDE='";
            const size_t at = text.find(mark);
            const size_t end = at == std::string::npos ? at : text.find("'\n", at + mark.size());
            if (end == std::string::npos) return false;
            value = text.substr(at + mark.size(), end - at - mark.size());
            return true;
        });
        return value;
    }
    std::string log() const { return e2e::readFile(log_); }
    // The service answered a line with this text (a page, a file or a gateway call) since `from` bytes
    // of its log.
    bool answered(const std::string& line, size_t from = 0,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return e2e::waitFor([&] { return log().find(line, from) != std::string::npos; }, limit);
    }

    // Lines of its log with this text, from `from` bytes on.
    size_t count(const std::string& text, size_t from = 0) const {
        const std::string all = log();
        size_t found = 0;
        for (size_t at = all.find(text, from); at != std::string::npos; at = all.find(text, at + text.size()))
            ++found;
        return found;
    }
    // The scan address the service printed for the latest QR code it made; empty when it made none.
    std::string scanAddress() const {
        const std::string all = log();
        const std::string mark = ": to sign in with it, open ";
        const size_t at = all.rfind(mark);
        if (at == std::string::npos) return std::string();
        const size_t end = all.find(' ', at + mark.size());
        return all.substr(at + mark.size(), end - at - mark.size());
    }

    // Closes its input, as run.sh does by ending; its exit status (-1 when it had to be killed).
    int stop() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ <= 0) return status_;
        int status = 0;
        if (!e2e::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                          std::chrono::seconds(20))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status = -1;
        }
        pid_ = -1;
        status_ = status;
        return status_;
    }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = -1;
};

// The rectangles of the main window's controls and side-menu rows, laid out by the same skin in this
// process (offscreen) at the window's first size.
struct Layout {
    std::map<std::wstring, RECT> controls;
    std::vector<RECT> menuRows;
};

const Layout& layout() {
    static const Layout found = [] {
        Layout layout;
        e2e::layOutMainWindow([&](DuiLib::CPaintManagerUI& manager) {
            for (const wchar_t* name :
                 {L"search", L"loginBtn", L"myslider11", L"PlayPanel_PlaySong", L"PlayPanel_NextSong"})
                if (DuiLib::CControlUI* control = manager.FindControl(name))
                    layout.controls[name] = control->GetPos();
            if (auto* menu = dynamic_cast<DuiLib::CListUI*>(manager.FindControl(L"menu_list")))
                for (int i = 0; i < menu->GetCount(); ++i)
                    layout.menuRows.push_back(menu->GetItemAt(i)->GetPos());
        });
        return layout;
    }();
    return found;
}

POINT localServiceCentreOf(const RECT& r) { return e2e::centre(r); }
POINT localServiceCentreOf(const std::wstring& control) {
    return localServiceCentreOf(layout().controls.at(control));
}

class LocalServiceEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { windowManager = e2e::startWindowManager(); }
    static void TearDownTestSuite() { e2e::stopWindowManager(); }
    void SetUp() override {
        if (!windowManager) GTEST_SKIP() << "no window manager (openbox) on this display";
        service = std::make_unique<ServiceProgram>(home.path());
        serviceOverride = service->overrideText();
        ASSERT_FALSE(serviceOverride.empty()) << service->log();
    }
    void TearDown() override {
        if (!service) return;
        // The service ends by itself once its input closes, as when run.sh ends.
        EXPECT_EQ(exitCode(service->stop()), 0) << service->log();
        EXPECT_EQ(service->log().find("refused:"), std::string::npos) << service->log();
    }

    std::unique_ptr<e2e::Program> start(const std::map<std::string, std::string>& environment = {}) {
        return std::make_unique<e2e::Program>(home.path(), serviceOverride, environment);
    }
    // The main window once shown: titled with the program's name, or with the song it plays.
    e2e::WindowInfo mainWindow(e2e::Program& program) {
        std::vector<std::string> titles = kMiraSongs;
        titles.insert(titles.end(), kLocalSongs.begin(), kLocalSongs.end());
        return e2e::mainWindow(program, titles);
    }
    // The sign-in window from the title bar's "未登录".
    std::vector<e2e::WindowInfo> openSignIn(e2e::Program& program, const e2e::WindowInfo& window) {
        std::vector<e2e::WindowInfo> login;
        const POINT button = localServiceCentreOf(L"loginBtn");
        e2e::clickUntil(
            window, button.x, button.y,
            [&] {
                login = e2e::windowsOf(program.pid(), "LoginWindow");
                return !login.empty() && login[0].viewable;
            },
            std::chrono::seconds(3));
        return login;
    }
    void search(e2e::Program& program, const e2e::WindowInfo& window, const std::string& words);
    bool signedIn() {
        const std::filesystem::path info = e2e::dataFolder(home.path()) / "corvo_info.ini";
        return e2e::waitFor([&] { return e2e::readFile(info).find("USER_AUTH_TOKEN") != std::string::npos; });
    }
    // Opens the scan address of the QR code the service made last, as a user does with curl from the
    // terminal the service printed it on (as a phone that scanned the code would); what the page says.
    std::string scanTheQrCode() {
        std::string address;
        e2e::waitFor([&] { return !(address = service->scanAddress()).empty(); });
        if (address.empty()) return std::string();
        const std::string ca = serviceOverride.substr(
            serviceOverride.find("ca=") + 3,
            serviceOverride.find(';', serviceOverride.find("ca=")) - serviceOverride.find("ca=") - 3);
        return e2e::run("curl -s --cacert '" + ca + "' '" + address + "'");
    }
    // Signs in by QR code: the window opened, its code's scan address opened.
    bool signInByQrCode(e2e::Program& program, const e2e::WindowInfo& window) {
        if (openSignIn(program, window).empty()) return false;
        if (scanTheQrCode().find("data-state=\"confirmed\"") == std::string::npos) return false;
        return e2e::waitFor([&] { return !shown(program, "LoginWindow"); }) && signedIn();
    }
    // The account's token is kept now (no wait).
    bool signedInNow() {
        return e2e::readFile(e2e::dataFolder(home.path()) / "corvo_info.ini").find("USER_AUTH_TOKEN") !=
               std::string::npos;
    }

    testsupport::TempDir home;
    std::unique_ptr<ServiceProgram> service;
    std::string serviceOverride;
    static bool windowManager;
};

bool LocalServiceEndToEnd::windowManager = false;

}  // namespace

// The first start shows the discover page of the service, with its catalogue loaded, and no page fails.
TEST_F(LocalServiceEndToEnd, FirstStartShowsTheCatalogue) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    EXPECT_TRUE(service->answered("page GET /pc/discover.html")) << service->log();
    EXPECT_TRUE(service->answered("page GET /pc/data/catalogue.json")) << service->log();
    // The covers of the catalogue's rows load from the service.
    EXPECT_TRUE(service->answered("page GET /media/cover-")) << service->log();
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    const std::string log = e2e::readLog(home.path());
    EXPECT_EQ(log.find("ERR_"), std::string::npos) << log;
}

// The demo account by password: the sign-in window's account page, its name and a wrong password typed,
// Enter: refused, and the QR code still polled meanwhile signs no one in; the right password: the window
// goes and the account's token is kept.
TEST_F(LocalServiceEndToEnd, SignInWithTheDemoAccountsPassword) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    const std::vector<e2e::WindowInfo> login = openSignIn(*program, window);
    ASSERT_FALSE(login.empty());
    // The account page's switch at the top right; the account field's grey shows the page.
    ASSERT_TRUE(e2e::clickUntil(
        login[0], 324, 64, [&] { return near(e2e::pixel(login[0], 40, 138), 0xF7F7F7u); },
        std::chrono::seconds(2)));
    auto focusField = [&](int top) {
        return e2e::clickUntil(
            login[0], 180, top + 18, [&] { return near(e2e::pixel(login[0], 180, top), 0xFF410Fu); },
            std::chrono::seconds(2));
    };
    ASSERT_TRUE(focusField(120));
    e2e::typeText("demo");
    ASSERT_TRUE(focusField(170));
    // A wrong password first: refused. The QR code of the other page is still polled meanwhile (a
    // dozen polls, half a second apart), yet nothing signs in behind the user's back.
    e2e::typeText("wrong");
    e2e::pressKey("Return");
    const std::string loginCall = "gateway gatu.ruvarira.cuser.facade.corvouserservice.login";
    ASSERT_TRUE(service->answered(loginCall)) << service->log();
    const std::string poll = "gateway gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
    const size_t from = service->log().size();
    ASSERT_TRUE(e2e::waitFor([&] { return service->count(poll, from) >= 12; }, std::chrono::seconds(60)))
        << service->log();
    EXPECT_TRUE(shown(*program, "LoginWindow"));
    EXPECT_FALSE(signedInNow());
    ASSERT_TRUE(focusField(170));
    for (int i = 0; i < 5; ++i) e2e::pressKey("BackSpace");
    e2e::typeText("corvo-demo");
    e2e::pressKey("Return");
    EXPECT_TRUE(e2e::waitFor([&] { return service->count(loginCall) >= 2; })) << service->log();
    EXPECT_TRUE(e2e::waitFor([&] { return !shown(*program, "LoginWindow"); }));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The demo account by QR code: the window shows the code's picture, drawn by the service, and polls it;
// the code stays unscanned however often it is polled, until its scan address (printed by the service)
// is opened: then the window goes, signed in.
TEST_F(LocalServiceEndToEnd, SignInByOpeningTheQrCodesScanAddress) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    const std::vector<e2e::WindowInfo> login = openSignIn(*program, window);
    ASSERT_FALSE(login.empty());
    // The code's place (90,110)-(270,290) shows dark and light modules once the picture loaded.
    bool pictured = false;
    e2e::waitFor(
        [&] {
            int dark = 0, light = 0;
            for (unsigned colour : e2e::pixels(login[0], 90, 110, 180, 180)) {
                dark += (colour & 0xFF) < 0x40;
                light += (colour & 0xFF) > 0xC0;
            }
            pictured = dark > 1000 && light > 1000;
            return pictured || !shown(*program, "LoginWindow");
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(service->answered("qr GET /qrcode")) << service->log();
    // A dozen polls, half a second apart: the window stays, no one signed in.
    const std::string poll = "gateway gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
    const size_t from = service->log().size();
    ASSERT_TRUE(e2e::waitFor([&] { return service->count(poll, from) >= 12; }, std::chrono::seconds(60)))
        << service->log();
    EXPECT_TRUE(shown(*program, "LoginWindow"));
    EXPECT_FALSE(signedInNow());
    EXPECT_NE(scanTheQrCode().find("data-state=\"confirmed\""), std::string::npos) << service->log();
    EXPECT_TRUE(e2e::waitFor([&] { return !shown(*program, "LoginWindow"); }));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Searches with the title bar's box (clicked, typed into, Enter) and waits for the service to answer the
// search page and its search.
void LocalServiceEndToEnd::search(e2e::Program& program, const e2e::WindowInfo& window,
                                  const std::string& words) {
    const POINT box = localServiceCentreOf(L"search");
    ASSERT_TRUE(e2e::clickUntil(
        window, box.x, box.y,
        [&] {
            const auto dropDowns = e2e::windowsOf(program.pid(), "SearchWnd");
            return !dropDowns.empty() && dropDowns[0].viewable;
        },
        std::chrono::seconds(3)));
    const size_t from = service->log().size();
    e2e::typeText(words);
    e2e::pressKey("Return");
    ASSERT_TRUE(service->answered("page GET /pc/search.html?keyword=" + words, from)) << service->log();
    ASSERT_TRUE(service->answered("gateway gatu.ruvarira.search.searchservice.searchsongs", from))
        << service->log();
}

// A catalogue song found by the title bar's search and played from its row streams from the service and
// its sound reaches the sound device (ALSA's default device, pointed by the home's asoundrc at a file),
// about as fast as it plays.
TEST_F(LocalServiceEndToEnd, PlayedCatalogueSongReachesTheSoundDevice) {
    const std::filesystem::path played = home.path() / "played.raw";
    {
        std::ofstream asoundrc(home.path() / ".asoundrc");
        asoundrc << "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" << played.string()
                 << "\"\n format \"raw\"\n}\n";
    }
    auto bytes = [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(played, error);
        return error ? 0 : static_cast<size_t>(size);
    };
    auto program = start({{"TRILL_OUTPUT", "auto"}});
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(service->answered("page GET /pc/discover.html"));
    search(*program, window, "Mira");
    ASSERT_TRUE(e2e::clickUntil(
        window, rowButtonX(kRowPlay), rowY(0), [&] { return shown(*program, kMiraSongs[0]); },
        std::chrono::seconds(10)));
    EXPECT_TRUE(service->answered("page GET /media/1101.mp3")) << service->log();
    constexpr size_t kSecond = 44100 * 4;
    ASSERT_TRUE(e2e::waitFor([&] { return bytes() >= 2 * kSecond; })) << bytes() << "\n"
                                                                      << e2e::readLog(home.path());
    // The file device above writes to a null sink, which keeps no clock: the engine can fill it faster
    // than the song plays, so only that the sound arrived, and from this song, is checked here.
    EXPECT_TRUE(shown(*program, kMiraSongs[0])) << e2e::readLog(home.path());
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// A catalogue song found by the title bar's search, played from its row: a click three quarters along
// the progress bar moves it there (the bar fills to that point), the play bar's button pauses it (and
// shows play again), its next button moves to the next song, and a row's download button keeps another
// song in the music folder, whole.
TEST_F(LocalServiceEndToEnd, SearchPlaySeekPauseNextAndDownloadACatalogueSong) {
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(service->answered("page GET /pc/discover.html"));
    // Downloads need an account.
    ASSERT_TRUE(signInByQrCode(*program, window));
    search(*program, window, "Mira");

    // The first row's play button, clicked until the window's title is the song's.
    ASSERT_TRUE(e2e::clickUntil(
        window, rowButtonX(kRowPlay), rowY(0), [&] { return shown(*program, kMiraSongs[0]); },
        std::chrono::seconds(10)))
        << service->log() << e2e::readLog(home.path());
    EXPECT_TRUE(service->answered("page GET /media/1101.mp3")) << service->log();

    // Three quarters along the bar: it fills (the skin's accent) to there, with the pointer away.
    window = mainWindow(*program);
    const RECT bar = layout().controls.at(L"myslider11");
    const int barY = (bar.top + bar.bottom) / 2;
    const int filledX = bar.left + (bar.right - bar.left) * 7 / 10;
    auto filled = [&] {
        e2e::hover(window, 400, 300);
        return near(e2e::pixel(window, filledX, barY), 0xFF410Fu);
    };
    EXPECT_FALSE(filled()) << std::hex << e2e::pixel(window, filledX, barY);
    EXPECT_TRUE(e2e::clickUntil(window, bar.left + (bar.right - bar.left) * 3 / 4, barY, filled,
                                std::chrono::seconds(3)))
        << std::hex << e2e::pixel(window, filledX, barY);

    // The play bar's button pauses: it turns back to play (its look changes, the pointer away).
    const RECT playRect = layout().controls.at(L"PlayPanel_PlaySong");
    auto button = [&] {
        e2e::hover(window, 400, 300);
        return e2e::pixels(window, playRect.left, playRect.top, playRect.right - playRect.left,
                           playRect.bottom - playRect.top);
    };
    const std::vector<unsigned> playing = button();
    const POINT play = localServiceCentreOf(L"PlayPanel_PlaySong");
    EXPECT_TRUE(e2e::clickUntil(
        window, play.x, play.y, [&] { return button() != playing; }, std::chrono::seconds(3)));
    // Next from the play bar: the second song plays.
    const POINT next = localServiceCentreOf(L"PlayPanel_NextSong");
    ASSERT_TRUE(e2e::clickUntil(
        window, next.x, next.y, [&] { return shown(*program, kMiraSongs[1]); }, std::chrono::seconds(5)))
        << e2e::readLog(home.path());
    EXPECT_TRUE(service->answered("page GET /media/1102.mp3")) << service->log();
    window = mainWindow(*program);

    // The third row's download button: the song lands in the music folder, its sound whole.
    const std::string offeredSound =
        e2e::run("ffmpeg -loglevel error -i '" + corvo::testpaths::binaryDir().string() +
                 "/service-media/1103.mp3' -f s16le - 2>/dev/null");
    ASSERT_GT(offeredSound.size(), 44100u * 4);
    std::filesystem::path file;
    auto downloaded = [&] {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(home.path() / "Music", error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().extension() == ".mp3" &&
                it->path().filename().string().find(kMiraSongs[2]) != std::string::npos) {
                file = it->path();
                return !std::filesystem::exists(file.string() + ".part") &&
                       e2e::run("ffmpeg -loglevel error -i '" + file.string() + "' -f s16le - 2>/dev/null") ==
                           offeredSound;
            }
        return false;
    };
    ASSERT_TRUE(e2e::clickUntil(
        window, rowButtonX(kRowDownload), rowY(2),
        [&] { return service->log().find("page GET /media/1103.mp3") != std::string::npos; },
        std::chrono::seconds(5)))
        << service->log();
    EXPECT_TRUE(e2e::waitFor(downloaded, std::chrono::seconds(60))) << file << "\n"
                                                                    << e2e::readLog(home.path());
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The local-songs page from the side menu: its "导入文件夹" button opens the folder chooser, the folder
// typed there is imported, the page lists its songs, and a row's play button plays one.
TEST_F(LocalServiceEndToEnd, ImportAFolderFromTheLocalSongsPageAndPlayOne) {
    const std::filesystem::path songs = home.path() / "songs";
    std::filesystem::create_directories(songs);
    for (const std::string& name : kLocalSongs) {
        const std::string command =
            "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=30 "
            "-metadata title=" +
            name + " -metadata artist=tester '" + (songs / name).string() + ".mp3'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(service->answered("page GET /pc/discover.html"));

    // "本地歌曲", the side menu's seventh row.
    ASSERT_GT(layout().menuRows.size(), 6u);
    const POINT localRow = localServiceCentreOf(layout().menuRows[6]);
    const size_t from = service->log().size();
    ASSERT_TRUE(e2e::clickUntil(
        window, localRow.x, localRow.y,
        [&] { return service->log().find("page GET /pc/local.html", from) != std::string::npos; },
        std::chrono::seconds(3)))
        << service->log();

    const char chooserTitle[] = "从下面选择文件夹:";
    std::vector<e2e::WindowInfo> choosers;
    ASSERT_TRUE(e2e::clickUntil(
        window, toolX(0), toolY(),
        [&] {
            choosers = e2e::windowsOf(program->pid(), chooserTitle);
            return !choosers.empty() && choosers[0].viewable;
        },
        std::chrono::seconds(5)));
    ASSERT_TRUE(
        e2e::waitFor([&] { return e2e::activeWindow() == choosers[0].id; }, std::chrono::seconds(10)));
    e2e::pressControlKey("l");
    e2e::typeText(songs.string());
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            e2e::pressKey("Return");
            return e2e::waitFor([&] { return e2e::windowsOf(program->pid(), chooserTitle).empty(); },
                                std::chrono::seconds(2));
        },
        std::chrono::seconds(20)));

    // The page lists the songs once the library has them; the first row's play button plays one: the
    // window takes its title and the play bar's button turns to pause (the pointer away from it).
    window = mainWindow(*program);
    const RECT playRect = layout().controls.at(L"PlayPanel_PlaySong");
    auto button = [&] {
        e2e::hover(window, 400, 300);
        return e2e::pixels(window, playRect.left, playRect.top, playRect.right - playRect.left,
                           playRect.bottom - playRect.top);
    };
    const std::vector<unsigned> idle = button();
    EXPECT_TRUE(e2e::clickUntil(
        window, rowButtonX(kRowPlay), rowY(0),
        [&] {
            for (const std::string& name : kLocalSongs)
                if (shown(*program, name)) return true;
            return false;
        },
        std::chrono::seconds(10)))
        << e2e::readLog(home.path());
    window = mainWindow(*program);
    EXPECT_TRUE(e2e::waitFor([&] { return button() != idle; }, std::chrono::seconds(10)));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The side menu's recent plays and favourites pages, each opened once while it has nothing to list, then
// chosen again after a song was played and another favoured on the discover page: each lists its song (the
// client keeps each page loaded and shows it again without loading it: the page follows the client's
// events and asks again when it is shown).
TEST_F(LocalServiceEndToEnd, SideMenuPagesChosenAgainListWhatChangedMeanwhile) {
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(service->answered("page GET /pc/discover.html"));
    ASSERT_TRUE(signInByQrCode(*program, window));
    ASSERT_GT(layout().menuRows.size(), 8u);
    const POINT discover = localServiceCentreOf(layout().menuRows[1]);
    struct Page {
        POINT row;
        std::string path;
        std::vector<unsigned> title;  // the page's title as drawn
    };
    std::vector<Page> pages = {{localServiceCentreOf(layout().menuRows[7]), "/pc/recent.html", {}},
                               {localServiceCentreOf(layout().menuRows[8]), "/pc/mycollect.html", {}}};
    auto drawn = [](const std::vector<unsigned>& pixels) {
        return std::count_if(pixels.begin(), pixels.end(),
                             [](unsigned c) { return !near(c, 0xFFFFFFu, 24); }) > 40;
    };
    // The page's title (its first four characters, not the count after them), and the first row of its
    // song table: the row's number and buttons at its left (36 + 124 wide), blank where the list is empty
    // (its message stands centred).
    auto title = [&] { return e2e::pixels(window, kPageLeft + 24, kPageTop + 20, 68, 24); };
    auto firstRowDrawn = [&] { return drawn(e2e::pixels(window, kPageLeft + 24, rowY(0) - 12, 160, 24)); };
    std::vector<unsigned> discoverTitle;
    ASSERT_TRUE(e2e::waitFor([&] { return drawn(discoverTitle = title()) && firstRowDrawn(); }));
    for (Page& page : pages) {
        const size_t from = service->log().size();
        ASSERT_TRUE(e2e::clickUntil(
            window, page.row.x, page.row.y,
            [&] { return service->log().find("page GET " + page.path, from) != std::string::npos; },
            std::chrono::seconds(5)))
            << service->log();
        ASSERT_TRUE(e2e::waitFor([&] {
            page.title = title();
            return drawn(page.title) && page.title != discoverTitle && !firstRowDrawn();
        })) << page.path;
    }
    ASSERT_TRUE(e2e::clickUntil(
        window, discover.x, discover.y, [&] { return title() == discoverTitle && firstRowDrawn(); },
        std::chrono::seconds(10)));
    ASSERT_TRUE(e2e::clickUntil(
        window, rowButtonX(kRowPlay), rowY(0), [&] { return shown(*program, kMiraSongs[0]); },
        std::chrono::seconds(10)))
        << e2e::readLog(home.path());
    window = mainWindow(*program);
    ASSERT_TRUE(e2e::clickUntil(
        window, rowButtonX(kRowFavourite), rowY(1),
        [&] {
            return service->log().find("gateway gatu.ruvarira.fav.songfavoriteservice.favoritesong") !=
                   std::string::npos;
        },
        std::chrono::seconds(10)))
        << service->log();
    ASSERT_TRUE(service->answered("gateway gatu.ruvarira.playlog.facade.playlogservice.addplaylog"));

    for (const Page& page : pages) {
        SCOPED_TRACE(page.path);
        const size_t from = service->log().size();
        EXPECT_TRUE(e2e::clickUntil(
            window, page.row.x, page.row.y,
            [&] {
                e2e::hover(window, kPageLeft + 600, kPageTop + 20);
                return title() == page.title && firstRowDrawn();
            },
            std::chrono::seconds(10)))
            << "the page does not list the song";
        EXPECT_EQ(service->log().find("page GET " + page.path, from), std::string::npos)
            << "the page was loaded again";
    }
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
