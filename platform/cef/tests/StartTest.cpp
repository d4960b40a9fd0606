// The runtime's start without a display: the sub-process check, command lines, the settings' texts, and
// a refused initialisation that leaves browsers impossible.
#include <gtest/gtest.h>

#include "CefApp.h"
#include "CefBrowser.h"
#include "CefClient.h"
#include "CefRuntimeHooks.h"
#include "CefTask.h"

namespace {

struct ProcessCase {
    const char* name;
    std::vector<std::string> argv;
    int expected;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class ExecuteProcess : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ExecuteProcess, AnswersMinusOneForABrowserProcessAndZeroForASubProcess) {
    std::vector<char*> argv;
    for (const std::string& a : GetParam().argv) argv.push_back(const_cast<char*>(a.c_str()));
    CefMainArgs args(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(CefExecuteProcess(args, nullptr, nullptr), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecuteProcess,
    ::testing::Values(ProcessCase{"no_switch", {"CorvoWeb"}, -1},
                      ProcessCase{"other_switches", {"CorvoWeb", "--disable-gpu", "page.html"}, -1},
                      ProcessCase{"renderer", {"CorvoWeb", "--type=renderer"}, 0},
                      ProcessCase{"gpu_after_others", {"CorvoWeb", "--lang=en", "--type=gpu-process"}, 0},
                      ProcessCase{"type_after_end_of_switches", {"CorvoWeb", "--", "--type=renderer"}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, KeepsSwitchesWithoutDashesAndArgumentsInOrder) {
    const char* argv[] = {"CorvoPC",       "--tray", "-Lang=zh",      "song.mp3",
                          "--disable-gpu", "--",     "--not-a-switch"};
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(7, argv);
    EXPECT_EQ(line->GetProgram().ToString(), "CorvoPC");
    EXPECT_TRUE(line->HasSwitch("tray"));
    EXPECT_TRUE(line->HasSwitch("--disable-gpu"));
    EXPECT_EQ(line->GetSwitchValue("lang").ToString(), "zh");
    EXPECT_FALSE(line->HasSwitch("not-a-switch"));
    std::vector<CefString> arguments;
    line->GetArguments(arguments);
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].ToString(), "song.mp3");
    EXPECT_EQ(arguments[1].ToString(), "--not-a-switch");
    // Appended in either spelling, a switch is one switch.
    line->AppendSwitch("--disable-gpu");
    line->AppendSwitch("extra");
    EXPECT_TRUE(line->HasSwitch("extra"));
    EXPECT_EQ(line->GetCommandLineString().ToString(),
              "CorvoPC --tray --lang=zh --disable-gpu --extra song.mp3 --not-a-switch");
}

TEST(SettingsText, ConvertsBetweenUtf8AndTheRecordsUtf16) {
    cef_string_t text;
    const std::string utf8 = "ZenApp(CV-PC/7.2.6) \xE6\xAD\x8C \xF0\x9F\x8E\xB5";
    ASSERT_EQ(cef_string_utf8_to_utf16(utf8.data(), utf8.size(), &text), 1);
    EXPECT_EQ(text.length, 24u);  // the astral character takes two units
    EXPECT_EQ(CefString(&text).ToString(), utf8);
    // Malformed UTF-8 is refused and leaves the record empty.
    const std::string bad = "a\xC3";
    EXPECT_EQ(cef_string_utf8_to_utf16(bad.data(), bad.size(), &text), 0);
    EXPECT_EQ(text.length, 0u);
    EXPECT_EQ(text.str, nullptr);
    ASSERT_EQ(cef_string_wide_to_utf16(L"\u00E9t\u00E9", 3, &text), 1);
    EXPECT_EQ(CefString(&text).ToWString(), L"\u00E9t\u00E9");
    cef_string_utf16_clear(&text);
    EXPECT_EQ(text.length, 0u);
    cef_string_utf16_clear(&text);
}

// The pointer form of the string type attaches to a settings record: what is assigned to it lands in the
// record, in either kind of text, and clear() empties the record. A const record is only read, and a
// copy taken from an attached string owns its text, so changing the copy leaves the record alone.
TEST(SettingsText, PointerFormWritesThroughToTheRecord) {
    CefSettings settings;
    CefString(&settings.cache_path) = std::string("/data/cef_cache \xE6\xAD\x8C");
    CefString(&settings.user_agent) = "ZenApp(CV-PC/7.2.6)";
    CefString(&settings.locale) = std::wstring(L"zh-CN");
    const CefSettings& read = settings;
    EXPECT_EQ(CefString(&read.cache_path).ToString(), "/data/cef_cache \xE6\xAD\x8C");
    EXPECT_EQ(CefString(&read.user_agent).ToString(), "ZenApp(CV-PC/7.2.6)");
    EXPECT_EQ(CefString(&read.locale).ToWString(), L"zh-CN");
    EXPECT_EQ(settings.user_agent.length, 19u);

    // Assigned again, the record holds the new text only.
    CefString(&settings.user_agent) = "short";
    EXPECT_EQ(CefString(&read.user_agent).ToString(), "short");

    // (Initialised straight from the pointer form, a variable is itself attached: copy from one that is.)
    CefString attached(&settings.user_agent);
    CefString copy = attached;
    copy = "changed";
    EXPECT_EQ(CefString(&read.user_agent).ToString(), "short");
    EXPECT_EQ(attached.ToString(), "short");
    attached.clear();
    EXPECT_EQ(settings.user_agent.length, 0u);
    EXPECT_EQ(settings.user_agent.str, nullptr);
}

class Client : public CefClient {
    IMPLEMENT_REFCOUNTING(Client);
};

class CountingApp : public CefApp {
public:
    int commandLineCalls = 0;
    void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine>) override {
        ++commandLineCalls;
    }
    IMPLEMENT_REFCOUNTING(CountingApp);
};

TEST(StartWithoutDisplay, InitialisingFailsAndNoBrowserCanBeMade) {
    CefRefPtr<CountingApp> app = new CountingApp;
    CefSettings settings;
    EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, app.get(), nullptr));
    EXPECT_EQ(app->commandLineCalls, 0);
    CefWindowInfo info;
    info.SetAsPopup(nullptr, "page");
    EXPECT_FALSE(
        CefBrowserHost::CreateBrowser(info, new Client, "about:blank", CefBrowserSettings(), nullptr));
    // The network half still works as before.
    bool ran = false;
    EXPECT_TRUE(CefPostTask(TID_IO, CefCreateClosureTask([&] { ran = true; })));
    EXPECT_TRUE(plat::cef::waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_TRUE(ran);
    plat::cef::resetForTests();
}

}  // namespace
