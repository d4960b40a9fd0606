// Control operations of the engine. Each takes the control lock only to pick the session and hand the
// request on; the notifier never holds it, so an observer may call back from inside OnNotify.
#include "TrillPlayer.h"

#include <algorithm>

#include "FFmpegLog.h"
#include "PlaybackSession.h"

namespace trill {

namespace {

// Without a log of its own the engine says its lines to the observer, in order with its notifications.
EngineOptions logThrough(EngineOptions options, Notifier& notifier) {
    if (!options.log) options.log = [&notifier](const std::string& line) { notifier.log(line); };
    return options;
}

}  // namespace

TrillPlayer::TrillPlayer(EngineOptions options)
    : options_(logThrough(std::move(options), notifier_)),
      ffmpegLog_(ffmpeglog::attach([this](const std::string& line) { options_.say(line); })) {}

TrillPlayer::~TrillPlayer() {
    ffmpeglog::detach(ffmpegLog_);
    // The notifier goes first and without the control lock: an observer inside OnNotify may be calling
    // back into this engine, and must get its answer before anything here is torn down.
    notifier_.shutdown();
    std::lock_guard lock(control_);
    closeSession(++generation_);
}

int TrillPlayer::init(const char*) { return 0; }

void TrillPlayer::setObserver(IRBMediaPlayerObserver* observer) { notifier_.setObserver(observer); }

int TrillPlayer::setCacheFile(const char* utf8Path) {
    try {
        std::lock_guard lock(control_);
        cachePath_ = utf8Path ? utf8Path : "";
        return 0;
    } catch (...) {
        return -1;
    }
}

void TrillPlayer::closeSession(uint64_t nextGeneration) {
    // The generation moves first: whatever the closing source still posts is dropped from here on.
    notifier_.setCurrentGeneration(nextGeneration);
    if (session_) {
        session_->close();
        session_.reset();
    }
    position_ = 0;
    duration_ = 0;
}

int TrillPlayer::setDataSourceAsync(const char* utf8Source, int) {
    std::lock_guard lock(control_);
    uint64_t generation = ++generation_;
    closeSession(generation);
    std::string cachePath;
    cachePath.swap(cachePath_);
    if (!utf8Source || !*utf8Source) {
        notifier_.post(generation, kNotifyError, kErrorOpenFailed, 0);
        return -1;
    }
    try {
        std::string source = utf8Source;
        // Only downloads are cached; a stale path must not be overwritten by a local file's play.
        if (!PlaybackSession::isNetworkSource(source)) cachePath.clear();
        PlaybackSession::Context context{notifier_,
                                         generation,
                                         position_,
                                         duration_,
                                         volumeLeft_,
                                         volumeRight_,
                                         effects_,
                                         options_,
                                         [this, generation](const std::string& name) {
                                             {
                                                 std::lock_guard output(outputMutex_);
                                                 outputName_ = name;
                                             }
                                             if (name == "silent" && options_.output != "silent")
                                                 notifier_.post(generation, kNotifyOutputLost);
                                         }};
        session_ =
            std::make_unique<PlaybackSession>(std::move(context), std::move(source), std::move(cachePath));
        session_->begin();
        return 0;
    } catch (...) {
        session_.reset();
        notifier_.post(generation, kNotifyError, kErrorOpenFailed, 0);
        return -1;
    }
}

int TrillPlayer::start() {
    std::lock_guard lock(control_);
    return session_ ? session_->start() : -1;
}

int TrillPlayer::pause(int) {
    std::lock_guard lock(control_);
    return session_ ? session_->pause() : -1;
}

int TrillPlayer::resume(int) { return start(); }

int TrillPlayer::stop(int) {
    std::lock_guard lock(control_);
    closeSession(++generation_);
    cachePath_.clear();
    // Posted after the generation moved and the source closed: it follows every notification of the
    // stopped source and precedes every one of the next.
    notifier_.post(Notifier::kAlways, kNotifyStopped);
    return 0;
}

int64_t TrillPlayer::seekTo(int64_t ms, int) {
    std::lock_guard lock(control_);
    return session_ ? session_->seekTo(ms) : -1;
}

int64_t TrillPlayer::getCurrentPosition() { return position_.load(); }

int TrillPlayer::getDuration() { return duration_.load(); }

int TrillPlayer::setVolume(int left, int right) {
    volumeLeft_ = std::clamp(left, 0, 65535);
    volumeRight_ = std::clamp(right, 0, 65535);
    return 0;
}

int TrillPlayer::createEffect(const RBEffectUuid& id) { return effects_.create(id); }

int TrillPlayer::setEffectParameter(const RBEffectUuid& id, const void* param, int paramSize,
                                    const void* value, int valueSize) {
    return effects_.setParameter(id, param, paramSize, value, valueSize);
}

int TrillPlayer::enableEffect(const RBEffectUuid& id) { return effects_.enable(id); }

int TrillPlayer::resetEffect(const RBEffectUuid& id) { return effects_.reset(id); }

std::string TrillPlayer::outputName() const {
    std::lock_guard lock(outputMutex_);
    return outputName_;
}

}  // namespace trill
