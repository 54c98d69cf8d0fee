// A module cut short never reaches the mixer: refused with the music message,
// and the show goes on silent. Each cut is played through the mixer as the show
// plays it, in a child process, so a crash shows as the child's death.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "assets/assets.h"
#include "assets/module_check.h"
#include "shell/shell.h"
#include "support/process.h"

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool EndsEarly(const std::string &bytes) {
    SDL_RWops *rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    const bool early = XmEndsEarly(rw);
    if (rw != nullptr) {
        SDL_RWclose(rw);
    }
    return early;
}

// Plays sfx/demo.xm from dir as the show does, for a few mixer buffers. Returns the
// child's exit status (128 + signal when it died) and what it wrote to stderr.
int PlayInChild(const std::string &dir, std::string &err) {
    const std::string err_path = dir + "/err.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !std::freopen(err_path.c_str(), "w", stderr)) {
            _exit(3);
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("MUSIC_CMD");
        if (SDL_Init(SDL_INIT_AUDIO) < 0 ||
            Mix_OpenAudio(kAudioRate, kAudioFormat, kAudioChannels, kAudioChunk) < 0) {
            _exit(4);
        }
        StartMusic();
        SDL_Delay(150); // several buffers of kAudioChunk frames
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    err = ReadAll(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::string kModule = std::string(ZORVIK_SOURCE_DIR) + "/sfx/demo.xm";

// The whole module passes; something that is not an XM module is the mixer's to judge.
TEST(ModuleCheckTest, WholeModuleAndOtherFilesPass) {
    const std::string xm = ReadAll(kModule);
    ASSERT_GT(xm.size(), 1000u);
    EXPECT_FALSE(EndsEarly(xm));
    EXPECT_FALSE(EndsEarly("just some text, no module at all"));
    EXPECT_FALSE(EndsEarly(""));
}

// Cuts at many points, the header's edge and the last byte among them: each is
// refused with the music message, and playing what is left never crashes.
TEST(ModuleCheckTest, CutModulesAreRefusedAndNothingCrashes) {
    const std::string xm = ReadAll(kModule);
    ASSERT_GT(xm.size(), 1000u);
    std::vector<std::size_t> cuts = {17, 60, 64, 80, 336, xm.size() - 1};
    for (int i = 1; i < 40; ++i) {
        cuts.push_back(xm.size() * std::size_t(i) / 40);
    }
    TempDir dir;
    ASSERT_EQ(system(("mkdir -p " + dir.path() + "/sfx").c_str()), 0);
    for (std::size_t cut : cuts) {
        const std::string part = xm.substr(0, cut);
        EXPECT_TRUE(EndsEarly(part)) << "cut at " << cut;
        std::ofstream(dir.path() + "/sfx/demo.xm", std::ios::binary) << part;
        std::string err;
        EXPECT_EQ(PlayInChild(dir.path(), err), 0) << "cut at " << cut << ": " << err;
        EXPECT_NE(err.find("Music: Couldn't load sfx/demo.xm: "), std::string::npos)
            << "cut at " << cut << ": " << err;
    }
}

} // namespace
