// Stand-in for the maker's usage-tracking library: the 49 exports, each recording its call in memory.
// The client passes only the thirteen it uses arguments worth keeping; the others record their name.
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>

#include "StandInLasting.h"
#include "VAVidIVStandIn.h"

// Tracking calls turn their arguments into text and pass them to record, which joins them into one
// line and appends it to a bounded list; each answers 0. The control functions at the end empty
// the list, count it and copy one line out by index. One mutex guards the list and its byte total,
// which must change together. Once the unload hook has dropped the list, nothing more is recorded
// and the controls report no calls.
#define VAVIDIV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex callsLock;
// Counts whole joined lines, separators included, but neither terminators nor the containers' own
// overhead.
size_t keptBytes = 0;  // the texts' total length; guarded by callsLock
// Reached from the program's tracking calls, which may come from threads still running while the
// process ends: the list is an object of the library itself, never destroyed, and emptied (its memory
// released) by the unload hook, after which calls are no longer recorded.
makerlibs::Lasting<std::optional<std::deque<std::string>>> callList{std::in_place};  // guarded by callsLock

// The list, null once the library is being unloaded; caller holds callsLock.
std::deque<std::string>* calls() { return *callList ? &**callList : nullptr; }

// Runs when the library is unloaded and, in a process that keeps it to the end, after the exit handlers.
__attribute__((destructor)) void releaseOnUnload() {
    std::lock_guard<std::mutex> hold(callsLock);
    // Destroys the deque itself, so its blocks are released along with the texts, and leaves an
    // empty optional, the state calls() reports as null. A clear would not give that signal.
    callList->reset();
    keptBytes = 0;
}

// The line is joined before the lock is taken, so threads wait for one another only while the list
// changes.
void record(std::initializer_list<std::string> fields) {
    std::string line;
    for (const std::string& field : fields) {
        // Tests the line and not the field, so an empty argument after the name still gets its
        // separator and keeps its place. The first field must therefore be non-empty, which the
        // export's name ensures.
        if (!line.empty()) line.push_back(VAVIDIV_FIELD_SEPARATOR);
        line += field;
    }
    std::lock_guard<std::mutex> hold(callsLock);
    std::deque<std::string>* list = calls();
    if (!list) return;
    // Must come before the move below, after which the line's size can no longer be relied on.
    keptBytes += line.size();
    list->push_back(std::move(line));
    // The program tracks for as long as it runs: only the latest calls are kept, so memory stays bounded.
    while (list->size() > VAVIDIV_KEPT_CALLS || (keptBytes > VAVIDIV_KEPT_BYTES && list->size() > 1)) {
        // The oldest call goes first, and its size is taken off while it still exists. If the
        // total is 5 bytes over the limit and the front line has 10, one removal leaves it 5
        // under. The byte limit alone never removes the last entry, so a single oversized line is
        // kept.
        keptBytes -= list->front().size();
        list->pop_front();
    }
}

// A std::string cannot be built from a null pointer, so null becomes a visible text; an empty
// argument stays an empty field and can be told apart from it.
std::string text(const char* value) { return value ? value : "(null)"; }
// The address in decimal. The object behind it is never read, so a stale or made-up pointer can be
// recorded too.
std::string pointer(const void* value) { return std::to_string(reinterpret_cast<uintptr_t>(value)); }

}  // namespace

VAVIDIV_EXPORT int initTKPC(const char* appKey, const char* appSecret, const char* version,
                            const char* channel) {
    // A null argument still fills its place: a null channel makes the fifth field "(null)" and
    // shifts nothing.
    record({"initTKPC", text(appKey), text(appSecret), text(version), text(channel)});
    return 0;
}

VAVIDIV_EXPORT int crossinitTKPC(void) {
    record({"crossinitTKPC"});
    return 0;
}

VAVIDIV_EXPORT int finiTKPC(void (*onDone)(void)) {
    record({"finiTKPC", pointer(reinterpret_cast<const void*>(onDone))});
    // Runs on the caller's thread before finiTKPC returns. The record above has already let go of
    // callsLock, so the callback may call this library again without deadlock.
    if (onDone) onDone();
    return 0;
}

