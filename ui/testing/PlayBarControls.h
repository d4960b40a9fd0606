// The controls of the play bar that the bar looks up by name in the main window's skin.
#pragma once

namespace shell_test {

// Gives the UI tests one table of control names that a range-based for can walk, so a check can be
// made for each name without spelling the names again. The array takes its length from its
// initialisers, so adding or removing an entry changes what such a loop covers with no count to
// update. As an inline constexpr variable it is one object shared by the sources that include the
// header, and its literals live as long as the program. The compiler can't notice a misspelt
// entry, because a name is tested only when something looks it up, so an entry and the skin's name
// have to change together.
inline constexpr const wchar_t* kPlayBarControls[] = {L"PlayPanel_PlaySong",
                                                      L"PlayPanel_PauseSong",
                                                      L"PlayPanel_SongPicture",
                                                      L"PlayPanel_SongPicture_Shadow",
                                                      L"PlayPanel_Title",
                                                      L"PlayPanel_SubTitle",
                                                      L"PlayPanel_SongQuality",
                                                      L"myslider11",
                                                      L"PlayPanel_Voice",
                                                      L"PlayPanel_NoVoice",
                                                      L"voice_panel",
                                                      L"novoice_panel",
                                                      L"voiceSlide",
                                                      L"PlayPanel_Body",
                                                      L"title_layout",
                                                      L"PlayPanel_FavSong",
                                                      L"PlayPanel_PlayList",
                                                      L"PlayPanel_Lyric",
                                                      L"wander_dislike",
                                                      L"wander_cancel",
                                                      L"wander_cancel_btn",
                                                      L"PlayPanel_PlayMode_Cycle",
                                                      L"PlayPanel_PlayMode_Single",
                                                      L"PlayPanel_PlayMode_Random",
                                                      L"PlayPanel_PlayEffects",
                                                      L"PlayPanel_More",
                                                      L"playbar_line",
                                                      L"PlayPanel_PreSong",
                                                      L"PlayPanel_NextSong"};

}  // namespace shell_test
