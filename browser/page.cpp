// The page's glue: the display, the clock, key presses and the loop of the
// browser build. The show's own start-up and stepping run unchanged on top; the
// page's player moves the show to any moment, holds it and plays it again.
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include <emscripten.h>

#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/shell.h"
#include "surfaces.h"

namespace {

// The screen as the page's canvas wants it: 8-bit RGBA.
Uint8 *canvasPixels = nullptr;

// Key presses waiting for SDL_PollEvent.
SDL_Event pending[64];
int pendingCount = 0;

// The loop's base time: always the frame number times 10 ms.
Uint32 loopBase = 0;
// Whether the page's loop is installed.
bool looping = false;

// The latest moment a still frame or a seek may ask for: past the last frame.
const int kFrameLimit = 20000;

// Milliseconds of show time: frame 0 is at 0. The page derives it from the
// audio clock while the music plays, and holds it while the player is paused.
EM_JS(double, PageClockMs, (), { return Module.zorvikClockMs(); });
// Whether the page's clock stands still (before the start, paused, ended).
EM_JS(int, PageHeld, (), { return Module.zorvikHeld && Module.zorvikHeld() ? 1 : 0; });
EM_JS(void, PagePresent, (const Uint8 *rgba), { Module.zorvikPresent(rgba); });
EM_JS(void, PageShowEnded, (), {
    if (Module.zorvikEnded) {
        Module.zorvikEnded();
    }
});

Uint8 Expand(unsigned v, unsigned max) {
    return static_cast<Uint8>(v * 255 / max);
}

// A fresh run from frame 0 in the running page: the script's state as the
// process starts it, the show's P released, and the script run for frame 0.
void FreshRun() {
    ResetShow();
    mpause = 0;
    loopBase = 0;
    Compute(0);
}

// Whether the loop runs at the display's frames (else a few times a second).
bool everyFrame = true;

// The loop at every frame the display shows, or, while the page's clock is held
// and no key waits, a look every 50 ms, which asks the browser for no frames.
void EveryFrame(bool on) {
    if (looping && on != everyFrame) {
        everyFrame = on;
        if (on) {
            emscripten_set_main_loop_timing(EM_TIMING_RAF, 1);
        } else {
            emscripten_set_main_loop_timing(EM_TIMING_SETTIMEOUT, 50);
        }
    }
}

void Pass() {
    // A held clock shows the same picture: paint again only for a key to handle.
    if (pendingCount == 0 && PageHeld()) {
        EveryFrame(false);
        return;
    }
    EveryFrame(true);
    LoopPass(loopBase);
    if (!MainProgram) {
        emscripten_cancel_main_loop();
        looping = false;
        PageShowEnded();
    }
}

void StartLoop(int simulate_infinite_loop) {
    if (!looping) {
        looping = true;
        everyFrame = true;
        emscripten_set_main_loop(Pass, 0, simulate_infinite_loop);
    }
}

} // namespace

extern "C" {

int SDL_Init(Uint32) {
    return 0;
}

void SDL_Quit(void) {}

Uint32 SDL_GetTicks(void) {
    const double ms = PageClockMs();
    return ms > 0 ? static_cast<Uint32>(ms) : 0;
}

SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32) {
    if (width != 640 || height != 480 || bpp != 16) {
        SDL_SetError("only 640x480 at 16 bits per pixel");
        return nullptr;
    }
    SDL_Surface *s = NewSurface(width, height, 2);
    canvasPixels = static_cast<Uint8 *>(std::calloc(static_cast<size_t>(width) * height, 4));
    if (!s || !canvasPixels) {
        SDL_FreeSurface(s);
        std::free(canvasPixels);
        canvasPixels = nullptr;
        SDL_SetError("Out of memory");
        return nullptr;
    }
    return s;
}

// Channels expanded as floor(v * 255 / 31) and floor(v * 255 / 63).
int SDL_Flip(SDL_Surface *s) {
    if (!s || !canvasPixels) {
        return -1;
    }
    Uint8 *out = canvasPixels;
    for (int y = 0; y < s->h; ++y) {
        const Uint16 *row =
            reinterpret_cast<const Uint16 *>(static_cast<Uint8 *>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x, out += 4) {
            const unsigned p = row[x];
            out[0] = Expand(p >> 11, 31);
            out[1] = Expand((p >> 5) & 0x3F, 63);
            out[2] = Expand(p & 0x1F, 31);
            out[3] = 255;
        }
    }
    PagePresent(canvasPixels);
    return 0;
}

