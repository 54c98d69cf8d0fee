// The offline rendering the capture does, measured: the whole show (11,201 frames)
// stepped by the script, painted and handed out as raw 16-bit pictures, with the
// time split between Compute, Render and the output; and Render alone on one frame
// of each scene. Runs from the repository root so that LoadGFX finds gfx/.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "anim/sprite.h"
#include "assets/assets.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

// The display surface the show paints into, set up once for every benchmark here.
bool ShowReady() {
    static bool ready = [] {
        if (chdir(ZORVIK_SOURCE_DIR) != 0) {
            return false;
        }
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_VIDEO) < 0) {
            return false;
        }
        screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, kDefaultDepth, SDL_SWSURFACE);
        if (screen == nullptr) {
            return false;
        }
        MapColours();
        LoadGFX();
        std::fputc('\n', stderr);
        return true;
    }();
    return ready;
}

// Puts the show back to its start: no slot armed, the run flag up, frame 0 computed.
void Restart() {
    for (CIB &slot : tt) {
        slot.Deactivate();
    }
    MainProgram = 1;
    frame = 0;
    Compute(0);
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The whole show as the capture renders it to raw pictures: the script for every
// frame, every frame painted, its pixels written to /dev/null.
void BM_WholeShowRaw(benchmark::State &state) {
    if (!ShowReady()) {
        state.SkipWithError("the show could not be set up");
        return;
    }
    FILE *sink = std::fopen("/dev/null", "wb");
    const std::size_t bytes = std::size_t(screen->pitch) * screen->h;
    double script = 0, paint = 0, output = 0;
    for (auto _ : state) {
        Restart();
        for (int f = 0; f <= kLastFrame; ++f) {
            Clock::time_point t0 = Clock::now();
            if (f > 0) {
                ++frame;
                Compute(frame);
            }
            Clock::time_point t1 = Clock::now();
            Render(frame);
            Clock::time_point t2 = Clock::now();
            std::fwrite(screen->pixels, 1, bytes, sink);
            Clock::time_point t3 = Clock::now();
            script += Seconds(t0, t1);
            paint += Seconds(t1, t2);
            output += Seconds(t2, t3);
        }
    }
    std::fclose(sink);
    const double frames = double(kLastFrame + 1) * state.iterations();
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["compute_s"] = script / state.iterations();
    state.counters["render_s"] = paint / state.iterations();
    state.counters["output_s"] = output / state.iterations();
}
BENCHMARK(BM_WholeShowRaw)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Render alone, repeated on one frame of each scene (the script stepped to it once).
void BM_RenderFrame(benchmark::State &state) {
    if (!ShowReady()) {
        state.SkipWithError("the show could not be set up");
        return;
    }
    const int target = int(state.range(0));
    Restart();
    while (frame < target) {
        ++frame;
        Compute(frame);
    }
    for (auto _ : state) {
        Render(frame);
        benchmark::DoNotOptimize(screen->pixels);
    }
}
// Opening (logo trail), face, glasses clinking, bill with four marks, credits.
BENCHMARK(BM_RenderFrame)
    ->Arg(250)
    ->Arg(2000)
    ->Arg(2233)
    ->Arg(5300)
    ->Arg(9500)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
