// Plays a module through SDL_mixer exactly as the show starts its music and records
// what the mixer hands to the sound device, from the first callback with sound in it.
// Usage: capture_mixer_tap MODULE OUT CALLBACKS
#include <cstdio>
#include <cstdlib>

#include <SDL.h>
#include <SDL_mixer.h>

#include "shell/shell.h"

namespace {

FILE *out = nullptr;
// Callbacks still to record; set before the first callback, read under the audio lock.
int wanted = 0;
bool recording = false;

// Runs inside the mixer's callback, after the music has been mixed in.
void Record(void *, Uint8 *stream, int len) {
    if (!recording) {
        for (int i = 0; i < len && !recording; ++i) {
            recording = stream[i] != 0;
        }
    }
    if (recording && wanted > 0) {
        std::fwrite(stream, 1, std::size_t(len), out);
        --wanted;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE OUT CALLBACKS\n", argv[0]);
        return 2;
    }
    out = std::fopen(argv[2], "wb");
    wanted = std::atoi(argv[3]);
    if (out == nullptr || SDL_Init(SDL_INIT_AUDIO) < 0) {
        std::fprintf(stderr, "cannot start: %s\n", SDL_GetError());
        return 1;
    }
    // The show's request and its music start: loaded, then faded in over 1000 ms, once.
    if (Mix_OpenAudio(kAudioRate, kAudioFormat, kAudioChannels, kAudioChunk) < 0) {
        std::fprintf(stderr, "Couldn't open audio: %s\n", SDL_GetError());
        return 1;
    }
    Mix_SetPostMix(Record, nullptr);
    Mix_Music *music = Mix_LoadMUS(argv[1]);
    if (music == nullptr) {
        std::fprintf(stderr, "Couldn't load %s: %s\n", argv[1], Mix_GetError());
        return 1;
    }
    Mix_FadeInMusic(music, 1, 1000);
    for (int waited = 0; waited < 60000; waited += 5) {
        SDL_LockAudio();
        int left = wanted;
        SDL_UnlockAudio();
        if (left == 0) {
            break;
        }
        SDL_Delay(5);
    }
    Mix_FreeMusic(music);
    Mix_CloseAudio();
    std::fclose(out);
    SDL_Quit();
    return wanted == 0 ? 0 : 1;
}
