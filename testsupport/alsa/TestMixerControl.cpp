// The "corvotest" control plugin. ALSA's simple mixer pairs "NAME Playback Volume" and "NAME Playback
// Switch" into one element NAME; each value change is queued as an event to every subscribed handle and
// signalled on the handle's poll descriptor.
#include "TestMixerControl.h"

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Opening the plugin makes one Handle and registers it in a process-wide Device, whose controls
// the ALSA callbacks read and write; a control's key is its index in that list. A changed value
// goes through announce(), which queues the control's name on each subscribed handle and signals
// its eventfd, and readEvent() takes the names out again. The exported corvo_testctl functions
// work on the same Device, so a test can act as another program. One non-recursive mutex guards
// the shared state, so findControl(), controlAt() and announce() expect it to be held already and
// must not lock it.
constexpr int kChannels = 2;

struct Control {
    std::string name;
    bool isSwitch = false;
    long min = 0, max = 1;
    std::array<long, kChannels> values{};
};

// Allocated by the open function and deleted by closeHandle(). ext.private_data points back to it,
// which is how a callback finds its handle. Events are kept as names, not keys, so they don't
// depend on the control list staying as it was.
struct Handle {
    snd_ctl_ext_t ext{};
    int eventFd = -1;
    bool subscribed = false;
    std::deque<std::string> events;
};

struct Device {
    std::mutex mutex;
    std::vector<Control> controls;
    std::vector<Handle*> handles;
    bool refuseOpen = false;
};

Device& device() {
    // Built on first use, so the plugin's callbacks and a test's direct calls reach the same
    // object whichever comes first.
    static Device d{{},
                    {Control{"Master Playback Volume", false, 0, 65536, {65536, 65536}},
                     Control{"Master Playback Switch", true, 0, 1, {1, 1}}},
                    {},
                    false};
    return d;
}

// The first match wins when names repeat. The pointer goes into the vector, so use it only while
// the mutex is held and before controls are added or replaced.
Control* findControl(const std::string& name) {
    for (Control& c : device().controls)
        if (c.name == name) return &c;
    return nullptr;
}

// Caller holds the mutex.
void announce(const std::string& name) {
    for (Handle* h : device().handles) {
        if (!h->subscribed) continue;
        h->events.push_back(name);
        // An eventfd adds up what is written to it: three changes before a read make the counter
        // 3, and the descriptor simply stays readable.
        const uint64_t one = 1;
        if (write(h->eventFd, &one, sizeof one) < 0) {
            // The counter saturating only delays the wake-up; the queue holds the event.
        }
    }
}

Handle* handleOf(snd_ctl_ext_t* ext) { return static_cast<Handle*>(ext->private_data); }

// A key can outlive its control, since the list can be cleared or replaced while handles are open.
// The bounds check turns such a key into null, which the callbacks answer with -EINVAL.
Control* controlAt(snd_ctl_ext_key_t key) {
    return key < device().controls.size() ? &device().controls[key] : nullptr;
}

int elemCount(snd_ctl_ext_t*) {
    std::lock_guard lock(device().mutex);
    return static_cast<int>(device().controls.size());
}

int elemList(snd_ctl_ext_t*, unsigned int offset, snd_ctl_elem_id_t* id) {
    std::lock_guard lock(device().mutex);
    Control* c = controlAt(offset);
    if (!c) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, c->name.c_str());
    return 0;
}

