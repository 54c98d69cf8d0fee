// Start-up of the real show, from exec to its first painted frame, headless, with
// all 19 pictures and the module. The show runs with the end-to-end preload, which
// ends the process right after its first SDL_Flip; each iteration is one run, timed
// by the wall clock from its start to its end. Build zorvik and zorvik_shim first.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "runkit/process.h"

namespace {

namespace fs = std::filesystem;

// The build directory: this program lives in its bench/ folder.
fs::path BuildDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Runs the show once in directory cwd until its first flip; returns its exit
// status, or -1 when it could not be started.
int RunToFirstFlip(const std::string &binary, const std::string &shim, const std::string &cwd) {
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0) {
        return -1;
    }
    const int pid = SpawnProgram({binary},
                                 {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                  "LD_PRELOAD=" + shim, "ZORVIK_SHIM_EXIT_AT_FLIP=1"},
                                 cwd, devnull, devnull);
    close(devnull);
    return pid < 0 ? -1 : WaitProgram(pid, -1);
}

// Argument 1: in the repository root, with the show's data; 0: in an empty
// directory, where every picture and the module fail to open (the rest of start-up).
void BM_StartUpToFirstFrame(benchmark::State &state) {
    const fs::path build = BuildDir();
    const std::string binary = (build / "zorvik").string();
    const std::string shim = (build / "tests" / "shim" / "libzorvik_shim.so").string();
    const fs::path data(ZORVIK_SOURCE_DIR);
    if (!fs::exists(binary) || !fs::exists(shim)) {
        state.SkipWithError("build the zorvik and zorvik_shim targets first");
        return;
    }
    if (!fs::exists(data / "gfx" / "credits3.png") || !fs::exists(data / "sfx" / "demo.xm")) {
        state.SkipWithError("gfx/ and sfx/demo.xm are missing from the repository");
        return;
    }
    const fs::path empty = build / "bench" / "empty-data";
    fs::create_directories(empty);
    const std::string cwd = state.range(0) != 0 ? data.string() : empty.string();
    for (auto _ : state) {
        if (RunToFirstFlip(binary, shim, cwd) != 0) {
            state.SkipWithError("the show did not reach its first frame");
            return;
        }
    }
}

BENCHMARK(BM_StartUpToFirstFrame)
    ->ArgName("with_data")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(21)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
