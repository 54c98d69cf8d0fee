// The show's music rendered offline, sample for sample as the show's mixer plays it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace capture {

// How the show's mixer drives the module player. SDL_mixer 1.2 opens the device
// with the show's request (44050 Hz, signed 16-bit, stereo, 32768 sample frames per
// callback), which SDL grants unchanged, mixes the module with MikMod at that rate
// and applies a fade-in by setting the player's volume once per callback.
struct MixerSettings {
    int rate;         // sample frames per second
    int chunk_frames; // sample frames per mixer callback
    int fade_ms;      // fade-in length asked of the mixer, milliseconds
};

// The settings of the show: the shell's audio request and the 1000 ms fade-in.
MixerSettings ShowMixerSettings();

// Player volume (0-128) for each callback of the fade-in, as SDL_mixer 1.2 steps
// it: one step per callback of chunk_frames, fade_ms / (callback length in whole
// ms) steps; full volume from then on. With the show's 32768-frame callbacks a
// step lasts 743 ms, so the fade has a single step and the music starts at full
// volume.
std::vector<int> FadeVolumes(const MixerSettings &settings);

// The first sample frame of frame number f (10 ms each) at rate frames per second.
long SampleOfFrame(int f, int rate);

// Plays the module at path from its start as the show's mixer does and keeps the
// sample frames [first, first + count): interleaved left/right signed 16-bit. After
// the module ends the samples are silent. Returns false with a message in error
// when MikMod cannot start or the module cannot be loaded.
bool RenderMusic(const std::string &path, const MixerSettings &settings, long first, long count,
                 std::vector<std::int16_t> &out, std::string &error);

// Writes interleaved 16-bit stereo samples as a PCM WAV file. Returns false on a
// failed write.
bool WriteWav(FILE *f, int rate, const std::vector<std::int16_t> &samples);

} // namespace capture
