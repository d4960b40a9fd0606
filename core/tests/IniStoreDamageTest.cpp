// Tests of the ini store on files as damage or another program leaves them: damaged bytes and lines kept
// beside with every key that can be read, section lines lost and mended from their keys, files that
// cannot be read as one (a loop of links, a folder, a pipe, an empty or a far too large file), the files'
// layout, and files replaced or rewritten in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "CVConstants.h"
#include "IniLayout.h"
#include "IniStore.h"
#include "SettingsFixture.h"
#include "UserSettings.h"
#include "WinUtf.h"

namespace {

using IniStoreTest = SettingsTest;

}  // namespace

namespace {

// Puts the bytes in place as another program would: a new file renamed over the old one.
void placeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path temp = path.string() + ".placing";
    std::ofstream(temp, std::ios::binary) << bytes;
    std::filesystem::rename(temp, path);
}

std::vector<std::filesystem::path> keptBeside(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().starts_with(path.filename().string() + ".bad-"))
            kept.push_back(entry.path());
    return kept;
}

struct Setting {
    const char* section;
    const char* key;
    const char* value;
};

const std::string kSound =
    "[startup_section]\nstartup_model = 1\n[Setting]\nLOCAL_TIME = 2026-12-17\n[DownloadSet]\n"
    "download_folder = /home/u/Music\nname_type = 2\n[environment]\nwebhost = test\n";
const std::vector<Setting> kAll = {{"startup_section", "startup_model", "1"},
                                   {"Setting", "LOCAL_TIME", "2026-12-17"},
                                   {"DownloadSet", "download_folder", "/home/u/Music"},
                                   {"DownloadSet", "name_type", "2"},
                                   {"environment", "webhost", "test"}};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Bytes that are no text file at all: a picture's header, NULs, bytes that are not UTF-8.
std::string binaryBytes(size_t size) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    uint32_t seed = 12345;
    while (bytes.size() < size) {
        seed = seed * 1103515245 + 12345;
        bytes.push_back(static_cast<char>(seed >> 16));
    }
    return bytes;
}

// A settings file damaged on disk is never saved over: a change keeps it beside first and says so, and
// every key that could be read is still there after the change.
TEST_F(IniStoreTest, DamagedSettingsAreKeptBesideAndNoReadableKeyIsLost) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Setting> readable;
        bool damaged;
    };
    const std::vector<Setting> allButTime = {kAll[0], kAll[2], kAll[3], kAll[4]};
    const std::vector<Setting> allButFolder = {kAll[0], kAll[1], kAll[3], kAll[4]};
    const Case cases[] = {
        {"sound", kSound, kAll, false},
        {"sound, CR LF line ends", replaced(replaced(kSound, "1\n", "1\r\n"), "test\n", "test\r\n"), kAll,
         false},
        {"NUL bytes inside the first line", replaced(kSound, "startup", "start\0\0\0\0\0up"s), kAll, true},
        {"NUL bytes inside a key's line", replaced(kSound, "2026-", "2026\0\0\0\0\0-"s), allButTime, true},
        {"NUL bytes filling the end", kSound + std::string(4096, '\0'), kAll, true},
        {"a cut-off last line", kSound + "[Quit", kAll, true},
        {"a cut-off last value", kSound.substr(0, kSound.size() - 1), kAll, true},
        {"bytes that are not UTF-8", replaced(kSound, "/home/u/", "/home/u/\xff\xfe"), allButFolder, true},
        {"a line that is neither section nor key", replaced(kSound, "[Setting]\n", "[Setting]\n@@@@\n"), kAll,
         true},
        {"a section line that does not close: its keys go nowhere else",
         replaced(kSound, "[DownloadSet]", "[DownloadSet"),
         {kAll[0], kAll[1], kAll[4]},
         true},
        {"a byte-order mark, then NUL bytes", "\xEF\xBB\xBF" + replaced(kSound, "2026-", "2026\0-"s),
         allButTime, true},
        {"a binary file", binaryBytes(4096), {}, true},
        {"binary bytes before the settings", binaryBytes(512) + "\n" + kSound, kAll, true},
    };
    const std::filesystem::path path = getSettingIniPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path.parent_path());
        placeFile(path, c.bytes);
        plat::debug::startCapture();
        for (const Setting& s : c.readable)
            EXPECT_EQ(IniStore::getSettingString(s.section, s.key, "-"), s.value);

        IniStore::setSettingString("Setting", "written_after", "yes");
        IniStore::setSettingString("Setting", "written_after_too", "yes");

        for (const Setting& s : c.readable)
            EXPECT_EQ(IniStore::getSettingString(s.section, s.key, "-"), s.value);
        EXPECT_EQ(IniStore::getSettingString("Setting", "written_after_too", "-"), "yes");
        const auto kept = keptBeside(path);
        if (!c.damaged) {
            EXPECT_TRUE(kept.empty());
            EXPECT_FALSE(plat::debug::capturedContains("could not be read whole"));
            continue;
        }
        ASSERT_EQ(kept.size(), 1u) << "kept once, not at every change";
        EXPECT_EQ(slurp(kept[0].string()), c.bytes);
        struct stat st {};
        ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(plat::debug::capturedContains(path.string() + " could not be read whole"));
        EXPECT_TRUE(plat::debug::capturedContains("kept as " + kept[0].string()));
        // What the store wrote reads back whole in a fresh look at the file.
        const std::string now = slurp(path.string());
        EXPECT_EQ(now.find('\0'), std::string::npos);
        for (const Setting& s : c.readable)
            EXPECT_NE(now.find(std::string(s.key) + " = " + s.value), std::string::npos);
    }
}

