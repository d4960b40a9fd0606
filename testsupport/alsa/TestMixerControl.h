// A control device for tests, loaded by ALSA as the external control plugin "corvotest": stereo controls
// whose values live process-wide, so every handle (and the test) sees each change. A test reaches these
// functions through the plugin's own library (dlopen of the same path gives the instance ALSA loaded).
#pragma once

extern "C" {

// One stereo "Master Playback Volume" (min..max, at max) and "Master Playback Switch" (on); opening
// allowed.
void corvo_testctl_reset(long min, long max);
// No control at all.
void corvo_testctl_clear(void);
// Adds a stereo control: an integer volume of min..max, or an on/off switch.
void corvo_testctl_add_volume(const char* name, long min, long max, long value);
void corvo_testctl_add_switch(const char* name, int on);
// Opening the device fails while set, as a missing card does.
void corvo_testctl_refuse_open(int refuse);
// Another program's change of one channel (or of both for channel -1); every open handle gets an event.
// 0, or -1 for an unknown control.
int corvo_testctl_put(const char* name, int channel, long value);
// A channel's value; -1000000 for an unknown control.
long corvo_testctl_get(const char* name, int channel);
// Handles open now.
int corvo_testctl_open_handles(void);
}