int SDL_ShowCursor(int) {
    return 0;
}

void SDL_WM_SetCaption(const char *, const char *) {}

int SDL_PollEvent(SDL_Event *event) {
    if (pendingCount == 0) {
        return 0;
    }
    if (event) {
        *event = pending[0];
        std::memmove(pending, pending + 1,
                     sizeof(SDL_Event) * static_cast<size_t>(pendingCount - 1));
        --pendingCount;
    }
    return 1;
}

// A key pressed on the page, as an SDL 1.2 key symbol.
EMSCRIPTEN_KEEPALIVE void zorvik_key(int sym) {
    if (pendingCount == static_cast<int>(sizeof pending / sizeof pending[0])) {
        return;
    }
    SDL_Event &e = pending[pendingCount++];
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = static_cast<SDLKey>(sym);
    EveryFrame(true);
}

EMSCRIPTEN_KEEPALIVE const void *zorvik_screen_pixels() {
    return screen ? screen->pixels : nullptr;
}

EMSCRIPTEN_KEEPALIVE int zorvik_frame() {
    return frame;
}

EMSCRIPTEN_KEEPALIVE int zorvik_paused() {
    return mpause;
}

EMSCRIPTEN_KEEPALIVE int zorvik_running() {
    return MainProgram;
}

// The frame at which the show ends.
EMSCRIPTEN_KEEPALIVE int zorvik_last_frame() {
    return kLastFrame;
}

// The first frame of each scene, for the player's chapters: count, then entry i.
EMSCRIPTEN_KEEPALIVE int zorvik_scene_count() {
    return static_cast<int>(SceneStarts().size());
}

EMSCRIPTEN_KEEPALIVE int zorvik_scene_start(int i) {
    const std::vector<int> starts = SceneStarts();
    return i >= 0 && i < static_cast<int>(starts.size()) ? starts[static_cast<size_t>(i)] : -1;
}

// Steps the script on from the current frame to frame n (never back), shows it
// and holds it. Returns the frame shown.
EMSCRIPTEN_KEEPALIVE int zorvik_still(int n) {
    StepToFrame(n > kFrameLimit ? kFrameLimit : n, Compute);
    Render(frame);
    SDL_Flip(screen);
    return frame;
}

// Moves the show to the moment ms (frame ms / 10): on from the current frame, or
// from a fresh run at frame 0 when the moment lies before it, running the script
// for every frame on the way, as the running show would. Paints and shows the
// frame; a show that had ended runs again. Returns the frame shown.
EMSCRIPTEN_KEEPALIVE int zorvik_seek(double ms) {
    const double limit = static_cast<double>(kFrameLimit) * kFrameMs;
    const Uint32 target = ms <= 0 ? 0 : static_cast<Uint32>(ms < limit ? ms : limit);
    if (target < loopBase || !MainProgram) {
        FreshRun();
    }
    // Frame n is on screen from n * 10 ms on.
    StepToFrame(static_cast<int>(target / kFrameMs), Compute);
    loopBase = static_cast<Uint32>(frame) * kFrameMs;
    Render(frame);
    SDL_Flip(screen);
    if (MainProgram) {
        StartLoop(0);
    } else if (!looping) {
        PageShowEnded();
    }
    return frame;
}

} // extern "C"

// Without an argument the show runs on the page's clock. With one, N, it steps
// the script from frame 0 to frame N, shows that frame and holds it.
int main(int argc, char **argv) {
    char name[] = "zorvik";
    char *args[] = {name, nullptr};
    StartUp(1, args);
    if (argc > 1) {
        const long still = std::strtol(argv[1], nullptr, 10);
        zorvik_still(static_cast<int>(still < 0 ? 0 : (still > kFrameLimit ? kFrameLimit : still)));
        return 0;
    }
    loopBase = 0;
    StartLoop(1);
    return 0;
}
