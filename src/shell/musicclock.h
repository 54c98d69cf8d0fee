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
// buffer and the buffer in which the music first plays. Called once, after the
// audio device opened and before the music starts. rate is the device's sample
// frames per second and frame_bytes the size of one sample frame.
void FollowMusic(int rate, int frame_bytes);

// True from FollowMusic on (until StopFollowingMusic).
bool FollowingMusic();

// True once the music has been mixed into a buffer the device waited for; origin_ms is then the
// SDL_GetTicks time at which the music's first sample frame is heard, as the buffers so far tell
// it.
bool MusicOrigin(Uint32 &origin_ms);

// Output latency assumed between the mixer handing a buffer over and its first
// sample being heard, in ms: the buffer the device is playing is heard first.
int MusicLatencyMs(int rate);

// Forgets everything counted and removes the hook (for tests).
void StopFollowingMusic();

// What the hook does with one buffer of len bytes mixed at time now_ms, and
// whether the music was playing in it. Public for tests.
void MusicClockBuffer(Uint32 now_ms, int len, bool music_playing);
