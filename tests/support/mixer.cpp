// The mixer on an unpaced device, a FIFO emptied by a thread, its buffers counted
// by a post-mix hook.
#include "support/mixer.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <SDL.h>
#include <SDL_mixer.h>

#include "shell/shell.h"
#include "support/drained_fifo.h"

namespace {

std::atomic<int> buffers{0};

} // namespace

bool OpenCountedMixer(const std::string &dir) {
    // One FIFO per process, kept until the process ends.
    static DrainedFifo *sink = new DrainedFifo(dir, "audio-" + std::to_string(getpid()) + ".fifo");
    if (!sink->ok()) {
        SDL_SetError("%s", sink->error().c_str());
        return false;
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", sink->path().c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    unsetenv("MUSIC_CMD");
    if (SDL_Init(SDL_INIT_AUDIO) < 0 ||
        Mix_OpenAudio(kAudioRate, kAudioFormat, kAudioChannels, kAudioChunk) < 0) {
        return false;
    }
    buffers = 0;
    Mix_SetPostMix([](void *, Uint8 *, int) { ++buffers; }, nullptr);
    return true;
}

void ResetMixerCount() {
    buffers = 0;
}

void WaitForMixerBuffers(int n) {
    while (buffers < n) {
        SDL_Delay(1);
    }
}
