// One row of the play-queue window: a song's cover, title, singers and length, the playing look, a
// favourite and a more button on hover, and the pointer events that play, drag and open menus, which it
// passes to its window. Its cover comes through a TempTask and an UpdateUITask.
#pragma once

#include <memory>
#include <string>

#include "DuiLib.h"

class PlayListWindow;
namespace playlist_cover {
class TempTask;
class UpdateUITask;
}  // namespace playlist_cover

class PlayListItemLCE : public DuiLib::CListContainerElementUI {
public:
    // window: the play-queue window the row lives in (the row never outlives it); may be null.
    explicit PlayListItemLCE(PlayListWindow* window = nullptr);
    ~PlayListItemLCE() override;

    DuiLib::LPCTSTR GetClass() const override;
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
    void DoEvent(DuiLib::TEventUI& event) override;

    void bindSong(const std::string& coverUrl, const std::wstring& title, const std::wstring& subTitle,
                  const std::wstring& length, const std::string& songId);
    void setIndex(int index);
    int getIndex() const { return m_index; }
    void setPlaying(bool playing);
    bool isPlaying() const { return m_playing; }
    // The drop marker: along the row's top edge (a song dropped here lands above the row), or along its
    // bottom edge with `below` (it lands after the row, the last of the queue).
    void showDropLine(bool show, bool below = false);
    void setFavoriteIcon(bool favorite);
    bool isFavorite() const { return m_favorite; }
    const std::string& songId() const { return m_songId; }
    const std::wstring& coverPath() const { return m_coverPath; }
    const std::shared_ptr<playlist_cover::TempTask>& coverTask() const { return m_coverTask; }

    // The cover task's answer (main thread): queues its display.
    void onCoverLoaded(const std::wstring& path);
    // The display task: the cover becomes the picture's normal image.
    void applyCover();

private:
    bool onCollectNotify(void* param);
    void bindControls();
    void cancelTasks();

    PlayListWindow* m_window = nullptr;
    int m_index = -1;
    bool m_playing = false;
    std::string m_songId;
    std::wstring m_subTitleText;
    std::wstring m_coverPath;
    DuiLib::CButtonUI* m_picture = nullptr;
    DuiLib::CControlUI* m_coverMask = nullptr;
    DuiLib::CLabelUI* m_title = nullptr;
    DuiLib::CLabelUI* m_subTitle = nullptr;
    DuiLib::CGifAnimUI* m_gif = nullptr;
    DuiLib::CLabelUI* m_length = nullptr;
    DuiLib::CControlUI* m_bottomLine = nullptr;
    DuiLib::CButtonUI* m_collect = nullptr;
    DuiLib::CButtonUI* m_more = nullptr;
    DuiLib::CControlUI* m_leaveLayout = nullptr;
    DuiLib::CControlUI* m_enterLayout = nullptr;
    bool m_favorite = false;
    std::shared_ptr<playlist_cover::TempTask> m_coverTask;
    std::shared_ptr<playlist_cover::UpdateUITask> m_updateTask;
};
