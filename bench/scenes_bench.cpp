// Cost of painting a frame with Render, beside replaying the same SDL fills, blits
// and alpha changes with nothing around them: the difference is what our code adds.
// The calls are recorded from Render itself (the benchmark is linked with SDL's
// fill, blit and alpha calls wrapped), so both paint the same picture. Runs from
// the source directory with the show's pictures on a 640x480 16-bit surface of the
// dummy video driver, the slots armed by the show's script run up to the frame.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "anim/sprite.h"
#include "assets/assets.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/shell.h"

namespace {

// One SDL call Render made, with what it was handed.
struct Call {
    enum Kind { kFill, kBlit, kAlpha } kind;
    SDL_Surface *src; // the picture blitted or given an alpha
    SDL_Surface *dst;
    bool whole;      // no rectangle (fill) or no source rectangle (blit)
    SDL_Rect rect;   // the fill's or the blit's target rectangle, before SDL clips it
    SDL_Rect source; // the blit's source rectangle
    Uint32 value;    // the fill's colour or the alpha's flag
    Uint8 alpha;
};

bool recording = false;
std::vector<Call> recorded;

} // namespace

extern "C" {
int __real_SDL_FillRect(SDL_Surface *dst, SDL_Rect *rect, Uint32 colour);
int __real_SDL_UpperBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect);
int __real_SDL_SetAlpha(SDL_Surface *surface, Uint32 flag, Uint8 alpha);

int __wrap_SDL_FillRect(SDL_Surface *dst, SDL_Rect *rect, Uint32 colour) {
    if (recording) {
        recorded.push_back({Call::kFill, nullptr, dst, rect == nullptr, rect ? *rect : SDL_Rect{},
                            SDL_Rect{}, colour, 0});
    }
    return __real_SDL_FillRect(dst, rect, colour);
}

int __wrap_SDL_UpperBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect) {
    if (recording) {
        recorded.push_back({Call::kBlit, src, dst, srcrect == nullptr,
                            dstrect ? *dstrect : SDL_Rect{}, srcrect ? *srcrect : SDL_Rect{}, 0,
                            0});
    }
    return __real_SDL_UpperBlit(src, srcrect, dst, dstrect);
}

int __wrap_SDL_SetAlpha(SDL_Surface *surface, Uint32 flag, Uint8 alpha) {
    if (recording) {
        recorded.push_back(
            {Call::kAlpha, surface, nullptr, false, SDL_Rect{}, SDL_Rect{}, flag, alpha});
    }
    return __real_SDL_SetAlpha(surface, flag, alpha);
}
}

namespace {

// Frames spread over the show: the opening with the logo entering, a face, the
// glasses, a bill with all its marks and the closing texts.
const int kFrames[] = {240, 2000, 2300, 5300, 7000};
const int kFrameCount = sizeof kFrames / sizeof kFrames[0];

// The calls Render makes for each frame, recorded once.
std::vector<Call> calls[kFrameCount];

// Runs the script from frame 0 to target, as the main loop does.
void RunScriptTo(int target) {
    ResetShow();
    Compute(0);
    StepToFrame(target, Compute);
    MainProgram = 1;
}

// The recorded calls, made again with nothing around them.
void Replay(const std::vector<Call> &list) {
    for (const Call &c : list) {
        SDL_Rect rect = c.rect, source = c.source;
        switch (c.kind) {
        case Call::kFill:
            __real_SDL_FillRect(c.dst, c.whole ? nullptr : &rect, c.value);
            break;
        case Call::kBlit:
            __real_SDL_UpperBlit(c.src, c.whole ? nullptr : &source, c.dst, &rect);
            break;
        case Call::kAlpha:
            __real_SDL_SetAlpha(c.src, c.value, c.alpha);
            break;
        }
    }
}

std::string Label(int i) {
    return "frame " + std::to_string(kFrames[i]) + ", " + std::to_string(calls[i].size()) +
           " SDL calls";
}

void BM_Render(benchmark::State &state) {
    const int i = static_cast<int>(state.range(0));
    RunScriptTo(kFrames[i]);
    for (auto _ : state) {
        Render(kFrames[i]);
        benchmark::ClobberMemory();
    }
    state.SetLabel(Label(i));
}

void BM_BareSdlCalls(benchmark::State &state) {
    const int i = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Replay(calls[i]);
        benchmark::ClobberMemory();
    }
    state.SetLabel(Label(i));
}

BENCHMARK(BM_Render)->DenseRange(0, kFrameCount - 1);
BENCHMARK(BM_BareSdlCalls)->DenseRange(0, kFrameCount - 1);

// Opens the display, loads the pictures and records each frame's calls; says when
// pictures are missing (they are left out of both measurements) or when the replay
// paints something else than Render.
bool SetUpShow() {
    if (chdir(ZORVIK_SOURCE_DIR) != 0) {
        std::perror(ZORVIK_SOURCE_DIR);
        return false;
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 16, SDL_SWSURFACE);
    if (screen == nullptr) {
        std::fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
        return false;
    }
    MapColours();
    LoadGFX();
    std::fprintf(stderr, "\n");

    const size_t bytes = static_cast<size_t>(screen->pitch) * screen->h;
    std::vector<Uint8> rendered(bytes);
    for (int i = 0; i < kFrameCount; ++i) {
        RunScriptTo(kFrames[i]);
        recorded.clear();
        recording = true;
        Render(kFrames[i]);
        recording = false;
        calls[i] = recorded;
        std::memcpy(rendered.data(), screen->pixels, bytes);
        SDL_FillRect(screen, nullptr, 0);
        Replay(calls[i]);
        if (std::memcmp(rendered.data(), screen->pixels, bytes) != 0) {
            std::fprintf(stderr, "note: the replay paints a different picture for frame %d\n",
                         kFrames[i]);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!SetUpShow()) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    ResetShow();
    ReleaseGFX();
    SDL_Quit();
    return 0;
}
