// A module cut short never reaches the mixer: refused with the music message,
// and the show goes on silent. Each cut is played through the mixer as the show
// plays it, in a child process, so a crash shows as the child's death.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/assets.h"
#include "assets/module_check.h"
#include "shell/shell.h"
#include "support/mixer.h"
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

// Mixer buffers a child plays a module for: about half a second of sound.
const int kBuffersPlayed = 24;

// Plays sfx/demo.xm from dir as the show does, for kBuffersPlayed mixer buffers of
// kAudioChunk frames, counted as the mixer hands them over (through SDL's disk
// driver into a FIFO in dir that a thread empties, as fast as the mixer makes them). Returns the
// child's exit status (128 + signal when it died, -1 when it was still playing after 60 s) and what
// it wrote to stderr.
int PlayInChild(const std::string &dir, std::string &err) {
    const std::string err_path = dir + "/err.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !std::freopen(err_path.c_str(), "w", stderr)) {
            _exit(3);
        }
        if (!OpenCountedMixer(dir)) {
            _exit(4);
        }
        StartMusic();
        WaitForMixerBuffers(kBuffersPlayed);
        std::fflush(stderr);
        _exit(0);
    }
    int status = WaitProgram(int(pid), 60000);
    if (status < 0) {
        StopProgram(int(pid));
    }
    err = ReadAll(err_path);
    return status;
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

// A small XM module laid out as its declared sizes say: the fixed header, no
// patterns, and one instrument with one sample unless instrument_size is 0. A
// header, instrument header or sample header declared shorter than its fixed
// fields is written only as long as it declares, so the module ends where a
// check that trusts the sizes expects it to.
struct XmShape {
    Uint32 header_size;     // from offset 60; 276 holds the fields and the order table
    Uint32 instrument_size; // 0: no instrument; 263 is what trackers write
    Uint32 sample_header;   // 40 holds every field of a sample header
    Uint32 sample_length;   // bytes of sample data
};

std::string BuildXm(const XmShape &shape) {
    std::string b = "Extended Module: ";
    b.resize(60, '\0');
    b[37] = 0x1A;
    b[58] = 0x04; // version 1.04
    b[59] = 0x01;
    auto put = [&b](std::size_t at, Uint32 v, int bytes) {
        if (b.size() < at + bytes) {
            b.resize(at + bytes, '\0');
        }
        for (int i = 0; i < bytes; ++i) {
            b[at + i] = char((v >> (8 * i)) & 0xFF);
        }
    };
    put(60, shape.header_size, 4);
    put(64, 1, 2);                                 // song length
    put(68, 2, 2);                                 // channels
    put(72, shape.instrument_size > 0 ? 1 : 0, 2); // instruments
    put(76, 6, 2);                                 // tempo
    put(78, 125, 2);                               // beats per minute
    b.resize(60 + shape.header_size, '\0');        // order table all zeros
    if (shape.instrument_size == 0) {
        return b;
    }
    const std::size_t inst = b.size();
    put(inst, shape.instrument_size, 4);
    put(inst + 27, 1, 2); // one sample
    put(inst + 29, shape.sample_header, 4);
    b.resize(inst + shape.instrument_size, '\0');
    const std::size_t sample = b.size();
    put(sample, shape.sample_length, 4);
    b.resize(std::max<std::size_t>(b.size(), sample + shape.sample_header), '\0');
    b.resize(b.size() + shape.sample_length, '\x55');
    return b;
}

// A module whose parts are declared smaller than their fixed fields is refused,
// though it ends exactly where its sizes say: the module player reads the fixed
// fields whatever the sizes declare, up to 256 bytes past the end here. Started
// as the show starts its music, it gets the music message and nothing crashes.
TEST(ModuleCheckTest, SizesBelowTheFixedFieldsAreRefused) {
    const struct {
        const char *what;
        XmShape shape;
        bool early;
    } kCases[] = {
        {"the sizes trackers write", {276, 263, 40, 64}, false},
        {"the smallest sizes the fields fit in", {276, 243, 40, 64}, false},
        {"no instruments", {276, 0, 0, 0}, false},
        {"header without its order table", {20, 0, 0, 0}, true},
        {"header one byte short", {275, 263, 40, 64}, true},
        {"instrument header of its first fields only", {276, 33, 40, 64}, true},
        {"instrument header one byte short", {276, 242, 40, 64}, true},
        {"sample header of size 0", {276, 263, 0, 0}, true},
        {"sample header of its length only", {276, 263, 4, 200}, true},
        {"sample header one byte short", {276, 263, 39, 64}, true},
    };
    TempDir dir;
    ASSERT_EQ(system(("mkdir -p " + dir.path() + "/sfx").c_str()), 0);
    for (const auto &c : kCases) {
        const std::string xm = BuildXm(c.shape);
        EXPECT_EQ(EndsEarly(xm), c.early) << c.what;
        if (c.early) {
            std::ofstream(dir.path() + "/sfx/demo.xm", std::ios::binary) << xm;
            std::string err;
            EXPECT_EQ(PlayInChild(dir.path(), err), 0) << c.what << ": " << err;
            EXPECT_NE(err.find("Music: Couldn't load sfx/demo.xm: "), std::string::npos)
                << c.what << ": " << err;
        }
    }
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
