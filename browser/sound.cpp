// Sound for the browser build: the show's music is a recording of what the desktop
// mixer plays, decoded and played by the page's player, which starts, stops and
// seeks it with the picture; these calls tell the page that the show wants it.
#include <SDL.h>
#include <SDL_mixer.h>

#include <emscripten.h>

struct _Mix_Music {
    int unused;
};

namespace {

_Mix_Music recording;
bool playing = false;
int openFrequency = 0;
Uint16 openFormat = 0;
int openChannels = 0;

// Whether the page has (or is still fetching) a recording of the music.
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

// The module itself is not in the page; its recording stands for it.
Mix_Music *Mix_LoadMUS(const char *) {
    if (!PageHasMusic()) {
        SDL_SetError("the page has no recording of the music");
        return nullptr;
    }
    return &recording;
}

// The recording already holds the mixer's fade-in.
int Mix_FadeInMusic(Mix_Music *music, int, int) {
    if (music != &recording) {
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

// No SDL sound device plays here: the page plays the recording and its clock
// drives the show's, so nothing follows a mixer's buffers.
char *SDL_AudioDriverName(char *, int) {
    return nullptr;
}

void Mix_SetPostMix(void (*)(void *, Uint8 *, int), void *) {}

// The page's sound runs on the browser's own thread: nothing to lock against.
void SDL_LockAudio(void) {}

void SDL_UnlockAudio(void) {}

} // extern "C"
