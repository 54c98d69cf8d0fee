// Start-up, command line, fixed-step clock, events and shutdown.
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL_mixer.h>

#include "assets/assets.h"
#include "base/platform.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/musicclock.h"

Uint8 mpause = 0;
int timeshift = 0;

Uint32 (*LoopTicks)() = SDL_GetTicks;
Uint32 startreading = 0;

CommandLine ScanCommandLine(int argc, char **argv) {
    CommandLine cl{kDefaultDepth, kDefaultModeFlags, 0};
    int n = argc;
    while (n > 1) {
        int i = n - 1;
        // For i == 1 the word before the last argument is argument 0, the program name.
        if (std::strcmp(argv[i - 1], "-bpp") == 0) {
            cl.depth = static_cast<Uint8>(std::strtol(argv[i], nullptr, 10));
            n = i - 1;
        } else if (std::strcmp(argv[i], "-sw") == 0) {
            cl.flags &= ~static_cast<Uint32>(SDL_HWSURFACE);
            n = i;
        } else if (std::strcmp(argv[i], "-warp") == 0) {
            cl.flags |= SDL_HWPALETTE;
            n = i;
        } else if (std::strcmp(argv[i], "-windowed") == 0) {
            cl.flags &= ~static_cast<Uint32>(SDL_FULLSCREEN);
            n = i;
        } else {
            cl.unrecognised = i;
            break;
        }
    }
    return cl;
}

void ReportAudio(FILE *out, int frequency, Uint16 format, int channels) {
    // The buffer in bytes (4096 for 16-bit stereo), not the chunk of 1024 frames.
    const int bytes = kAudioChunk * SampleFrameBytes(format, channels);
    std::fprintf(out, "Opened audio at %d Hz %d bit %s, %d bytes audio buffer\n", frequency,
                 format & 0xFF, channels > 1 ? "stereo" : "mono", bytes);
}

bool PictureFollowsMusic(bool audio_open) {
    if (!audio_open || std::getenv("MUSIC_CMD") != nullptr) {
        return false;
    }
    return PlatformSoundIsHeard != nullptr && PlatformSoundIsHeard();
}

void ProcessEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
            if (event.key.keysym.sym == SDLK_ESCAPE) {
                MainProgram = 0;
            } else if (event.key.keysym.sym == SDLK_p) {
                mpause ^= 1;
            }
            break;
        case SDL_QUIT:
            MainProgram = 0;
            break;
        default:
            break;
        }
    }
}

Uint32 AdvanceFrames(Uint32 base, Uint32 now, void (*step)(int)) {
    // Unsigned arithmetic: the difference stays right across the 49-day wrap of the clock.
    Uint32 elapsed = now - base;
    while (MainProgram && elapsed > kFrameMs) {
        ++frame;
        step(frame);
        elapsed -= kFrameMs;
    }
    return now - elapsed;
}

int StepToFrame(int target, void (*step)(int)) {
    if (target > frame) {
        // n steps need strictly more than n * 10 ms.
        const Uint32 steps = static_cast<Uint32>(static_cast<long long>(target) - frame);
        AdvanceFrames(0, steps * kFrameMs + 1, step);
    }
    return frame;
}

void LoopPass(Uint32 &base) {
    ProcessEvents();
    if (mpause) {
        // Paused: the base stays put, so the resume catches up on every frame missed.
        return;
    }
    Uint32 origin = 0;
    const Uint32 ticks = LoopTicks();
    // The offset follows the music: a clock held to the music it plays keeps the
    // picture in step with what is heard, where SDL_GetTicks alone drifts from it.
    if (MusicOrigin(origin)) {
        // Frame n is due when the music of n * 10 ms is heard.
        timeshift = static_cast<int>(startreading - origin);
    } else if (FollowingMusic() && ticks - startreading < kMusicWaitMs) {
        // The first frame waits for the music to be heard.
        timeshift = static_cast<int>(startreading - ticks);
    }
    Uint32 now = ticks + static_cast<Uint32>(timeshift);
    // A clock held to the music may stand still for a moment, never run back.
    if (static_cast<Sint32>(now - base) < 0) {
        now = base;
    }
    base = AdvanceFrames(base, now, Compute);
    Render(frame);
    SDL_Flip(screen);
}

Uint32 StartUp(int argc, char **argv) {
    // An audio subsystem that cannot start is a missing sound device, not a failed
    // start: the video-only retry lets Mix_OpenAudio report it and the show run silent.
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0 && SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "Couldn't initialize SDL: %s\n", SDL_GetError());
        std::exit(1);
    }
    std::atexit(SDL_Quit);

    int frequency = kAudioRate;
    Uint16 format = kAudioFormat;
    int channels = kAudioChannels;
    if (PictureFollowsMusic(true)) {
        // Counting starts before the device does, so the queue it fills first is seen.
        FollowMusic(frequency, SampleFrameBytes(format, channels));
    }
    const bool audio_open = Mix_OpenAudio(frequency, format, channels, kAudioChunk) >= 0;
    if (!audio_open) {
        if (FollowingMusic()) {
            StopFollowingMusic();
        }
        std::fprintf(stderr, "Couldn't open audio: %s\n", SDL_GetError());
    } else {
        Mix_QuerySpec(&frequency, &format, &channels);
        MusicDeviceSpec(frequency, SampleFrameBytes(format, channels));
        if (FollowingMusic() && PlatformAudioOpened != nullptr) {
            PlatformAudioOpened();
        }
        ReportAudio(stdout, frequency, format, channels);
    }

    CommandLine cl = ScanCommandLine(argc, argv);
    if (cl.unrecognised) {
        std::fprintf(stderr, "Usage: %s [-bpp N] [-warp] [-sw] [-windowed]\n", argv[0]);
    }

    SDL_WM_SetCaption("Zorvik", nullptr);
    if (PlatformBeforeVideoMode != nullptr) {
        PlatformBeforeVideoMode(cl.flags);
    }
    screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, cl.depth, cl.flags);
    if (screen == nullptr) {
        std::fprintf(stderr, "Couldn't set 640x480x%dbpp video mode: %s\n", cl.depth,
                     SDL_GetError());
        std::exit(2);
    }
    SDL_ShowCursor(0);
    MapColours();

    LoadGFX();
    StartMusic();
    if (FollowingMusic() && !Mix_PlayingMusic()) {
        // No music to wait for (none loaded, or it would not start): the plain clock.
        StopFollowingMusic();
    }

    Uint32 start = SDL_GetTicks();
    startreading = start;
    frame = 0;
    Compute(0);
    return start;
}

void ShutDown() {
    Mix_CloseAudio();
    ReleaseGFX();
    std::exit(0);
}
