// The capture measured: the whole show (11,201 frames, 5,601 pictures at the
// default 50 a second) captured to raw pictures, Y4M and MP4 at scale 1 and 3,
// through the capture's own run; and Render alone on one frame of each scene.
// Runs from the repository root so that the show finds gfx/ and sfx/.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "anim/sprite.h"
#include "assets/assets.h"
#include "capture/capture.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/shell.h"

namespace {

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
    ResetShow();
    Compute(0);
}

// The whole show captured to one output at one scale, as zorvik-capture --stats
// runs it (the time split goes to standard error). Raw and Y4M go to /dev/null,
// the MP4 to a temporary file.
void BM_WholeShow(benchmark::State &state, const char *output) {
    if (chdir(ZORVIK_SOURCE_DIR) != 0) {
        state.SkipWithError("no source folder");
        return;
    }
    capture::Options o;
    o.scale = int(state.range(0));
    o.stats = true;
    const char *tmp = std::getenv("TMPDIR");
    const std::string mp4 = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorvik-capture-bench.mp4";
    (std::strcmp(output, "raw") == 0   ? o.raw
     : std::strcmp(output, "y4m") == 0 ? o.y4m
                                       : o.mp4) =
        std::strcmp(output, "mp4") == 0 ? mp4 : "/dev/null";
    if (!o.mp4.empty() && capture::FindFfmpeg().empty()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    int status = 0;
    for (auto _ : state) {
        status = capture::RunCapture(o);
    }
    std::remove(mp4.c_str());
    if (status != 0) {
        state.SkipWithError("the capture failed");
        return;
    }
    const double show_s = double(kLastFrame + 1) * kFrameMs / 1000.0;
    state.counters["x_real_time"] =
        benchmark::Counter(show_s * state.iterations(), benchmark::Counter::kIsRate);
}
// Once each, at scale 1 and 3: a whole show is a long enough measurement. The CPU
// column counts every thread of the process (the writing thread too, not ffmpeg),
// which a busy machine disturbs less than the wall-clock time.
void WholeShowRuns(benchmark::internal::Benchmark *b) {
    b->Arg(1)
        ->Arg(3)
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}
BENCHMARK_CAPTURE(BM_WholeShow, raw, "raw")->Apply(WholeShowRuns);
BENCHMARK_CAPTURE(BM_WholeShow, y4m, "y4m")->Apply(WholeShowRuns);
BENCHMARK_CAPTURE(BM_WholeShow, mp4, "mp4")->Apply(WholeShowRuns);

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