snd_ctl_ext_key_t findElem(snd_ctl_ext_t*, const snd_ctl_elem_id_t* id) {
    std::lock_guard lock(device().mutex);
    const std::string name = snd_ctl_elem_id_get_name(id);
    const unsigned int numid = snd_ctl_elem_id_get_numid(id);
    auto& controls = device().controls;
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i].name == name) return i;
    // Used only when no name was given. Numeric ids start at 1 and keys at 0, so numid 2 is key 1.
    if (name.empty() && numid >= 1 && numid <= controls.size()) return numid - 1;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int getAttribute(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned int* access,
                 unsigned int* count) {
    std::lock_guard lock(device().mutex);
    Control* c = controlAt(key);
    if (!c) return -EINVAL;
    *type = c->isSwitch ? SND_CTL_ELEM_TYPE_BOOLEAN : SND_CTL_ELEM_TYPE_INTEGER;
    *access = SND_CTL_EXT_ACCESS_READWRITE;
    *count = kChannels;
    return 0;
}

int getIntegerInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* min, long* max, long* step) {
    std::lock_guard lock(device().mutex);
    Control* c = controlAt(key);
    if (!c) return -EINVAL;
    *min = c->min;
    *max = c->max;
    *step = 1;
    return 0;
}

int readInteger(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value) {
    std::lock_guard lock(device().mutex);
    Control* c = controlAt(key);
    if (!c) return -EINVAL;
    // Writes kChannels values, the count that getAttribute() reports for each control.
    std::copy(c->values.begin(), c->values.end(), value);
    return 0;
}

int writeInteger(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value) {
    std::lock_guard lock(device().mutex);
    Control* c = controlAt(key);
    if (!c) return -EINVAL;
    bool changed = false;
    for (int i = 0; i < kChannels; ++i) {
        // Out-of-range values are refused, as a driver refuses them.
        if (value[i] < c->min || value[i] > c->max) return -EINVAL;
        // Compared before the value is stored, and kept once true. With {50, 50} stored, writing
        // {50, 60} returns 1 and queues one event; writing {50, 60} again returns 0 and queues
        // none.
        changed = changed || c->values[i] != value[i];
        c->values[i] = value[i];
    }
    // The writing handle gets the event too if it is subscribed.
    if (changed) announce(c->name);
    return changed ? 1 : 0;
}

void subscribeEvents(snd_ctl_ext_t* ext, int subscribe) {
    std::lock_guard lock(device().mutex);
    handleOf(ext)->subscribed = subscribe != 0;
}

int readEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* mask) {
    std::lock_guard lock(device().mutex);
    Handle* h = handleOf(ext);
    if (h->events.empty()) {
        uint64_t count = 0;
        // Reading resets the counter to 0, so poll stops reporting the handle as ready. It happens
        // only once the queue is empty; earlier, a caller that polls between events could miss
        // those left. The mutex keeps announce() from adding an event between the check and the
        // read.
        if (read(h->eventFd, &count, sizeof count) < 0) {
            // Nothing was signalled: the descriptor is non-blocking.
        }
        return -EAGAIN;
    }
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, h->events.front().c_str());
    h->events.pop_front();
    *mask = SND_CTL_EVENT_MASK_VALUE;
    // One event was delivered; the caller reads again until it gets -EAGAIN.
    return 1;
}

void closeHandle(snd_ctl_ext_t* ext) {
    Handle* h = handleOf(ext);
    {
        std::lock_guard lock(device().mutex);
        auto& handles = device().handles;
        // Taken off the list under the lock before it is deleted, so announce() can't reach a
        // freed handle or write to its closed descriptor.
        handles.erase(std::remove(handles.begin(), handles.end(), h), handles.end());
    }
    close(h->eventFd);
    delete h;
}

// Each open handle's ext.callback points here, so the table must last as long as the library.
// Callbacks not assigned stay null.
const snd_ctl_ext_callback_t kCallbacks = [] {
    snd_ctl_ext_callback_t c{};
    c.close = closeHandle;
    c.elem_count = elemCount;
    c.elem_list = elemList;
    c.find_elem = findElem;
    c.get_attribute = getAttribute;
    c.get_integer_info = getIntegerInfo;
    c.read_integer = readInteger;
    c.write_integer = writeInteger;
    c.subscribe_events = subscribeEvents;
    c.read_event = readEvent;
    return c;
}();