VAVIDIV_EXPORT int setCarrier(const char* carrier) {
    record({"setCarrier", text(carrier)});
    return 0;
}

VAVIDIV_EXPORT int setProXY(void) {
    record({"setProXY"});
    return 0;
}

#ifndef VAVIDIV_STANDIN_OMIT_SOME
// Left out, together with pageDisAppear and customEvent, when VAVIDIV_STANDIN_OMIT_SOME is
// defined; a symbol lookup for them then finds nothing.
VAVIDIV_EXPORT int setULog(const char* appKey, int flag) {
    record({"setULog", text(appKey), std::to_string(flag)});
    return 0;
}
#endif

VAVIDIV_EXPORT int userRegister(void) {
    record({"userRegister"});
    return 0;
}

VAVIDIV_EXPORT int updateUserAccountAndUserID(const char* account, const char* userId) {
    record({"updateUserAccountAndUserID", text(account), text(userId)});
    return 0;
}

VAVIDIV_EXPORT int enterBackground(const char* properties) {
    record({"enterBackground", text(properties)});
    return 0;
}

VAVIDIV_EXPORT int enterForeground(const char* properties) {
    record({"enterForeground", text(properties)});
    return 0;
}

VAVIDIV_EXPORT int setGlobalProperty(void) {
    record({"setGlobalProperty"});
    return 0;
}

VAVIDIV_EXPORT int getGlobalProperty(void) {
    record({"getGlobalProperty"});
    return 0;
}

VAVIDIV_EXPORT int removeGlobalProperty(void) {
    record({"removeGlobalProperty"});
    return 0;
}

VAVIDIV_EXPORT int updateSessionProperty(void) {
    record({"updateSessionProperty"});
    return 0;
}

// The page is known only by its address, so a reader matches this call with pageDisAppear or
// updatePageProperties through the second field.
VAVIDIV_EXPORT int pageAppear(void* page, const char* name) {
    record({"pageAppear", pointer(page), text(name)});
    return 0;
}

#ifndef VAVIDIV_STANDIN_OMIT_SOME
VAVIDIV_EXPORT int pageDisAppear(void* page) {
    record({"pageDisAppear", pointer(page)});
    return 0;
}
#endif

VAVIDIV_EXPORT int updatePageProperties(void* page, const char* properties) {
    record({"updatePageProperties", pointer(page), text(properties)});
    return 0;
}

VAVIDIV_EXPORT int updatePageName(void) {
    record({"updatePageName"});
    return 0;
}

VAVIDIV_EXPORT int skipPage(void) {
    record({"skipPage"});
    return 0;
}

// Here the page is a text, unlike in pageAppear, where it is an address.
VAVIDIV_EXPORT int pageButtonClicked(const char* page, const char* control, const char* properties) {
    record({"pageButtonClicked", text(page), text(control), text(properties)});
    return 0;
}

#ifndef VAVIDIV_STANDIN_OMIT_SOME
VAVIDIV_EXPORT int customEvent(const char* page, const char* event, const char* properties) {
    record({"customEvent", text(page), text(event), text(properties)});
    return 0;
}
#endif

VAVIDIV_EXPORT int originalEvent(void) {
    record({"originalEvent"});
    return 0;
}

VAVIDIV_EXPORT int counterCommit(void) {
    record({"counterCommit"});
    return 0;
}

VAVIDIV_EXPORT int counterCommit2(void) {
    record({"counterCommit2"});
    return 0;
}

VAVIDIV_EXPORT int alarmCommitSuccess(void) {
    record({"alarmCommitSuccess"});
    return 0;
}

VAVIDIV_EXPORT int alarmCommitSuccess2(void) {
    record({"alarmCommitSuccess2"});
    return 0;
}

VAVIDIV_EXPORT int alarmCommitFail(void) {
    record({"alarmCommitFail"});
    return 0;
}

VAVIDIV_EXPORT int alarmCommitFail2(void) {
    record({"alarmCommitFail2"});
    return 0;
}

VAVIDIV_EXPORT int createDimension(void) {
    record({"createDimension"});
    return 0;
}

VAVIDIV_EXPORT int createDimensionSet(void) {
    record({"createDimensionSet"});
    return 0;
}

