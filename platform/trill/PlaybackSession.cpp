// The play thread: open and probe, then pull PCM from the decoder, run it through the effects and the
// volume and hand it to the output, obeying pause, seek and stop between blocks. State changes and their
// notifications happen together under the session's lock, so notifications follow the state's order.
#include "PlaybackSession.h"

#include <strings.h>

#include <vector>

#include "AudioSink.h"
#include "FileSource.h"
#include "HttpSource.h"
#include "IRBMediaPlayer.h"
#include "MediaDecoder.h"
#include "PresetReverb.h"
#include "SilentSink.h"
#include "VolumeScale.h"

namespace trill {

PlaybackSession::PlaybackSession(Context context, std::string source, std::string cachePath)
    : context_(std::move(context)), sourceText_(std::move(source)), network_(isNetworkSource(sourceText_)) {
    if (network_) {
        HttpSource::Events events;
        // Waiting for the server's first answer is connecting, not buffering: 16/17 only come after 20.
        events.firstResponse = [this] {
            post(kNotifyFirstResponse);
            responded_ = true;
        };
        events.bufferingStart = [this] {
            if (responded_) {
                buffering_ = true;
                post(kNotifyBufferingStart);
            }
        };
        events.bufferingDone = [this] {
            if (buffering_) {
                buffering_ = false;
                post(kNotifyBufferingDone);
            }
        };
        events.cacheCompleted = [this] { cacheCompleted(); };
        source_ = std::make_unique<HttpSource>(sourceText_, std::move(cachePath), context_.options.caFile,
                                               std::move(events));
    } else {
        source_ = std::make_unique<FileSource>();
    }
}

PlaybackSession::~PlaybackSession() {
    close();
    // The download's thread calls back into this session: it must end while the session is whole.
    source_.reset();
}

bool PlaybackSession::isNetworkSource(const std::string& source) {
    return strncasecmp(source.c_str(), "http://", 7) == 0 || strncasecmp(source.c_str(), "https://", 8) == 0;
}

void PlaybackSession::begin() {
    thread_ = std::thread([this] {
        try {
            run();
        } catch (...) {
            fail(kErrorDecode, 0);
        }
    });
}

void PlaybackSession::close() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    changed_.notify_all();
    source_->abort();
    if (thread_.joinable()) thread_.join();
}

PlaybackSession::State PlaybackSession::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

int PlaybackSession::start() {
    std::lock_guard lock(mutex_);
    switch (state_) {
        case State::Started:
            return 0;
        case State::Completed:
            // Starting a finished source plays it again from the beginning unless a seek moved it since.
            if (pendingSeek_ < 0 && context_.positionMs.load() >= context_.durationMs.load()) {
                pendingSeek_ = 0;
                context_.positionMs = 0;
            }
            [[fallthrough]];
        case State::Prepared:
        case State::Paused:
            state_ = State::Started;
            post(kNotifyPlaying);
            changed_.notify_all();
            return 0;
        default:
            return -1;
    }
}

int PlaybackSession::pause() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Started) return -1;
    state_ = State::Paused;
    post(kNotifyPaused);
    changed_.notify_all();
    return 0;
}

int64_t PlaybackSession::seekTo(int64_t ms) {
    std::lock_guard lock(mutex_);
    if (ms < 0) return -1;
    if (state_ != State::Prepared && state_ != State::Started && state_ != State::Paused &&
        state_ != State::Completed)
        return -1;
    int duration = context_.durationMs.load();
    if (duration > 0 && ms > duration) ms = duration;
    pendingSeek_ = ms;
    context_.positionMs = ms;
    changed_.notify_all();
    return ms;
}

void PlaybackSession::fail(int errorId, int httpStatus) {
    {
        std::lock_guard lock(mutex_);
        if (aborted_ || state_ == State::Error) return;
        state_ = State::Error;
        post(kNotifyError, errorId, httpStatus);
    }
    // A failed source is done with: its download stops rather than run on until the next stop.
    source_->abort();
}

void PlaybackSession::failFromSource(int fallbackErrorId) {
    int errorId = 0, status = 0;
    if (source_->failure(errorId, status)) return fail(errorId, status);
    fail(fallbackErrorId, 0);
}

void PlaybackSession::cacheCompleted() {
    std::lock_guard lock(mutex_);
    // A file that turns out not to be playable is no cache: it is announced only once the source opened.
    if (state_ == State::Preparing) {
        cacheAnnouncePending_ = true;
    } else if (state_ != State::Error && !aborted_) {
        post(kNotifyCacheCompleted);
    }
}

void PlaybackSession::publishPosition(int64_t ms) {
    std::lock_guard lock(mutex_);
    // A seek not yet carried out already owns the position.
    if (pendingSeek_ < 0) context_.positionMs = ms;
}

void PlaybackSession::run() {
    if (network_) {
        if (!static_cast<HttpSource&>(*source_).start()) return failFromSource(kErrorCacheWrite);
    } else if (!static_cast<FileSource&>(*source_).open(sourceText_)) {
        return fail(kErrorOpenFailed, 0);
    }
    MediaDecoder decoder(
        *source_, network_, [this] { return aborted_.load(); }, context_.options);
    switch (decoder.open()) {
        case MediaDecoder::OpenResult::Ok:
            break;
        case MediaDecoder::OpenResult::Aborted:
            return;
        case MediaDecoder::OpenResult::SourceFailed:
            return failFromSource(network_ ? kErrorNetwork : kErrorOpenFailed);
        case MediaDecoder::OpenResult::Unsupported:
            return fail(kErrorUnsupportedFormat, 0);
    }
    int64_t duration = decoder.durationMs();
    context_.durationMs = static_cast<int>(std::min<int64_t>(duration, INT32_MAX));
    if (network_ && duration > 0) post(kNotifyDurationUpdated);

    std::unique_ptr<AudioSink> sink = AudioSink::open(context_.options.output);
    if (context_.outputOpened) context_.outputOpened(sink->name());
    {
        std::lock_guard lock(mutex_);
        if (aborted_) return;
        state_ = State::Prepared;
        post(kNotifyPrepared);
        if (cacheAnnouncePending_) post(kNotifyCacheCompleted);
    }
    play(decoder, std::move(sink));
}