// Cuts text that is too long for the fixed-size field and still ends it with a terminator.
void copyName(char* to, size_t size, const char* text) { std::snprintf(to, size, "%s", text); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SND_CTL_PLUGIN_DEFINE_FUNC(corvotest) {
    (void)root;
    (void)conf;
    {
        std::lock_guard lock(device().mutex);
        // Checked before anything is allocated, so a refused open has nothing to free and isn't
        // counted as an open handle.
        if (device().refuseOpen) return -ENODEV;
    }
    auto* h = new Handle;
    h->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    snd_ctl_ext_t& ext = h->ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    copyName(ext.id, sizeof ext.id, "CorvoTest");
    copyName(ext.driver, sizeof ext.driver, "corvotest");
    copyName(ext.name, sizeof ext.name, "Corvo test mixer");
    copyName(ext.longname, sizeof ext.longname, "Corvo test mixer control");
    copyName(ext.mixername, sizeof ext.mixername, "Corvo test mixer");
    ext.poll_fd = h->eventFd;
    ext.callback = &kCallbacks;
    ext.private_data = h;
    {
        std::lock_guard lock(device().mutex);
        device().handles.push_back(h);
    }
    const int err = snd_ctl_ext_create(&ext, name, mode);
    if (err < 0) {
        // The handle is already registered and owns a descriptor, so the normal close path undoes
        // both.
        closeHandle(&ext);
        return err;
    }
    *handlep = ext.handle;
    return 0;
}
__attribute__((visibility("default"))) SND_CTL_PLUGIN_SYMBOL(corvotest)

    __attribute__((visibility("default"))) void corvo_testctl_reset(long min, long max) {
    std::lock_guard lock(device().mutex);
    // Replaces the controls but leaves open handles, their subscriptions and their queued events
    // alone. No event is sent for the change.
    device().controls = {Control{"Master Playback Volume", false, min, max, {max, max}},
                         Control{"Master Playback Switch", true, 0, 1, {1, 1}}};
    device().refuseOpen = false;
}

__attribute__((visibility("default"))) void corvo_testctl_clear(void) {
    std::lock_guard lock(device().mutex);
    device().controls.clear();
}

__attribute__((visibility("default"))) void corvo_testctl_add_volume(const char* name, long min, long max,
                                                                     long value) {
    std::lock_guard lock(device().mutex);
    // Appended at the end, so the keys of existing controls stay the same.
    device().controls.push_back(Control{name, false, min, max, {value, value}});
}

__attribute__((visibility("default"))) void corvo_testctl_add_switch(const char* name, int on) {
    std::lock_guard lock(device().mutex);
    device().controls.push_back(Control{name, true, 0, 1, {on ? 1L : 0L, on ? 1L : 0L}});
}

__attribute__((visibility("default"))) void corvo_testctl_refuse_open(int refuse) {
    std::lock_guard lock(device().mutex);
    device().refuseOpen = refuse != 0;
}

__attribute__((visibility("default"))) int corvo_testctl_put(const char* name, int channel, long value) {
    std::lock_guard lock(device().mutex);
    Control* c = findControl(name);
    if (!c) return -1;
    for (int i = 0; i < kChannels; ++i)
        if (channel < 0 || channel == i) c->values[i] = value;
    // Announced even when the value is the one already stored, unlike a write through ALSA.
    announce(c->name);
    return 0;
}

__attribute__((visibility("default"))) long corvo_testctl_get(const char* name, int channel) {
    std::lock_guard lock(device().mutex);
    Control* c = findControl(name);
    // A channel outside 0 and 1 gives the same answer as an unknown control.
    if (!c || channel < 0 || channel >= kChannels) return -1000000;
    return c->values[channel];
}

__attribute__((visibility("default"))) int corvo_testctl_open_handles(void) {
    std::lock_guard lock(device().mutex);
    return static_cast<int>(device().handles.size());
}
}