VAVIDIV_EXPORT int addDimension(void) {
    record({"addDimension"});
    return 0;
}

VAVIDIV_EXPORT int createMeasure(void) {
    record({"createMeasure"});
    return 0;
}

VAVIDIV_EXPORT int setBoundsForMeasure(void) {
    record({"setBoundsForMeasure"});
    return 0;
}

VAVIDIV_EXPORT int setRangeForMeasure(void) {
    record({"setRangeForMeasure"});
    return 0;
}

VAVIDIV_EXPORT int createMeasureSet(void) {
    record({"createMeasureSet"});
    return 0;
}

VAVIDIV_EXPORT int addMeasure(void) {
    record({"addMeasure"});
    return 0;
}

VAVIDIV_EXPORT int createDimensionValue(void) {
    record({"createDimensionValue"});
    return 0;
}

VAVIDIV_EXPORT int createDimensionValueSet(void) {
    record({"createDimensionValueSet"});
    return 0;
}

VAVIDIV_EXPORT int addDimensionValue(void) {
    record({"addDimensionValue"});
    return 0;
}

VAVIDIV_EXPORT int createMeasureValue(void) {
    record({"createMeasureValue"});
    return 0;
}

VAVIDIV_EXPORT int setValueForMeasureValue(void) {
    record({"setValueForMeasureValue"});
    return 0;
}

VAVIDIV_EXPORT int createMeasureValueSet(void) {
    record({"createMeasureValueSet"});
    return 0;
}

VAVIDIV_EXPORT int addMeasureValue(void) {
    record({"addMeasureValue"});
    return 0;
}

VAVIDIV_EXPORT int statRegister(void) {
    record({"statRegister"});
    return 0;
}

VAVIDIV_EXPORT int statCommit(void) {
    record({"statCommit"});
    return 0;
}

VAVIDIV_EXPORT int statQuickCommit(const char* module, const char* point, const char* dimensions,
                                   const char* measures) {
    record({"statQuickCommit", text(module), text(point), text(dimensions), text(measures)});
    return 0;
}

VAVIDIV_EXPORT int turnOnRealTimeDebug(void) {
    record({"turnOnRealTimeDebug"});
    return 0;
}

VAVIDIV_EXPORT int turnOffRealTimeDebug(void) {
    record({"turnOffRealTimeDebug"});
    return 0;
}

VAVIDIV_EXPORT int sendData(void) {
    record({"sendData"});
    return 0;
}

VAVIDIV_EXPORT void VAVidIVStandIn_Reset(void) {
    std::lock_guard<std::mutex> hold(callsLock);
    if (std::deque<std::string>* list = calls()) list->clear();
    // Must be cleared with the list; a leftover total would count texts no longer held and make
    // record drop new calls too early.
    keptBytes = 0;
}

// The number of calls still kept, not of all calls made: it stops matching the latter once record
// drops old ones.
VAVIDIV_EXPORT uint32_t VAVidIVStandIn_CallCount(void) {
    std::lock_guard<std::mutex> hold(callsLock);
    const std::deque<std::string>* list = calls();
    return list ? static_cast<uint32_t>(list->size()) : 0;
}

// Index 0 is the oldest call kept, and an index moves down when record drops a call in between.
// The result is the full length without terminator, whatever the buffer's size, so a null buffer
// can be used to ask for the length first. 0 means no such call, as a recorded line is never
// empty.
VAVIDIV_EXPORT uint32_t VAVidIVStandIn_Call(uint32_t index, char* buffer, uint32_t size) {
    std::lock_guard<std::mutex> hold(callsLock);
    const std::deque<std::string>* list = calls();
    if (!list || index >= list->size()) return 0;
    const std::string& call = (*list)[index];
    // Size 0 must be kept out: size - 1 is unsigned and would wrap to a huge limit.
    if (buffer && size > 0) {
        // One byte is held back for the terminator: with size 5, "setProXY" is cut to "setP" and
        // the function still returns 8.
        const size_t n = call.size() < size - 1 ? call.size() : size - 1;
        std::memcpy(buffer, call.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<uint32_t>(call.size());
}
