// Cost of the motion code: KeyPos per call along the logo's path, and Draw of the
// logo's trail and of a fading bubble trail, as the show's script arms them, onto a
// 640x480 16-bit screen of the dummy video driver, with the show's own pictures. Every malloc in
// the process (operator new included) is counted, so each benchmark also reports how many
// allocations a call makes once warmed up.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "anim/sprite.h"
#include "anim/waypoint.h"
#include "assets/assets.h"
#include "script/script.h"
#include "shell/shell.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
}

namespace {
// Allocations made by anyone in the process, SDL included.
std::atomic<long> allocations{0};
} // namespace

// glibc lets a program replace malloc; these count and hand over to glibc's own.
extern "C" void *malloc(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *p, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
extern "C" void free(void *p) {
    __libc_free(p);
}

namespace {

// Reports the allocations made during the timed loop, per iteration.
class AllocationCounter {
  public:
    explicit AllocationCounter(benchmark::State &state) : state_(state), start_(allocations) {}
    ~AllocationCounter() {
        state_.counters["allocs_per_call"] = benchmark::Counter(
            static_cast<double>(allocations - start_), benchmark::Counter::kAvgIterations);
    }

  private:
    benchmark::State &state_;
    long start_;
};

// Opens a 640x480 16-bit display of the dummy driver as the show's screen and loads
// the show's pictures from the source tree, once. False when that fails.
bool ShowLoaded() {
    static const bool loaded = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        if (chdir(ZORVIK_SOURCE_DIR) != 0 || SDL_Init(SDL_INIT_VIDEO) < 0) {
            return false;
        }
        screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 16, SDL_SWSURFACE);
        if (screen == nullptr) {
            return false;
        }
        MapColours();
        LoadGFX();
        std::fprintf(stderr, "\n");
        return true;
    }();
    return loaded;
}

// Runs the show's script from frame 0 on until a slot shows picture, as the main loop
// runs it; returns that slot and the frame it was armed at, or null. The slots and
// the pool are left as the script made them.
CIB *RunScriptUntilShown(SDL_Surface *picture, int &armed_at) {
    auto showing = [picture]() -> CIB * {
        for (CIB &slot : tt) {
            if (slot.active && slot.image == picture) {
                return &slot;
            }
        }
        return nullptr;
    };
    ResetShow();
    Compute(0);
    CIB *slot = showing();
    while (slot == nullptr && frame < kLastFrame && MainProgram) {
        StepToFrame(frame + 1, Compute);
        slot = showing();
    }
    armed_at = frame;
    return slot;
}

// The first and last time of a path.
void PathSpan(const CWP *path, int &first, int &last) {
    first = last = path->time;
    for (const CWP *p = path; p; p = p->next) {
        last = p->time;
    }
}

// KeyPos at frames spread over the whole of the logo's path, every segment and both ends.
void BM_KeyPosLogo(benchmark::State &state) {
    int armed_at = 0;
    CIB *slot = ShowLoaded() && zorvik ? RunScriptUntilShown(zorvik, armed_at) : nullptr;
    if (slot == nullptr || slot->path == nullptr) {
        state.SkipWithError("no logo, or the script shows none");
        return;
    }
    const CWP *path = slot->path;
    int first = 0, last = 0;
    PathSpan(path, first, last);
    int x = 0;
    int y = 0;
    Uint8 a = 0;
    int t = first - 100;
    KeyPos(t, path, x, y, a);
    AllocationCounter count(state);
    for (auto _ : state) {
        KeyPos(t, path, x, y, a);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(a);
        t = t < last + 100 ? t + 7 : first - 100;
    }
}
BENCHMARK(BM_KeyPosLogo);

// Times Draw of the slot the script shows picture in, at the frame the path's first
// segment is halfway through, onto the orange screen; runs Draw once first to warm
// SDL's blit map.
void DrawBench(benchmark::State &state, SDL_Surface *const &picture) {
    int armed_at = 0;
    CIB *slot = ShowLoaded() && picture ? RunScriptUntilShown(picture, armed_at) : nullptr;
    if (slot == nullptr || slot->path == nullptr) {
        state.SkipWithError("no picture, or the script shows none");
        return;
    }
    SDL_FillRect(screen, nullptr, oranz);
    const CWP *path = slot->path;
    const int frameToDraw = path->next ? (path->time + path->next->time) / 2 : path->time;
    slot->Draw(frameToDraw);
    {
        AllocationCounter count(state);
        for (auto _ : state) {
            slot->Draw(frameToDraw);
        }
    }
    state.SetLabel(std::to_string(slot->copies) + " copies at frame " +
                   std::to_string(frameToDraw));
}

// The logo's trail as it enters.
void BM_DrawLogo(benchmark::State &state) {
    DrawBench(state, zorvik);
}
BENCHMARK(BM_DrawLogo);

// A colour-keyed, fading bubble trail as it rises.
void BM_DrawBubble(benchmark::State &state) {
    DrawBench(state, bublina);
}
BENCHMARK(BM_DrawBubble);

} // namespace

BENCHMARK_MAIN();
