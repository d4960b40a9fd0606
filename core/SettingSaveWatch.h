// A change the user makes to the settings (a choice on the settings page, the play mode, the volume),
// watched from its start to its end on the thread that makes it: when a settings file could not be saved
// meanwhile, the user is told once, in the window, naming the folder, and not that it was saved. The
// change holds until the program ends; the next start finds the value saved before.
#pragma once

#include <cstdint>
#include <string>

class SettingSaveWatch {
public:
    SettingSaveWatch();
    // Tells the user when a save failed during the watch; watches may nest, the outermost tells.
    ~SettingSaveWatch();
    SettingSaveWatch(const SettingSaveWatch&) = delete;
    SettingSaveWatch& operator=(const SettingSaveWatch&) = delete;

private:
    uint64_t failedBefore_;
    bool outermost_;
};

// What the user reads of a settings file that could not be saved (its path, the errno value the system
// answered): "设置未能保存：数据文件夹“<its folder>”无法写入", or "...空间不足".
std::wstring unsavedSettingText(const std::string& path, int error);
