// Program shell: start-up, command line, the fixed-step clock, events and shutdown.
#pragma once

#include <cstdio>

#include <SDL.h>

#include "base/audiospec.h"
#include "base/display.h"

// Pause flag, toggled by P: while 1 the picture freezes and the script waits.
extern Uint8 mpause;
// The start reading of the clock: SDL_GetTicks once the music has been started.
extern Uint32 startreading;
// Offset in milliseconds added to every clock reading the loop takes (not to the
// start reading). On purpose not a constant 0: while the music is played by the
// mixer, every pass of the loop sets it from where the music clock says the music
// is heard, so that the picture keeps in step with the sound through a device's
// queue, a late start or a device that plays slow, which SDL_GetTicks alone cannot
// see; otherwise it stays 0 and the show runs on SDL_GetTicks.
extern int timeshift;

// Default display depth.
const Uint8 kDefaultDepth = 16;
// Default mode: full screen, double-buffered, hardware surface, plus 0x00100000,
// a bit SDL 1.2 does not define, passed along untouched.
const Uint32 kDefaultModeFlags = 0xC0100001;

// Length of one frame in milliseconds.
const Uint32 kFrameMs = 10;
// How long the first frame waits for the music to be heard before the show runs
// on its own clock, in milliseconds.
const Uint32 kMusicWaitMs = 3000;

// What the command line asked for.
struct CommandLine {
    Uint8 depth;      // bits per pixel for the display
    Uint32 flags;     // SDL_SetVideoMode flags
    int unrecognised; // index of the argument that stopped the scan, 0 if none
};

// Scans argv from the last argument to the first: "-bpp N" sets the depth (low 8
// bits of strtol), "-sw", "-warp" and "-windowed" change the flags; the first
// unrecognised argument stops the scan. Prints nothing.
CommandLine ScanCommandLine(int argc, char **argv);

// Bytes of one sample frame in an audio spec: the sample width (the format's low 8
// bits) times the channels.
inline int SampleFrameBytes(Uint16 format, int channels) {
    return channels * ((format & 0xFF) / 8);
}

// Writes the audio report line for an obtained spec to out: its rate, sample width
// and channels, and the size of one mixer buffer in bytes of that spec (kAudioChunk
// sample frames; 4096 bytes for 16-bit stereo), which says how much sound one
// buffer holds.
void ReportAudio(FILE *out, int frequency, Uint16 format, int channels);

// True when the picture should follow the music: the audio device opened, the
// platform says it plays to someone (PlatformSoundIsHeard), and the mixer's own
// player plays the music (MUSIC_CMD unset).
bool PictureFollowsMusic(bool audio_open);

// Drains the event queue: Esc and the close request clear MainProgram, P toggles mpause.
void ProcessEvents();

// Takes every whole 10 ms step between base and now (strictly more than 10 ms
// elapsed per step, unsigned 32-bit arithmetic), incrementing frame and calling
// step(frame) for each while MainProgram stays nonzero. Returns the new base: base
// moved on by 10 ms per step taken, so the remainder carries over.
Uint32 AdvanceFrames(Uint32 base, Uint32 now, void (*step)(int));

// Steps on from the current frame to target as the loop does when its clock has
// got that far: step(frame) for every frame after the current one up to target,
// in order, none skipped, stopping early only when MainProgram drops. A target at
// or behind the current frame takes no step. Returns the frame reached.
int StepToFrame(int target, void (*step)(int));

// The clock the loop reads; SDL_GetTicks unless a test swaps it.
extern Uint32 (*LoopTicks)();

// One pass of the main loop: drain events; unless paused, step the script up to
// the clock, paint the current frame and show it. base is the loop's base time.
void LoopPass(Uint32 &base);

// Start-up up to the first pass; exits with 1 or 2 on the two fatal failures.
// Returns the start reading of the clock.
Uint32 StartUp(int argc, char **argv);

// Closes the audio, releases the pictures and exits with status 0.
[[noreturn]] void ShutDown();