void PlaybackSession::play(MediaDecoder& decoder, std::unique_ptr<AudioSink> sink) {
    PresetReverb reverb;
    uint64_t reverbResets = 0;
    std::vector<int16_t> block;
    size_t blockFrames = 0;
    size_t written = 0;  // frames of the block already in the output
    bool ended = false;
    bool sinkPaused = false;
    bool decodedAny = false;
    // Whether the stream has given any sound, and whether a seek moved away from its start: a stream
    // that ends from its start without a single frame has nothing to play, and is no completed song.
    bool heardAny = false;
    bool movedAway = false;
    int64_t baseMs = 0;     // position at the last seek
    int64_t framesOut = 0;  // frames handed to the output since then

    auto heardMs = [&] { return baseMs + (framesOut - sink->pendingFrames()) * 1000 / kOutputRate; };
    auto waitBriefly = [&](std::chrono::microseconds pause) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, pause,
                          [&] { return aborted_ || pendingSeek_ >= 0 || state_ != State::Started; });
    };

    for (;;) {
        int64_t seekMs = -1;
        {
            std::unique_lock lock(mutex_);
            while (!aborted_ && pendingSeek_ < 0 && state_ != State::Started) {
                if (state_ == State::Paused && !sinkPaused) {
                    sink->pause();
                    sinkPaused = true;
                }
                changed_.wait(lock);
            }
            if (aborted_) return;
            if (pendingSeek_ >= 0) {
                seekMs = pendingSeek_;
                pendingSeek_ = -1;
            }
        }
        // The caller's usual seek to 0 right after opening needs no work: nothing has been read yet.
        if (seekMs == 0 && !decodedAny) continue;
        if (seekMs >= 0) {
            sink->flush();
            reverb.clear();
            block.clear();
            blockFrames = written = 0;
            ended = false;
            // A seek the container refuses leaves playback where it was.
            if (decoder.seek(seekMs)) {
                baseMs = seekMs;
                framesOut = 0;
                movedAway = seekMs > 0;
            } else {
                publishPosition(heardMs());
            }
            continue;
        }
        if (sinkPaused) {
            sink->resume();
            sinkPaused = false;
        }
        if (written == blockFrames) {
            if (ended) {
                if (!heardAny && !movedAway) return fail(kErrorNoAudio, 0);
                sink->finish();
                if (sink->pendingFrames() > 0) {
                    publishPosition(heardMs());
                    waitBriefly(sink->retryAfter());
                    continue;
                }
                std::lock_guard lock(mutex_);
                if (state_ == State::Started && pendingSeek_ < 0 && !aborted_) {
                    state_ = State::Completed;
                    int duration = context_.durationMs.load();
                    context_.positionMs = duration > 0 ? duration : heardMs();
                    post(kNotifyCompleted);
                }
                continue;
            }
            block.clear();
            written = 0;
            decodedAny = true;
            switch (decoder.decode(block)) {
                case MediaDecoder::DecodeResult::Data:
                    break;
                case MediaDecoder::DecodeResult::End:
                    ended = true;
                    blockFrames = 0;
                    continue;
                case MediaDecoder::DecodeResult::Aborted:
                    return;
                case MediaDecoder::DecodeResult::SourceFailed:
                    return failFromSource(kErrorNetwork);
                case MediaDecoder::DecodeResult::Broken:
                    return fail(kErrorDecode, 0);
            }
            {
                // A seek asked for while this block was decoded leaves it a block of the old place,
                // never played: it reaches neither the effects nor the tap.
                std::lock_guard lock(mutex_);
                if (pendingSeek_ >= 0) {
                    block.clear();
                    blockFrames = 0;
                    continue;
                }
            }
            blockFrames = block.size() / kOutputChannels;
            if (blockFrames > 0) heardAny = true;
            EffectRack::Settings effects = context_.effects.settings();
            if (effects.resets != reverbResets) {
                reverbResets = effects.resets;
                reverb.clear();
            }
            if (reverb.preset() != (effects.reverbOn ? effects.preset : 0))
                reverb.setPreset(effects.reverbOn ? effects.preset : 0);
            // With a preset on, the reverb mixes at the volume and rounds once; without one, the
            // samples are only scaled, exactly as they came.
            const int volumeLeft = context_.volumeLeft.load(), volumeRight = context_.volumeRight.load();
            if (reverb.preset() != 0)
                reverb.process(block.data(), blockFrames, volumeLeft, volumeRight);
            else
                volumeScaler()(block.data(), blockFrames, volumeLeft, volumeRight);
            if (context_.options.pcmTap) context_.options.pcmTap(block.data(), blockFrames);
        }
        long put =
            sink->write(block.data() + written * kOutputChannels, static_cast<long>(blockFrames - written));
        if (put < 0) {
            // The device went away: play on, paced by the clock, rather than stop the music.
            sink = std::make_unique<SilentSink>(true);
            if (context_.outputOpened) context_.outputOpened(sink->name());
            continue;
        }
        written += static_cast<size_t>(put);
        framesOut += put;
        publishPosition(heardMs());
        if (written < blockFrames) waitBriefly(sink->retryAfter());
    }
}

}  // namespace trill