TEST_F(IniStoreTest, DamagedAppFileIsKeptBesideAndNoReadableKeyIsLost) {
    using namespace std::string_literals;
    const std::filesystem::path path = getAppIniPath();
    const std::string bytes =
        "[corvo]\nhttp://a/1.png = x1\nhttp://a/2.png = x2\0\0\0\0\0\nhttp://a/3.png = x3\n"s;
    placeFile(path, bytes);
    EXPECT_EQ(IniStore::getAppString("http://a/1.png", "-"), "x1");
    IniStore::setAppString("http://a/4.png", "x4");
    ASSERT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(10)));
    const auto kept = keptBeside(path);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(slurp(kept[0].string()), bytes);
    EXPECT_TRUE(plat::debug::capturedContains("kept as " + kept[0].string()));
    for (const char* key : {"http://a/1.png", "http://a/3.png", "http://a/4.png"})
        EXPECT_NE(IniStore::getAppString(key, "-"), "-") << key;
    EXPECT_EQ(IniStore::getAppString("http://a/2.png", "-"), "-") << "its line held NUL bytes";
}

// A section line that cannot be read, in one of the client's files (whose sections are fixed), does not
// take its keys with it, also where it was wholly overwritten (with bytes like no section's name, or with
// text that reads as a comment, blanks or a key): they stay readable under the section they belong to by
// their names (or, where names do not tell, by what is left of the line), the log says what was mended,
// and the first change keeps the original beside. A line that fits no section the file lacks still
// leaves its keys out, and says so, as do keys that repeat their section's own where it cannot be told
// whose they are; a section of the user's own is left as it stands.
TEST_F(IniStoreTest, ADamagedSectionLineOfTheClientsFilesKeepsItsKeysUnderTheirSection) {
    using namespace std::string_literals;
    enum class File { Info, Setting };
    struct Case {
        const char* name;
        File file;
        std::string bytes;
        std::vector<Setting> readable;
        std::vector<Setting> lost;  // read as the default
        const char* told;           // in the log line of the damage; null: the file is whole
    };
    const std::string info =
        "[corvo]\nUSER_ID = 10086\nUSER_AUTH_TOKEN = tok\nPLAY_MODE = 3\n[Setting]\nUSER_VOLUME_VALUE = "
        "30000\n"
        "USER_NOVOLUME = 1\n[test_id_section]\nid = 7\n";
    const std::vector<Setting> infoAll = {{"corvo", "USER_ID", "10086"},
                                          {"corvo", "PLAY_MODE", "3"},
                                          {"Setting", "USER_VOLUME_VALUE", "30000"},
                                          {"Setting", "USER_NOVOLUME", "1"},
                                          {"test_id_section", "id", "7"}};
    const std::string settings =
        "[quality_section]\nvoice_quality = h\n[quit_section]\nquit_model = 1\n[paly_pause_section]\nbAlt = "
        "1\n"
        "iParam = 80\n[pre_music_section]\nbAlt = 1\niParam = 81\n";
    const std::vector<Setting> settingsAll = {{"quality_section", "voice_quality", "h"},
                                              {"quit_section", "quit_model", "1"},
                                              {"paly_pause_section", "iParam", "80"},
                                              {"pre_music_section", "iParam", "81"}};
    // As the program writes the file: the day of the last start is its first section.
    const std::string started =
        "[Setting]\nLOCAL_TIME = 20261217\n[download_filepath]\npath = /home/u/Music\n[quit_section]\n"
        "quit_model = 1\n";
    const std::vector<Setting> startedAll = {{"Setting", "LOCAL_TIME", "20261217"},
                                             {"download_filepath", "path", "/home/u/Music"},
                                             {"quit_section", "quit_model", "1"}};
    const Case cases[] = {
        {"five NULs over [corvo]: still signed in, the play mode kept",
         File::Info,
         replaced(info, "[corvo]", "[c\0\0\0\0\0"s),
         infoAll,
         {},
         "line 1 read as [corvo]"},
        {"bytes that are not UTF-8 in a section's name",
         File::Info,
         replaced(info, "[Setting]", "[Set\xff\xfeing]"),
         infoAll,
         {},
         "line 5 read as [Setting]"},
        {"a section line that lost its closing bracket",
         File::Info,
         replaced(info, "[Setting]", "[Setting"),
         infoAll,
         {},
         "line 5 read as [Setting]"},
        {"NULs before the name",
         File::Info,
         replaced(info, "[test_id_section]", "\0\0test_id_section]"s),
         infoAll,
         {},
         "line 8 read as [test_id_section]"},
        {"a flipped bit: a name the file never holds",
         File::Info,
         replaced(info, "[corvo]", "[corvn]"),
         infoAll,
         {},
         "line 1 read as [corvo]"},
        {"a section line wholly overwritten, before keys of another section",
         File::Info,
         replaced(info, "[Setting]", std::string(9, '\0')),
         infoAll,
         {},
         "line 5 read as [Setting]"},
        {"a hot key's section: its name tells it from the other hot keys",
         File::Setting,
         replaced(settings, "[paly_pause_section]", "[paly_\0\0\0\0\0_section]"s),
         settingsAll,
         {},
         "line 5 read as [paly_pause_section]"},
        {"a section line wholly overwritten, under another section's keys",
         File::Setting,
         replaced(settings, "[quit_section]", std::string(14, '\0')),
         settingsAll,
         {},
         "line 3 read as [quit_section]"},
        {"ASCII wholly over [corvo]: still signed in, the play mode kept",
         File::Info,
         replaced(info, "[corvo]", "Xq7#kzP"),
         infoAll,
         {},
         "line 1 read as [corvo]"},
        {"binary bytes wholly over [corvo]",
         File::Info,
         replaced(info, "[corvo]",
                  "\x13\x8f"
                  "A7\xe2\x0c\x99"),
         infoAll,
         {},
         "line 1 read as [corvo]"},
        {"a comment over [corvo]",
         File::Info,
         replaced(info, "[corvo]", "#q7kzP!"),
         infoAll,
         {},
         "the keys from line 2 on read under [corvo]"},
        {"blanks over [corvo]",
         File::Info,
         replaced(info, "[corvo]", "       "),
         infoAll,
         {},
         "the keys from line 2 on read under [corvo]"},
        {"a key over [corvo]",
         File::Info,
         replaced(info, "[corvo]", "x=7kzP!"),
         infoAll,
         {},
         "the keys from line 1 on read under [corvo]"},
        {"ASCII wholly over the one section line of the file",
         File::Info,
         "Xq7#kzP\nUSER_ID = 10086\nPLAY_MODE = 3\n",
         {infoAll[0], infoAll[1]},
         {},
         "line 1 read as [corvo]"},
        {"bytes like no section over keys that one names",
         File::Info,
         replaced(info, "[test_id_section]", "[zzzz\xff\xfe\xfd"),
         infoAll,
         {},
         "line 8 read as [test_id_section]"},
        {"a line that fits no section the file lacks: its keys stay out",
         File::Info,
         info + "[zz\xff\xfe\nnote = 1\n",
         infoAll,
         {{"corvo", "note", ""}},
         "the keys under line 10 are left out"},
        {"ASCII wholly over [Setting], the first line of the settings",
         File::Setting,
         replaced(started, "[Setting]", "Kq9#zW%x!"),
         startedAll,
         {},
         "line 1 read as [Setting]"},
        {"binary bytes wholly over [Setting]",
         File::Setting,
         replaced(started, "[Setting]", "\xc3\x28\x01\x9f\x7fZ\x80\xfe\x11"),
         startedAll,
         {},
         "line 1 read as [Setting]"},
        {"a comment over a section line after another section",
         File::Setting,
         replaced(started, "[download_filepath]", "; overwritten here"),
         startedAll,
         {},
         "the keys from line 4 on read under [download_filepath]"},
        {"a key over a section line after another section",
         File::Setting,
         replaced(started, "[quit_section]", "k=v&w9#x/q1!z"),
         startedAll,
         {},
         "line 5 is left out"},
        {"another hot key's section wholly overwritten: its keys do not replace the first one's",
         File::Setting,
         replaced(settings, "[pre_music_section]", std::string(19, 'Z')),
         {settingsAll[0], settingsAll[1], settingsAll[2]},
         {settingsAll[3]},
         "they repeat keys of their section"},
        {"a section of the user's own stays as it is",
         File::Setting,
         settings + "[my_notes]\nnote = x\n",
         settingsAll,
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = c.file == File::Info ? getInfoIniPath() : getSettingIniPath();
        std::filesystem::remove_all(path.parent_path());
        placeFile(path, c.bytes);
        plat::debug::startCapture();
        const auto read = [&](const Setting& s) {
            return c.file == File::Info ? std::to_string(IniStore::getInfoInt(s.section, s.key, -1))
                                        : IniStore::getSettingString(s.section, s.key, "-");
        };
        const auto readAll = [&] {
            for (const Setting& s : c.readable) EXPECT_EQ(read(s), s.value) << s.section << " " << s.key;
            for (const Setting& s : c.lost) EXPECT_EQ(read(s), c.file == File::Info ? "-1" : "-") << s.key;
        };
        readAll();
        if (c.told == nullptr) {
            EXPECT_FALSE(plat::debug::capturedContains("could not be read whole"));
        } else {
            EXPECT_TRUE(plat::debug::capturedContains(path.string() + " could not be read whole"));
            EXPECT_TRUE(plat::debug::capturedContains(c.told))
                << ::testing::PrintToString(plat::debug::captured());
        }

        if (c.file == File::Info)
            IniStore::setInfoString("USER_NICK_NAME", "after");
        else
            IniStore::setSettingString("show_new_users", "areadyshow", "1");
        readAll();
        const auto kept = keptBeside(path);
        if (c.told == nullptr) {
            EXPECT_TRUE(kept.empty());
            continue;
        }
        EXPECT_EQ(kept.size(), 1u);
        if (kept.size() == 1) {
            EXPECT_EQ(slurp(kept[0].string()), c.bytes);
        }
        // The saved file holds every key that was read under its own section.
        const std::string now = slurp(path.string());
        for (const Setting& s : c.readable) {
            const size_t section = now.find("[" + std::string(s.section) + "]");
            const size_t next = section == std::string::npos ? section : now.find('[', section + 1);
            const size_t key = section == std::string::npos
                                   ? section
                                   : now.find(std::string(s.key) + " = " + s.value, section);
            EXPECT_TRUE(key != std::string::npos && key < next) << s.section << " " << s.key << "\n" << now;
        }
    }
}

// A file that cannot be read as one of the client's at all (a loop of links, a folder or a pipe in its
// place, an empty file, one far larger than the client ever writes) is not taken as no file: the log says
// what was found, a read never waits on it (a pipe has no writer) and reads no further than the bound
// (the settings in its first lines are used), and the first change keeps it beside whole, as it was (the
// link, the folder with what it holds, the pipe, the file of every byte) before the change is saved.
TEST_F(IniStoreTest, AFileThatCannotBeReadAsTheClientsIsToldAndKeptBeside) {
    namespace fs = std::filesystem;
    const size_t largest = iniLargestSize("corvo_setting.ini");
    const uintmax_t huge = uintmax_t{100} << 20;
    struct Case {
        const char* name;
        bool settings;  // corvo_setting.ini, else corvo_info.ini
        std::function<void(const fs::path&)> make;
        std::string told;
        std::function<bool(const fs::path& kept)> keptWhole;
        std::vector<Setting> readable;
    };
    const Case cases[] = {
        {"a loop of links",
         false,
         [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         "it cannot be opened: Too many levels of symbolic links",
         [](const fs::path& kept) {
             return fs::is_symlink(kept) && fs::read_symlink(kept) == fs::path("corvo_info.ini");
         },
         {}},
        {"a folder",
         false,
         [](const fs::path& p) {
             fs::create_directories(p);
             std::ofstream(p / "inside.txt") << "kept";
         },
         "it is a folder, not a file",
         [](const fs::path& kept) {
             return fs::is_directory(kept) && slurp((kept / "inside.txt").string()) == "kept";
         },
         {}},
        {"a pipe",
         false,
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is not a file",
         [](const fs::path& kept) { return fs::is_fifo(kept); },
         {}},
        {"an empty file",
         false,
         [](const fs::path& p) { std::ofstream(p, std::ios::binary); },
         "it is empty",
         [](const fs::path& kept) { return fs::is_regular_file(kept) && fs::file_size(kept) == 0; },
         {}},
        {"a settings file of 100 MB",
         true,
         [&](const fs::path& p) {
             std::ofstream(p, std::ios::binary)
                 << "[quit_section]\nquit_model = 1\n[Setting]\nLOCAL_TIME = 7\n";
             fs::resize_file(p, huge);  // NULs to its end, as a file system may leave after a crash
         },
         "it is " + std::to_string(huge) +
             " bytes, far more than the client writes into it; only its first " + std::to_string(largest) +
             " bytes are read",
         [&](const fs::path& kept) { return fs::is_regular_file(kept) && fs::file_size(kept) == huge; },
         {{"quit_section", "quit_model", "1"}, {"Setting", "LOCAL_TIME", "7"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.settings ? getSettingIniPath() : getInfoIniPath();
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        c.make(path);
        plat::debug::startCapture();
        const auto read = [&](const char* section, const char* key) {
            return c.settings ? IniStore::getSettingString(section, key, "-")
                              : IniStore::getInfoString(key, "-");
        };
        // Reads and the change on a thread of their own, so that one that waits on the pipe fails the
        // test instead of hanging it: a writer that comes and goes lets such a wait end.
        auto done = std::async(std::launch::async, [&] {
            EXPECT_EQ(read("corvo", "USER_ID"), "-");
            for (const Setting& s : c.readable) EXPECT_EQ(read(s.section, s.key), s.value) << s.key;
            if (c.settings)
                IniStore::setSettingString("show_new_users", "areadyshow", "1");
            else
                IniStore::setInfoString(USER_ID, "10086");
            EXPECT_EQ(c.settings ? read("show_new_users", "areadyshow") : read("corvo", USER_ID.c_str()),
                      c.settings ? "1" : "10086");
            for (const Setting& s : c.readable) EXPECT_EQ(read(s.section, s.key), s.value) << s.key;
        });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "a read or the change waits on the file";
            while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const std::string said = "IniStore: " + path.string() + " could not be read whole (" + c.told;
        EXPECT_TRUE(plat::debug::capturedContains(said)) << said << "\n"
                                                         << ::testing::PrintToString(plat::debug::captured());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)))
            << "the change is saved in the file's place";
        std::error_code error;
        EXPECT_LT(fs::file_size(path, error), 4096u) << error.message();
        const auto kept = keptBeside(path);
        EXPECT_EQ(kept.size(), 1u);
        if (kept.size() != 1) continue;
        EXPECT_TRUE(c.keptWhole(kept[0]));
        EXPECT_TRUE(plat::debug::capturedContains("kept as " + kept[0].string()))
            << ::testing::PrintToString(plat::debug::captured());
    }
}

// Every section and key the client writes into its settings file is one the file's layout names, so that
// a damaged section line of it can be mended.
TEST_F(IniStoreTest, EverySettingTheClientWritesIsInTheFilesLayout) {
    writeLyricAlign(1);
    writeLyricBackColor("1");
    writeLyricColorIndex(1);
    writeLyricDefaultBackColor("1");
    writeLyricDefaultForeColor("1");
    writeLyricFont("f");
    writeLyricColor("1");
    writeLyricSize(1);
    writeDownloadNameType(1);
    writeDownloadFolder("/m");
    writeVoiceQuality("h");
    writeQuitModel(1);
    writeShortcutStatus(1);
    writeAlreadyStartUp(1);
    writeStartupModel(1);
    writePlayEffectValue(1);
    const HotKeyInfo key{true, true, false, 70};
    for (auto write :
         {writePlayPauseHotKey, writePlayPreHotKey, writePlayNextHotKey, writePlayUpHotKey,
          writePlayDownHotKey, writeFavoriteHotKey, writeOpenCloseMusicHotKey, writeMinCompleteHotKey,
          writeGlobalPlayPauseHotKey, writeGlobalPlayPreHotKey, writeGlobalPlayNextHotKey,
          writeGlobalPlayUpHotKey, writeGlobalPlayDownHotKey, writeGlobalFavoriteHotKey,
          writeGlobalOpenCloseMusicHotKey, writeGlobalMinCompleteHotKey})
        write(key);
    const std::vector<IniSectionLayout>* layout = iniLayoutFor("corvo_setting.ini");
    ASSERT_NE(layout, nullptr);
    // The file as the store writes it: "[section]" lines, then "key = value" lines.
    std::istringstream lines(settingFile());
    const IniSectionLayout* section = nullptr;
    size_t sections = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            const std::string name = line.substr(1, line.find(']') - 1);
            const auto known = std::find_if(layout->begin(), layout->end(),
                                            [&](const IniSectionLayout& l) { return l.name == name; });
            ASSERT_NE(known, layout->end()) << name;
            section = &*known;
            ++sections;
            continue;
        }
        ASSERT_NE(section, nullptr) << line;
        const std::string key = line.substr(0, line.find(" = "));
        EXPECT_NE(std::find(section->keys.begin(), section->keys.end(), std::string_view(key)),
                  section->keys.end())
            << section->name << " " << key;
    }
    EXPECT_EQ(sections, 24u);
}

