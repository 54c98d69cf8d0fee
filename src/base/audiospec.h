// What the show asks of the sound device: the mixer's format and buffer size. Read
// by the start-up that opens the device and by the clock that counts its buffers.
#pragma once

#include <SDL.h>

// Audio request: 44050 Hz (not 44100), signed 16-bit little-endian, stereo.
const int kAudioRate = 44050;
const Uint16 kAudioFormat = 0x8010;
const int kAudioChannels = 2;
// Sample frames per mixer buffer (SDL_mixer's chunk size counts sample frames).
// The picture is held to the music one buffer at a time, so the buffer bounds how
// far apart the two can be: 1024 frames are 23 ms at 44050 Hz. The music also starts
// within a buffer of being asked for, and its one-second fade-in is heard in 43
// steps. The start-up line reports the buffer in bytes of the format the device
// gave (4096 for 16-bit stereo, see ReportAudio).
const int kAudioChunk = 1024;
