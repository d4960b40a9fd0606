// Opening a pop list: showMoreOperateWindow in its play-list row form (six rows, a signed-in user with
// lists) from the call to the first offscreen frame and the window's close, against a plain toolkit
// window that builds the same window and row skins, fills six rows with the same texts and icons, sizes
// itself, paints once and closes. Headless; median of 50 runs each, after one untimed run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cwchar>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "FakeUserSession.h"
#include "MoreOperateWindow.h"
#include "RatioReporter.h"
#include "TestPaths.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
    const wchar_t* id;
    const wchar_t* text;
    const wchar_t* image;
};

const Row kRows[] = {
    {L"playSong", L"播放", L"file='image\\popwindow\\popwindow_play_normal.png' source='0,0,24,24'"},
    {L"roamSong", L"漫游相似歌曲", L"file='image\\popwindow\\popwindow_roam_normal.png' source='0,0,24,24'"},
    {L"donwloadSong", L"下载", L"file='image\\popwindow\\popwindow_download_normal.png' source='0,0,24,24'"},
    {L"deleteFromList", L"从列表中删除",
     L"file='image\\popwindow\\popwindow_remove_normal.png' source='0,0,24,24'"},
    {L"AddSongToUserCollect", L"添加到歌单",
     L"file='image\\popwindow\\popwindow_addto_collect_normal.png' source='0,0,24,24'"},
    {L"commentSong", L"评论", L"file='image\\popwindow\\popwindow_comment_normal.png' source='0,0,24,24'"},
};

// The toolkit alone: the same skins, rows and size, no pop-list rules.
class PlainList : public WindowImplBase {
public:
    CControlUI* CreateControl(LPCTSTR className) override {
        if (wcscasecmp(className, L"PopListItem") == 0) return new CListContainerElementUI;
        return nullptr;
    }
    void fill() {
        auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"list"));
        for (const Row& row : kRows) {
            CDialogBuilder builder;
            CControlUI* item = builder.Create(L"xml\\pop_list_item.xml", nullptr, this, &m_PaintManager);
            item->SetManager(&m_PaintManager, list, true);
            item->SetName(row.id);
            m_PaintManager.FindSubControlByName(item, L"itemText")->SetText(row.text);
            CControlUI* logo = m_PaintManager.FindSubControlByName(item, L"logo");
            logo->SetBkImage(row.image);
            logo->SetVisible(true);
            list->Add(item);
        }
        const RECT padding = list->GetPadding();
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, 600, 600, list->GetFixedWidth() + padding.left + padding.right,
                       list->GetItemAt(0)->GetFixedHeight() * list->GetCount() + padding.top + padding.bottom,
                       SWP_NOZORDER);
    }
    void OnFinalMessage(HWND window) override {
        WindowImplBase::OnFinalMessage(window);
        delete this;
    }

protected:
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return L"xml\\pop_list_with_sub_menu_window.xml"; }
    LPCTSTR GetWindowClassName() const override { return L"BenchPlainList"; }
};

// One open, paint and close; seconds, or a negative value when the list did not open.
double openOurs() {
    const auto start = Clock::now();
    AbstractPopListWindow* list = showMoreOperateWindow(2, 600, 600, 3, nullptr, nullptr, false, false);
    if (list == nullptr || list->list()->GetCount() != 6) return -1;
    const HWND window = list->GetHWND();
    dui::testing::render(window);
    ::DestroyWindow(window);
    dui::testing::pump();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double openPlain() {
    const auto start = Clock::now();
    auto* list = new PlainList;
    const HWND window = list->Create(nullptr, L"PopListWindow", 0x96C80000, WS_EX_TOOLWINDOW, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    if (window == nullptr) return -1;
    list->ShowWindow(true, true);
    list->fill();
    dui::testing::render(window);
    ::DestroyWindow(window);
    dui::testing::pump();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void run(benchmark::State& state, double (*open)()) {
    static fakes::FakeUserSession user;  // signed in, with one list
    user.setUserId("1");
    user.createdCollects = {{"7", "Road trip"}};
    setUserSession(&user);
    CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    if (open() < 0) {  // untimed: images and fonts loaded once
        state.SkipWithError("the list did not open");
        return;
    }
    for (auto _ : state) {
        const double seconds = open();
        if (seconds < 0) {
            state.SkipWithError("the list did not open");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_MoreOperateWindow(benchmark::State& state) { run(state, &openOurs); }
void BM_PlainToolkitList(benchmark::State& state) { run(state, &openPlain); }

BENCHMARK(BM_MoreOperateWindow)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainToolkitList)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(50)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return corvo_bench::runBenchmarks(
        argc, argv,
        {{"six-row pop list: open, first frame, close",
          "BM_MoreOperateWindow/iterations:1/repeats:50/manual_time",
          "BM_PlainToolkitList/iterations:1/repeats:50/manual_time", corvo_bench::Clock::real, 1.3}});
}
