// The mixer opened as the show opens it, on a device that takes the sound as fast
// as the mixer makes it, with its buffers counted: for tests that play music for a
// number of buffers instead of a time.
#pragma once

#include <string>

// Opens SDL's audio and the mixer with the show's request (rate, format, channels,
// buffer size) on SDL's disk driver without pacing, writing into a FIFO in dir
// that a thread empties, with MUSIC_CMD unset, and starts counting the buffers the
// mixer hands over. False when the audio cannot be opened. Meant for a child
// process: it changes the environment, and the FIFO and its thread last as long
// as the process.
bool OpenCountedMixer(const std::string &dir);

// Starts the count again from 0.
void ResetMixerCount();

// Waits until the mixer has handed over n buffers since OpenCountedMixer or the
// last ResetMixerCount.
void WaitForMixerBuffers(int n);
