// The settings page's pop list as a user works it in the real program: a click on the lyric alignment's
// combo opens the list in a window of its own, and a row clicked there is stored as the new alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramCase.h"

namespace {

// The alignment combo's border colour (setting.xml).
constexpr unsigned kSettingsPopListBorder = 0xCDCDCD;

// Each colour of a pixel line with its count, in the order met, for a failure message.
std::string settingsPopListColours(const std::vector<unsigned>& line) {
    std::vector<std::pair<unsigned, int>> counts;
    for (unsigned colour : line) {
        auto found =
            std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == colour; });
        if (found == counts.end())
            counts.emplace_back(colour, 1);
        else
            ++found->second;
    }
    std::ostringstream text;
    text << std::hex;
    for (const auto& [colour, count] : counts)
        text << "#" << colour << " x" << std::dec << count << std::hex << " ";
    return line.empty() ? std::string("nothing captured") : text.str();
}

class SettingsPopListEndToEnd : public e2e::ProgramCase {
protected:
    // The program's one shown pop list, or none.
    e2e::WindowInfo shownPopList(e2e::Program& program) {
        for (const e2e::WindowInfo& w : e2e::windowsOf(program.pid(), "CommonPopWindow"))
            if (w.viewable) return w;
        return {};
    }
};

TEST_F(SettingsPopListEndToEnd, ARowClickedInTheAlignmentListIsStored) {
    auto program = start();
    e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const POINT settings = e2e::centre(e2e::mainWindowControls({L"settings"}).at(L"settings"));
    const RECT combo = e2e::settingsControl(L"desktop_combo_algin");
    const int left = combo.left, top = combo.top, width = combo.right - combo.left;
    // The page is up once the combo's top border is drawn. The last line seen is kept for the failure
    // message: a slow first page load and a page drawn elsewhere look alike otherwise.
    std::vector<unsigned> lastSeen;
    auto comboDrawn = [&] {
        lastSeen = e2e::pixels(window, left + 10, top, width - 20, 1);
        for (unsigned colour : lastSeen)
            if (!e2e::near(colour, kSettingsPopListBorder)) return false;
        return true;
    };
    // A click a slow machine has not answered yet is not repeated too soon: a second click while the
    // page is being built starts it again.
    ASSERT_TRUE(e2e::clickUntil(window, settings.x, settings.y, comboDrawn, std::chrono::seconds(10)))
        << "the combo's border line: " << settingsPopListColours(lastSeen);

    const int comboY = e2e::centre(combo).y;
    ASSERT_TRUE(e2e::clickUntil(
        window, left + width / 2, comboY, [&] { return shownPopList(*program).id != 0; },
        std::chrono::seconds(5)))
        << "a click on the combo opens the list";
    // The list is shown first and then placed under the combo, at the two rows' height.
    e2e::WindowInfo list;
    ASSERT_TRUE(e2e::waitFor([&] {
        list = shownPopList(*program);
        return list.id != 0 && list.y > window.y + top && list.height < 100;
    })) << list.x
        << "," << list.y << " " << list.width << "x" << list.height;
    // Two rows, "单行" over "双行": the second is in the list's lower half.
    e2e::click(list, list.width / 2, list.height * 3 / 4);

    const std::filesystem::path ini = e2e::dataFolder(home.path()) / "corvo_setting.ini";
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::readFile(ini).find("align = 1") != std::string::npos; }))
        << e2e::readFile(ini);
    EXPECT_TRUE(e2e::waitFor([&] { return shownPopList(*program).id == 0; }))
        << "the list hides after the choice";
    EXPECT_EQ(e2e::exitCode(program->terminate()), 0) << program->output();
}

}  // namespace
