// What every engine test needs: the media made at build time, an engine on a chosen output with a tap
// on its PCM, and a recording observer that can start sources the way the binding does.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NotificationLog.h"
#include "TestPaths.h"
#include "TrillPlayer.h"

inline std::string media(const std::string& name) {
    return corvo::testpaths::binaryPath(TRILL_MEDIA_REL) + "/" + name;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A parameterised case's name from its text: letters and digits kept, anything else an underscore
// ("alsa:null" is alsa_null), so that the case can be found and rerun by name.
inline std::string caseName(const std::string& text) {
    std::string name = text;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// The decoder library built with the engine; every engine the tests make decodes through it unless
// told otherwise.
inline const std::string kCodecpack = corvo::testpaths::binaryPath(TRILL_CODECPACK_LIBRARY_REL);

class EngineHarness {
public:
    explicit EngineHarness(const std::string& output = "fast", const std::string& caFile = "",
                           const std::string& codecpack = kCodecpack) {
        trill::EngineOptions options;
        options.output = output;
        options.caFile = caFile;
        options.codecpackLibrary = codecpack;
        options.log = [this](const std::string& line) {
            std::lock_guard lock(pcmMutex_);
            logLines_.push_back(line);
        };
        options.pcmTap = [this](const int16_t* pcm, size_t frames) {
            std::lock_guard lock(pcmMutex_);
            pcm_.insert(pcm_.end(), pcm, pcm + frames * 2);
        };
        engine = std::make_unique<trill::TrillPlayer>(std::move(options));
        engine->setObserver(&log);
    }
    ~EngineHarness() { engine.reset(); }

    // Starts every prepared source from inside OnNotify, as the binding does.
    void startWhenPrepared() {
        log.hook = [this](int message, int, int) {
            if (message == trill::kNotifyPrepared) engine->start();
        };
    }
    // Opens a source and waits for its first prepared or error notification.
    bool openAndWait(const std::string& source) {
        size_t before = log.notes().size();
        engine->setDataSourceAsync(source.c_str(), 0);
        return log.waitFor([&](const std::vector<Note>& notes) {
            for (size_t i = before; i < notes.size(); ++i)
                if (notes[i].message == trill::kNotifyPrepared || notes[i].message == trill::kNotifyError)
                    return true;
            return false;
        });
    }
    std::vector<int16_t> pcm() {
        std::lock_guard lock(pcmMutex_);
        return pcm_;
    }
    void clearPcm() {
        std::lock_guard lock(pcmMutex_);
        pcm_.clear();
    }
    // The engine's log lines so far.
    std::vector<std::string> logLines() {
        std::lock_guard lock(pcmMutex_);
        return logLines_;
    }

    NotificationLog log;

private:
    std::mutex pcmMutex_;
    std::vector<int16_t> pcm_;
    std::vector<std::string> logLines_;

public:
    std::unique_ptr<trill::TrillPlayer> engine;
};
