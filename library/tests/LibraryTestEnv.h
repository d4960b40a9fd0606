// Fixture for the library suites: data and music folders in a fresh temp folder, the debugger output
// captured, the shipped schema, a raw SQLite view of the file for checks, and an empty hub afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CVDataBase.h"
#include "CVMusicManager.h"
#include "FileLogger.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WinDebug.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinUtf.h"

class LibraryTest : public ::testing::Test {
protected:
    using Table = std::vector<std::vector<std::string>>;

    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, wide(temp.path() / "appdata"));
        plat::folders::setOverride(CSIDL_MYMUSIC, wide(temp.path() / "music"));
        plat::debug::startCapture();
    }

    void TearDown() override {
        CVMusicManager::resetForTests();
        CVMusicManager::setPlaylistManagerFactory(nullptr);
        FileLogger::instance().close();
        plat::debug::stopCapture();
        plat::folders::reset();
    }

    static std::wstring wide(const std::filesystem::path& p) { return plat::utf8ToWide(p.string()); }
    static std::filesystem::path shippedSchema() {
        return corvo::testpaths::sourceDir() / "res" / "db_music.json";
    }
    std::filesystem::path dbFile() const { return temp / "Corvo.db"; }

    // The hub on the temp file with the shipped schema, as start-up opens it.
    CVMusicManager* initHub() {
        CVMusicManager* hub = CVMusicManager::GetInstance();
        hub->init(wide(dbFile()), wide(shippedSchema()));
        return hub;
    }
    // Delivers everything posted to the main thread, until it stays idle for a while.
    static void settle() {
        int quiet = 0;
        plat::messages::pumpUntil(
            [&] {
                quiet = plat::messages::pumpPending() > 0 ? 0 : quiet + 1;
                return quiet >= 25;
            },
            std::chrono::seconds(5));
    }
    static void drain() {
        ASSERT_TRUE(CVMusicManager::GetInstance()->dataBase->waitForBatches(std::chrono::seconds(20)));
    }

    // Rows of a query on a connection of its own, every value as text ("<null>" for NULL).
    static Table rawQuery(const std::filesystem::path& file, const std::string& sql) {
        Table rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << file;
            sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                row.emplace_back(text ? text : "<null>");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }
    static std::vector<std::string> column(const Table& rows, size_t index) {
        std::vector<std::string> values;
        for (const auto& row : rows) values.push_back(row.at(index));
        return values;
    }

    static void writeFile(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream out(p, std::ios::binary);
        out << bytes;
    }
    static std::string readFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The log file from here on, in the temp folder; logText reads it back.
    void startLog() const { FileLogger::instance().open(wide(temp / "log.txt")); }
    std::string logText() const { return plat::wideToUtf8(plat::utf16leToWide(readFile(temp / "log.txt"))); }
    static size_t loggedLines(const std::string& text) {
        size_t count = 0;
        for (const std::string& line : plat::debug::captured())
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }

    testsupport::TempDir temp;
};
