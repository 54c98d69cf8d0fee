// Sound for the browser build: the page plays the show's module with the desktop's
// module player, set up as the desktop's mixer sets it up (fade-in included), and
// starts, stops and seeks it with the picture; these calls tell the page that the
// show wants it.
#include <SDL.h>
#include <SDL_mixer.h>

#include <emscripten.h>

struct _Mix_Music {
    int unused;
};

namespace {

_Mix_Music module;
bool playing = false;
int openFrequency = 0;
Uint16 openFormat = 0;
int openChannels = 0;

// Whether the page's player has taken (or is still taking) the music module.
EM_JS(int, PageHasMusic, (), { return Module.zorvikHasMusic && Module.zorvikHasMusic() ? 1 : 0; });
// The show asks for its music: the page's player plays it while the show runs.
EM_JS(void, PageStartMusic, (), {
    if (Module.zorvikStartMusic) {
        Module.zorvikStartMusic();
    }
});
EM_JS(void, PageStopMusic, (), {
    if (Module.zorvikStopMusic) {
        Module.zorvikStopMusic();
    }
});

} // namespace

extern "C" {

int Mix_OpenAudio(int frequency, Uint16 format, int channels, int) {
    openFrequency = frequency;
    openFormat = format;
    openChannels = channels;
    return 0;
}

int Mix_QuerySpec(int *frequency, Uint16 *format, int *channels) {
    if (openFrequency == 0) {
        SDL_SetError("Audio device hasn't been opened");
        return 0;
    }
    *frequency = openFrequency;
    *format = openFormat;
    *channels = openChannels;
    return 1;
}

int Mix_SetMusicCMD(const char *) {
    return 0;
}

// The page's music player, not this layer, reads the module: the page fetches
// sfx/demo.xm and hands it to its music worker alone; the show is only told whether
// the player took it.
Mix_Music *Mix_LoadMUS(const char *) {
    if (!PageHasMusic()) {
        SDL_SetError("the page's music player refused the module");
        return nullptr;
    }
    return &module;
}

// The page's player fades the music in as the desktop's mixer does.
int Mix_FadeInMusic(Mix_Music *music, int, int) {
    if (music != &module) {
        SDL_SetError("no music to play");
        return -1;
    }
    PageStartMusic();
    playing = true;
    return 0;
}

int Mix_PlayingMusic(void) {
    return playing ? 1 : 0;
}

void Mix_CloseAudio(void) {
    PageStopMusic();
    playing = false;
    openFrequency = 0;
}

// No SDL sound device plays here: the page plays the music and its clock
// drives the show's, so nothing follows a mixer's buffers.
char *SDL_AudioDriverName(char *, int) {
    return nullptr;
}

void Mix_SetPostMix(void (*)(void *, Uint8 *, int), void *) {}

// The page's sound runs on the browser's own thread: nothing to lock against.
void SDL_LockAudio(void) {}

void SDL_UnlockAudio(void) {}

} // extern "C"
