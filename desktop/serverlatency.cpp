// The sound server's own account of the show's stream, through libpulse (which
// PipeWire's PulseAudio service answers too).
#include "desktop/serverlatency.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <SDL.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include "shell/musicclock.h"

namespace {

const auto kEvery = std::chrono::milliseconds(100);
// How long to wait for the server to accept the connection, looking every kLook.
const auto kConnectLimit = std::chrono::seconds(2);
const auto kLook = std::chrono::milliseconds(10);

pa_threaded_mainloop *loop = nullptr;
pa_context *context = nullptr;
std::thread poller;
std::atomic<bool> stopping{false};

// One answer per sink input; only this process's stream is ours.
void OnSinkInput(pa_context *, const pa_sink_input_info *info, int eol, void *) {
    if (eol != 0 || info == nullptr) {
        return;
    }
    const char *pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (pid == nullptr || std::atol(pid) != long(getpid()) || info->corked) {
        return;
    }
    ReportOutputLatency(double(info->buffer_usec + info->sink_usec) / 1000.0);
}

pa_context_state_t State() {
    pa_threaded_mainloop_lock(loop);
    const pa_context_state_t state = pa_context_get_state(context);
    pa_threaded_mainloop_unlock(loop);
    return state;
}

// True while an answer can still move the picture: the show runs and the picture
// follows the music (start-up stops following when no music plays).
bool Wanted() {
    return !stopping.load() && FollowingMusic();
}

// On its own thread, so that start-up never waits on the server: connects, then
// asks every kEvery until the show stops, the picture no longer follows the music,
// or the server goes away.
void Poll() {
    const auto until = std::chrono::steady_clock::now() + kConnectLimit;
    pa_context_state_t state;
    while ((state = State()) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(state) || !Wanted() || std::chrono::steady_clock::now() >= until) {
            return;
        }
        std::this_thread::sleep_for(kLook);
    }
    ExpectOutputLatency();
    while (Wanted()) {
        pa_threaded_mainloop_lock(loop);
        if (pa_context_get_state(context) != PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(loop);
            return;
        }
        if (pa_operation *op = pa_context_get_sink_input_info_list(context, OnSinkInput, nullptr)) {
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(kEvery);
    }
}

void Stop() {
    stopping.store(true);
    if (poller.joinable()) {
        poller.join();
    }
    if (loop != nullptr) {
        pa_threaded_mainloop_stop(loop);
    }
    if (context != nullptr) {
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    if (loop != nullptr) {
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
}

bool PlaysThroughServer() {
    char name[32] = "";
    return SDL_AudioDriverName(name, sizeof name) != nullptr &&
           (std::strcmp(name, "pulseaudio") == 0 || std::strcmp(name, "pipewire") == 0);
}

} // namespace

void WatchServerLatency() {
    if (loop != nullptr || !PlaysThroughServer()) {
        return;
    }
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) {
        return;
    }
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Zorvik latency");
    if (context == nullptr || pa_threaded_mainloop_start(loop) < 0) {
        Stop();
        return;
    }
    std::atexit(Stop);
    pa_threaded_mainloop_lock(loop);
    const bool connecting =
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    pa_threaded_mainloop_unlock(loop);
    if (connecting) {
        poller = std::thread(Poll);
    }
}
