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
// How long to wait for the server to accept the connection.
const auto kConnectLimit = std::chrono::seconds(2);

pa_threaded_mainloop *loop = nullptr;
pa_context *context = nullptr;
std::thread poller;
std::atomic<bool> stopping{false};

void OnContextState(pa_context *, void *) {
    pa_threaded_mainloop_signal(loop, 0);
}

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

void Poll() {
    while (!stopping.load()) {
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
    pa_context_set_state_callback(context, OnContextState, nullptr);
    bool ready = false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto until = std::chrono::steady_clock::now() + kConnectLimit;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() >= until) {
                break;
            }
            pa_threaded_mainloop_wait(loop);
        }
    }
    pa_threaded_mainloop_unlock(loop);
    if (ready) {
        ExpectOutputLatency();
        poller = std::thread(Poll);
    }
}
