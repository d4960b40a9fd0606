// The audio engine's public interface, bound by name at run time: `GetPlayerDLL` hands out the engine.
// Everything a caller may rely on (units, threads, notifications, errors) is stated here.
#pragma once

#include <cstdint>

#include "IRBMediaPlayerObserver.h"

#if defined(__GNUC__)
#define TRILL_EXPORT __attribute__((visibility("default")))
#else
#define TRILL_EXPORT
#endif

// An effect identifier: a UUID in its 16-byte record form (integers in the machine's byte order).
struct RBEffectUuid {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint16_t clockSeq;
    uint8_t node[6];
};
static_assert(sizeof(RBEffectUuid) == 16, "the effect identifier is a 16-byte record");

namespace trill {

// Notification messages (first argument of OnNotify).
enum Notify : int {
    kNotifyPrepared = 1,         // the source is open and probed; start() may follow
    kNotifyPlaying = 2,          // playback runs (after start/resume)
    kNotifyCompleted = 3,        // the last sample was played; position equals duration from now on
    kNotifyPaused = 4,           // after pause()
    kNotifyClosed = 5,           // not raised by this engine; stop() answers kNotifyStopped
    kNotifyError = 6,            // first = trill::Error, second = HTTP status or 0; nothing else follows
    kNotifyDurationUpdated = 7,  // network sources: getDuration() has a (new) value
    kNotifyStopped = 9,          // after stop(), always, also when nothing was open
    kNotifyBufferingStart = 16,  // a network read has to wait for bytes not yet received
    kNotifyBufferingDone = 17,   // the waiting read got its bytes
    kNotifyFirstResponse = 20,   // the HTTP response headers arrived
    kNotifyCacheCompleted = 23,  // the cache file holds the whole source and is closed
    kNotifyOutputLost = 30,      // no sound device opened, or the one in use failed: the source plays on
                                 // unheard, paced by the clock
};

// Error ids (first argument of kNotifyError).
enum Error : int {
    kErrorOpenFailed = 1,         // the local file cannot be opened, or the source text is empty
    kErrorNetwork = 2,            // connection, TLS or transfer failure (also a transfer cut short)
    kErrorHttpStatus = 3,         // the server answered with an error status (second argument)
    kErrorUnsupportedFormat = 4,  // no audio stream that this engine can decode
    kErrorDecode = 5,             // the stream broke while decoding
    kErrorCacheWrite = 6,         // the cache file cannot be created or written
    kErrorNoAudio = 7,            // the audio stream opened but holds no sound at all (nothing to play)
};

// The two effects: the equaliser (runs flat) and the preset reverb (parameter 0: preset 0..11, int16).
inline constexpr RBEffectUuid kEffectEqualizer{
    0xce772f20u, 0x847d, 0x11df, 0xbb17, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};
inline constexpr RBEffectUuid kEffectPresetReverb{
    0xf29a1400u, 0xa3bb, 0x11df, 0x8ddc, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};
inline constexpr int kReverbParamPreset = 0;
inline constexpr int kReverbPresetCount = 12;

}  // namespace trill

// The engine. Control operations may come from any thread, including the notifier thread from inside
// OnNotify. Operations answer at once; opening, buffering and playing happen on the engine's threads and
// report through notifications.
//
// States: Idle -> (setDataSourceAsync) Preparing -> Prepared (1) -> Started (2) <-> Paused (4);
// Started -> Completed (3); any -> Stopped (9) by stop(); Preparing/Started -> Error (6), which lasts
// until stop() or a new source.
// Ordering: stop() raises 9 after every notification of the stopped source and before any of a later one.
class IRBMediaPlayer {
public:
    virtual ~IRBMediaPlayer() = default;

    // Work folder; unused. Returns 0.
    virtual int init(const char* workDir) = 0;
    // The receiver of every later notification (may be null to silence them).
    virtual void setObserver(IRBMediaPlayerObserver* observer) = 0;
    // UTF-8 path of the file that receives the bytes of the next network source (parent folders are
    // created). Applies to the next setDataSourceAsync only, and stop() forgets it. Returns 0.
    virtual int setCacheFile(const char* utf8Path) = 0;
    // Opens "http://...", "https://..." or a local file path (UTF-8); the format is found from the
    // content, never from the name. flags: 0. Raises (20, 16/17, 7 for network sources) then 1, or 6.
    // Returns 0, or -1 for a null source (which also raises 6).
    virtual int setDataSourceAsync(const char* utf8Source, int flags) = 0;
    // Prepared, Paused or Completed -> Started (2); from Completed at the end it starts over.
    // Returns 0, or -1 in other states.
    virtual int start() = 0;
    // Started -> Paused (4). flag: 1. Returns 0, or -1 in other states.
    virtual int pause(int flag) = 0;
    // As start(). flag: 1.
    virtual int resume(int flag) = 0;
    // Closes the current source from any state and raises 9. flag: 0. Returns 0.
    virtual int stop(int flag) = 0;
    // Moves to ms (clamped to the duration when known) from Prepared, Started, Paused or Completed;
    // the state does not change. mode: 0. Returns the new position, or -1 (other states, ms < 0).
    virtual int64_t seekTo(int64_t ms, int mode) = 0;
    // Position in ms of what has been played; 0 when nothing is open. Any thread.
    virtual int64_t getCurrentPosition() = 0;
    // Duration in ms; 0 while unknown or when nothing is open. Any thread.
    virtual int getDuration() = 0;
    // Linear gain per channel, 0..65535 (65535: unity, the initial value). Applies at once, kept across
    // sources. Returns 0.
    virtual int setVolume(int left, int right) = 0;
    // Returns 1 when the effect exists afterwards (the two identifiers above), 0 otherwise.
    virtual int createEffect(const RBEffectUuid& id) = 0;
    // param: int32 parameter id (paramSize 4); value: int16 (valueSize 2). Returns 0, or -1 for an
    // effect not created, an unknown parameter or wrong sizes.
    virtual int setEffectParameter(const RBEffectUuid& id, const void* param, int paramSize,
                                   const void* value, int valueSize) = 0;
    // Switches a created effect on. Returns 0 or -1.
    virtual int enableEffect(const RBEffectUuid& id) = 0;
    // Returns a created effect to its defaults (reverb: preset 0) and clears its tail. Returns 0 or -1.
    virtual int resetEffect(const RBEffectUuid& id) = 0;
};

// The process-wide engine, created on the first call and never released. Its output is chosen by the
// environment variable TRILL_OUTPUT: "auto" (default: the ALSA "default" device), "alsa:NAME", "silent"
// (no device, paced by the clock) or "fast" (no device, as fast as decoding goes). When no ALSA device
// opens, the engine plays into the clock-paced silent output. TRILL_CA_FILE names a PEM file of CA
// certificates that HTTPS sources trust besides the system's. Both are read on the first call. Its log
// lines (which decoder plays a source, and why) go to the observer's OnLog once one is set.
extern "C" TRILL_EXPORT IRBMediaPlayer* GetPlayerDLL();
