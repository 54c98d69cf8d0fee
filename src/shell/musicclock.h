// The show's clock held to the music as it is heard.
//
// A sound device takes the music in whole buffers and plays it some time later,
// and a device may take it slower than the system clock runs (SDL's disk driver on
// a busy machine, or a device that ran dry for a moment). Counting the sample
// frames the mixer hands over tells where the music is; the loop's clock offset
// `timeshift` is set from it so that frame n is shown as the music of n * 10 ms
// is heard.
#pragma once

#include <SDL.h>

// Starts counting what the mixer plays: a post-mix hook notes the time of every
// buffer and the buffer in which the music first plays. Called once, before the
// audio device opens (so that the buffers that first fill its queue are counted)
// and before the music starts. rate is the sample frames per second asked of the
// device and frame_bytes the size of one sample frame. Reads the listener's own
// delay from ZORVIK_AUDIO_DELAY_MS (AudioDelayMs).
void FollowMusic(int rate, int frame_bytes);

// What the device opened with, when FollowMusic was called first.
void MusicDeviceSpec(int rate, int frame_bytes);

// True from FollowMusic on (until StopFollowingMusic).
bool FollowingMusic();

// True once the music has been mixed into a buffer the device waited for and, where
// the sound server was said to answer (ExpectOutputLatency), once its first answer
// came or was waited for long enough; origin_ms is then the SDL_GetTicks time at
// which the music's first sample frame is heard, as the buffers and the server so far
// tell it.
bool MusicOrigin(Uint32 &origin_ms);

// Latency between the device taking a buffer and its first sample being heard,
// in ms, on top of the queue the clock learns.
int MusicLatencyMs(int rate);

// The most music seen queued ahead of the device, in ms: the sample frames handed
// over since the first buffer less the time that has passed since, at the
// device's rate.
double MusicQueueMs();

// What the sound server says of the show's stream: ms from handing a buffer over to
// its first sample being heard (what the stream holds plus the sink's latency).
// From any thread. While answers come, the clock takes the middle of the last few
// in place of the queue it counts, which misses what the device queued before the
// mixer ran and a sink's own delay.
void ReportOutputLatency(double ms);

// Says that ReportOutputLatency will be called: the music's origin then waits a
// moment for the first answer once the music sounds.
void ExpectOutputLatency();

// The delay ZORVIK_AUDIO_DELAY_MS asks for, in ms: a whole number, positive when
// the sound is heard later than the show can tell (a wireless headset, say), so
// that the picture waits for it. text is the variable's value, or null when it is
// unset. Gives 0 with ok false for anything but a whole number from -1000 to
// 10000; ok is true otherwise (an unset variable is 0).
int AudioDelayMs(const char *text, bool &ok);

// Forgets everything counted and removes the hook: the clock is the plain one
// again (when no music was started, and for tests).
void StopFollowingMusic();

// What the hook does with one buffer of len bytes mixed at time now_ms, and
// whether the music was playing in it. Public for tests.
void MusicClockBuffer(Uint32 now_ms, int len, bool music_playing);
