// What the show asks of the sound device: the mixer's format and buffer size. Read
// by the start-up that opens the device and by the clock that counts its buffers.
#pragma once

#include <SDL.h>

// Audio request: 44050 Hz (not 44100), signed 16-bit little-endian, stereo.
const int kAudioRate = 44050;
const Uint16 kAudioFormat = 0x8010;
const int kAudioChannels = 2;
// Sample frames per mixer buffer (SDL_mixer's chunk size counts sample frames).
// Small on purpose, where the show first asked for a chunk of 32768: the picture is
// held to the music one buffer at a time, and a 1024-frame buffer (23 ms at 44050 Hz)
// keeps picture and music in step within 23 ms, where 32768 frames would leave them
// up to three quarters of a second apart. The music also starts within a buffer of
// being asked for, and its one-second fade-in is heard in 43 steps. The start-up line
// reports the buffer in bytes of the format the device gave (4096 for 16-bit stereo,
// see ReportAudio).
const int kAudioChunk = 1024;
