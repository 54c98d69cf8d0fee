// Cost of the motion code: KeyPos per call on the logo's seven-point path, and Draw
// of the logo's six-copy trail and of a four-copy fading bubble onto a 640x480
// 16-bit screen in memory. Every malloc in the process (operator new included) is
// counted, so each benchmark also reports how many allocations a call makes once
// warmed up.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

#include "anim/sprite.h"
#include "anim/waypoint.h"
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

// The logo's path: slides in from the left, overshoots, settles, rises, leaves.
void LogoPath() {
    pt[0].Set(-200, 379, 0, 220, &pt[1]);
    pt[1].Set(233, 379, 0, 240, &pt[2]);
    pt[2].Set(250, 379, 0, 250, &pt[3]);
    pt[3].Set(220, 379, 0, 255, &pt[4]);
    pt[4].Set(220, 379, 0, 1200, &pt[5]);
    pt[5].Set(220, 179, 0, 1400, &pt[6]);
    pt[6].Set(220, -521, 0, 1800, nullptr);
}

SDL_Surface *Surface16(int w, int h) {
    return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 16, 0xF800, 0x07E0, 0x001F, 0);
}

// KeyPos at frames spread over the whole logo path, every segment and both ends.
void BM_KeyPosLogo(benchmark::State &state) {
    LogoPath();
    int x = 0;
    int y = 0;
    Uint8 a = 0;
    int t = 0;
    KeyPos(t, &pt[0], x, y, a);
    AllocationCounter count(state);
    for (auto _ : state) {
        KeyPos(t, &pt[0], x, y, a);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(a);
        t = t < 1900 ? t + 7 : 100;
    }
}
BENCHMARK(BM_KeyPosLogo);

// Sets up screen and one slot, runs Draw once to warm SDL's blit map, then times it.
void DrawBench(benchmark::State &state, SDL_Surface *picture, CWP *path, int copies, bool fade,
               int frameToDraw) {
    screen = Surface16(kScreenWidth, kScreenHeight);
    if (!screen || !picture) {
        state.SkipWithError("no surface");
        return;
    }
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 238, 196, 0));
    CIB &slot = tt[0];
    slot.image = picture;
    slot.alpha = 200;
    slot.Activate(path, copies, fade);
    slot.Draw(frameToDraw);
    {
        AllocationCounter count(state);
        for (auto _ : state) {
            slot.Draw(frameToDraw);
        }
    }
    slot.Deactivate();
    slot.Dispose();
    SDL_FreeSurface(screen);
    screen = nullptr;
}

// The logo (420x100, no colour key) entering at frame 240: six copies, alpha 200.
void BM_DrawLogo(benchmark::State &state) {
    LogoPath();
    SDL_Surface *logo = Surface16(420, 100);
    if (logo) {
        SDL_FillRect(logo, nullptr, SDL_MapRGB(logo->format, 20, 30, 60));
    }
    DrawBench(state, logo, &pt[0], 6, false, 240);
    if (logo) {
        SDL_FreeSurface(logo);
    }
}
BENCHMARK(BM_DrawLogo);

// A colour-keyed 40x40 bubble rising at frame 3150: four fading copies.
void BM_DrawBubble(benchmark::State &state) {
    PohybBublina(90, 3100, 100, 460, 70, 300);
    SDL_Surface *bubble = Surface16(40, 40);
    if (bubble) {
        const Uint32 key = SDL_MapRGB(bubble->format, 255, 0, 255);
        SDL_FillRect(bubble, nullptr, key);
        SDL_Rect inner{4, 4, 32, 32};
        SDL_FillRect(bubble, &inner, SDL_MapRGB(bubble->format, 255, 248, 225));
        SDL_SetColorKey(bubble, SDL_SRCCOLORKEY, key);
    }
    DrawBench(state, bubble, &pt[90], 4, true, 3150);
    if (bubble) {
        SDL_FreeSurface(bubble);
    }
}
BENCHMARK(BM_DrawBubble);

} // namespace

BENCHMARK_MAIN();