// Start-up reads the settings dozens of times; a file grown to megabytes (within what the client may
// write) is parsed once while it stays the same on disk, and again (once) when another program replaces
// it.
TEST_F(IniStoreTest, ABigSettingsFileIsParsedOncePerChangeOnDisk) {
    const std::filesystem::path path = getSettingIniPath();
    const std::string big =
        "[Setting]\nLOCAL_TIME = 2026-12-17\n[DownloadSet]\ndownload_folder = " + std::string(3 << 20, 'x') +
        "\nname_type = 2\n";
    // Files from an earlier run: a file changed in the very clock tick it is read in is read again.
    const auto placeEarlier = [&](const std::string& bytes) {
        placeFile(path, bytes);
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    };
    placeEarlier(big);
    const uint64_t before = IniStore::parsesForTests();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(IniStore::getSettingString("Setting", "LOCAL_TIME", ""), "2026-12-17");
        EXPECT_EQ(IniStore::getSettingInt("DownloadSet", "name_type", 0), 2);
    }
    // Start-up stores values the file already holds, and a change or two.
    IniStore::setSettingString("Setting", "LOCAL_TIME", "2026-12-17");
    IniStore::setSettingInt("DownloadSet", "name_type", 3);
    EXPECT_EQ(IniStore::getSettingInt("DownloadSet", "name_type", 0), 3);
    EXPECT_EQ(IniStore::getSettingString("DownloadSet", "download_folder", "").size(), size_t{3 << 20});
    EXPECT_EQ(IniStore::parsesForTests() - before, 1u);

    placeEarlier(replaced(big, "name_type = 2", "name_type = 4"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(IniStore::getSettingInt("DownloadSet", "name_type", 0), 4);
    EXPECT_EQ(IniStore::parsesForTests() - before, 2u);
}

// Another program that rewrites the file in place, to the same size, within the clock tick of a read:
// the next read sees the new text, not the parse it kept.
TEST_F(IniStoreTest, ARewriteInPlaceWithinTheSameTickIsSeen) {
    const std::filesystem::path path = getSettingIniPath();
    placeFile(path, "[Setting]\nLOCAL_TIME = 2026-12-17\n");
    for (int i = 0; i < 20; ++i) {
        const std::string day = i % 2 ? "2026-12-17" : "2026-12-18";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "[Setting]\nLOCAL_TIME = " << day << "\n";
        EXPECT_EQ(IniStore::getSettingString("Setting", "LOCAL_TIME", ""), day);
    }
}

}  // namespace
