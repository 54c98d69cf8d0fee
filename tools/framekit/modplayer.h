// A module played buffer by buffer as the show's mixer plays it. The desktop
// tools render the music with it, and the browser's player is built from it.
#pragma once

#include <cstdint>
#include <vector>

// MikMod's module.
struct MODULE;

namespace framekit {

// How the show's mixer drives the module player. SDL_mixer 1.2 opens the device
// with the show's request (44050 Hz, signed 16-bit, stereo, kAudioChunk sample
// frames per callback), which SDL grants unchanged, mixes the module with MikMod at
// that rate and applies a fade-in by setting the player's volume once per callback.
struct MixerSettings {
    int rate;         // sample frames per second
    int chunk_frames; // sample frames per mixer callback
    int fade_ms;      // fade-in length asked of the mixer, milliseconds
};

// The settings of the show: the shell's audio request and the 1000 ms fade-in.
MixerSettings ShowMixerSettings();

// Player volume (0-128) for each callback of the fade-in, as SDL_mixer 1.2 steps
// it: one step per callback of chunk_frames, fade_ms / (callback length in whole
// ms) steps; full volume from then on. With the show's 1024-frame callbacks a
// step lasts 23 ms, so the fade rises in 43 steps. Without a fade (fade_ms 0) the
// music starts at full volume.
std::vector<int> FadeVolumes(const MixerSettings &settings);

// MikMod set up as SDL_mixer 1.2 sets it up for a signed 16-bit stereo device, with
// one module playing from its start once: the end of the order table stops it,
// whatever the restart position says. MikMod's state is global, so one player at a
// time per process.
class ModPlayer {
  public:
    enum class Status { kOk, kInitFailed, kLoadFailed, kMisfit };
    // Registers MikMod's module loaders (MikMod_RegisterAllLoaders, say).
    using RegisterLoaders = void (*)();

    ModPlayer() = default;
    ModPlayer(const ModPlayer &) = delete;
    ModPlayer &operator=(const ModPlayer &) = delete;
    ~ModPlayer() { Close(); }

    // Starts MikMod and loads the module from a file or from memory. The loaders
    // and the driver are registered once per process, as SDL_mixer does. On
    // failure, Error() says why. From memory, a module that MikMod would load
    // although the data ends before the module does, or goes on after it, is
    // refused as kMisfit.
    Status OpenFile(const char *path, const MixerSettings &settings, RegisterLoaders loaders);
    Status OpenMemory(const void *data, long size, const MixerSettings &settings,
                      RegisterLoaders loaders);
    // MikMod's message for the last failure.
    static const char *Error();

    // Mixes the next callback's chunk_frames interleaved left/right sample frames
    // into out. The callback in which the module ends is still mixed whole; the
    // mixer halts the music at the next one, and from then on this returns false
    // and leaves out as it was.
    bool Next(std::int16_t *out);
    // Callbacks mixed so far.
    long buffer() const { return buffer_; }
    bool halted() const { return halted_; }

    // Frees the module and stops MikMod; a closed player is halted.
    void Close();

  private:
    Status Init(const MixerSettings &settings, RegisterLoaders loaders);
    Status Start(::MODULE *module);

    ::MODULE *module_ = nullptr;
    std::vector<int> fade_;
    bool fades_ = false;
    long chunk_frames_ = 0;
    long buffer_ = 0;
    bool halted_ = true;
};

} // namespace framekit
