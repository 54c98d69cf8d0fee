// Start-up of the real show, from exec to its first painted frame, headless, with
// all 19 pictures and the module. The show runs with the end-to-end preload, which
// ends the process right after its first SDL_Flip; each iteration is one run, timed
// by the wall clock from fork to reaping. Build zorvik and zorvik_shim first.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// The build directory: this program lives in its bench/ folder.
fs::path BuildDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Runs the show once in directory cwd until its first flip; returns its exit
// status, or -1 when it could not be started.
int RunToFirstFlip(const std::string &binary, const std::string &shim, const std::string &cwd) {
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e) {
        env_text.emplace_back(*e);
    }
    env_text.push_back("SDL_VIDEODRIVER=dummy");
    env_text.push_back("SDL_AUDIODRIVER=dummy");
    env_text.push_back("LD_PRELOAD=" + shim);
    env_text.push_back("ZORVIK_SHIM_EXIT_AT_FLIP=1");
    std::vector<char *> env;
    for (std::string &e : env_text) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    std::string arg0 = binary;
    char *argv[] = {arg0.data(), nullptr};

    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv, env.data());
        _exit(127);
    }
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
