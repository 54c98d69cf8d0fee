// Damaged pictures and modules by the thousand, made by seeded mutation of the
// committed files: bit flips, truncations, corrupted chunk and header lengths and
// overwritten bytes. Each one is read by the show's own loader in a child process,
// which must end by itself within its time limit; how many inputs were refused and
// how many were read is printed. Meant for the sanitizer build, where a bad read
// ends the child with a report. Only our own code and what is compiled with it are
// instrumented: the reads inside Debian's libmikmod, libpng and SDL libraries are
// not, so a read past a buffer there shows only when it faults or passes through a
// call the sanitizer intercepts (memcpy and the like).
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "assets/assets.h"
#include "shell/shell.h"
#include "support/mixer.h"
#include "support/process.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

// Present in the sanitizer build: sends the sanitizers' reports to files
// "<prefix>.<pid>" instead of standard error.
extern "C" void __sanitizer_set_report_path(const char *prefix) __attribute__((weak));

// The first lines of the sanitizer report a child process left, if any.
std::string ReportOf(const std::string &prefix, pid_t pid) {
    std::ifstream in(prefix + "." + std::to_string(pid));
    std::string text, line;
    for (int n = 0; n < 12 && std::getline(in, line); ++n) {
        text += line + "\n";
    }
    return text;
}

// What the loader made of an input.
const int kRead = 1;
const int kRefused = 2;

// What became of the inputs.
struct Tally {
    int read = 0, refused = 0, crashed = 0, hung = 0;
    std::string first_fault; // the first crash or hang, described
};

// Where a child process stands, shared with the test: the input it is on, and the
// outcome of each input it finished.
struct Progress {
    volatile int current;
    volatile int outcome[1]; // as many as there are inputs
};

// Runs job(i) for every input i in child processes with their output silenced, in
// order, a child going on from one input to the next. A child that dies on an input
// (a signal, a sanitizer's report) counts that input as a crash, and one that stays
// on an input for timeout_ms is killed and counts it as a hang; either way a fresh
// child goes on from the next input. job returns kRead or kRefused.
Tally RunInChildren(int inputs, const std::function<int(int)> &job, int timeout_ms,
                    const std::function<std::string(int)> &describe) {
    Tally tally;
    const std::size_t bytes = sizeof(Progress) + sizeof(int) * std::size_t(inputs);
    void *shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        ADD_FAILURE() << "no shared memory";
        return tally;
    }
    Progress *progress = static_cast<Progress *>(shared);
    TempDir reports;
    const std::string report_prefix = reports.path() + "/report";
    auto fault = [&](int i, const std::string &how) {
        if (tally.first_fault.empty()) {
            tally.first_fault = describe(i) + ": " + how;
        }
    };
    int next = 0;
    while (next < inputs) {
        progress->current = next;
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            break;
        }
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            dup2(null, STDOUT_FILENO);
            if (__sanitizer_set_report_path != nullptr) {
                __sanitizer_set_report_path(report_prefix.c_str());
            }
            for (int i = next; i < inputs; ++i) {
                progress->current = i;
                progress->outcome[i] = job(i);
            }
            _exit(0);
        }
        // Watched in short naps: most inputs take well under a millisecond.
        int seen = progress->current;
        auto since = std::chrono::steady_clock::now();
        int status = -1;
        for (;;) {
            int wstatus = 0;
            if (waitpid(pid, &wstatus, WNOHANG) == pid) {
                status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (progress->current != seen) {
                seen = progress->current;
                since = now;
            } else if (now - since > std::chrono::milliseconds(timeout_ms)) {
                StopProgram(pid);
                break;
            }
            usleep(200);
        }
        const int at = progress->current;
        for (int i = next; i < at; ++i) {
            tally.read += progress->outcome[i] == kRead;
            tally.refused += progress->outcome[i] == kRefused;
        }
        if (status == 0 && progress->outcome[inputs - 1] != 0) {
            tally.read += progress->outcome[at] == kRead;
            tally.refused += progress->outcome[at] == kRefused;
            break;
        }
        if (status < 0) {
            ++tally.hung;
            fault(at, "still at it after " + std::to_string(timeout_ms) + " ms");
        } else {
            ++tally.crashed;
            fault(at, "the child ended with status " + std::to_string(status) + "\n" +
                          ReportOf(report_prefix, pid));
        }
        next = at + 1;
    }
    munmap(shared, bytes);
    return tally;
}

// A deterministic source of mutations: the standard engine's raw output, reduced
// by hand (the library's distributions differ between implementations).
class Mutator {
  public:
    explicit Mutator(unsigned seed) : engine_(seed) {}
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : engine_() % n; }

    // One mutation of original, described in what. Offsets of length fields (such
    // as a PNG chunk's) give the corrupted-length kind something to aim at.
    Bytes Mutate(const Bytes &original, const std::vector<std::size_t> &length_fields,
                 std::string &what) {
        Bytes b = original;
        switch (Below(5)) {
        case 0: { // a few bit flips
            const std::size_t flips = 1 + Below(8);
            for (std::size_t i = 0; i < flips; ++i) {
                b[Below(b.size())] ^= static_cast<unsigned char>(1u << Below(8));
            }
            what = std::to_string(flips) + " bit flips";
            break;
        }
        case 1: { // cut short
            b.resize(Below(b.size()));
            what = "cut to " + std::to_string(b.size()) + " bytes";
            break;
        }
        case 2: { // a length field made wrong: small, large or huge
            const std::size_t at =
                length_fields.empty() ? 0 : length_fields[Below(length_fields.size())];
            const Uint32 values[] = {0,          1,          static_cast<Uint32>(Below(1 << 16)),
                                     0x7FFFFFFF, 0xFFFFFFFF, static_cast<Uint32>(engine_())};
            const Uint32 v = values[Below(6)];
            for (int i = 0; i < 4 && at + i < b.size(); ++i) {
                // Written both ways round: PNG reads it big-endian, the module little-endian.
                b[at + i] = static_cast<unsigned char>(Below(2) ? v >> (24 - 8 * i) : v >> (8 * i));
            }
            what = "length at " + std::to_string(at) + " set to " + std::to_string(v);
            break;
        }
        case 3: { // a run of bytes overwritten
            const std::size_t at = Below(b.size()), n = 1 + Below(32);
            for (std::size_t i = at; i < at + n && i < b.size(); ++i) {
                b[i] = static_cast<unsigned char>(engine_());
            }
            what = std::to_string(n) + " bytes overwritten at " + std::to_string(at);
            break;
        }
        default: { // overwritten, then cut short
            const std::size_t at = Below(b.size());
            b[at] = static_cast<unsigned char>(engine_());
            b.resize(at + Below(b.size() - at));
            what = "byte " + std::to_string(at) + " changed, cut to " + std::to_string(b.size());
            break;
        }
        }
        return b;
    }

  private:
    std::mt19937 engine_;
};

// The CRC-32 PNG chunks carry (ISO 3309, the one zlib computes).
Uint32 Crc32(const unsigned char *data, std::size_t n) {
    Uint32 c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return c ^ 0xFFFFFFFFu;
}

// Recomputes the CRC of every whole chunk, so that damage inside a chunk gets past
// the check and reaches the decoder itself.
void FixPngCrcs(Bytes &png) {
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::size_t length = (std::size_t(png[pos]) << 24) |
                                   (std::size_t(png[pos + 1]) << 16) |
                                   (std::size_t(png[pos + 2]) << 8) | png[pos + 3];
        if (length > png.size() - pos - 12) {
            break;
        }
        const Uint32 crc = Crc32(&png[pos + 4], length + 4);
        for (int i = 0; i < 4; ++i) {
            png[pos + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
        }
        pos += 12 + length;
    }
}

// The offsets of every chunk length of a PNG.
std::vector<std::size_t> PngChunkLengths(const Bytes &png) {
    std::vector<std::size_t> at;
    std::size_t pos = 8;
    while (pos + 8 <= png.size()) {
        at.push_back(pos);
        const std::size_t length = (std::size_t(png[pos]) << 24) |
                                   (std::size_t(png[pos + 1]) << 16) |
                                   (std::size_t(png[pos + 2]) << 8) | png[pos + 3];
        pos += 12 + length;
    }
    return at;
}

// The offsets of an XM module's header size fields and counts: the header size,
// the song length, channel, pattern and instrument counts, each pattern's header
// and packed data size, and each instrument's header size, sample count, sample
// header size and sample lengths.
std::vector<std::size_t> ModuleLengths(const Bytes &xm) {
    std::vector<std::size_t> at = {60, 64, 68, 70, 72};
    auto word = [&](std::size_t p) { return std::size_t(xm[p]) | (std::size_t(xm[p + 1]) << 8); };
    auto dword = [&](std::size_t p) { return word(p) | (word(p + 2) << 16); };
    if (xm.size() < 80) {
        return at;
    }
    std::size_t pos = 60 + dword(60);
    for (std::size_t p = 0; p < word(70) && pos + 9 <= xm.size(); ++p) {
        at.push_back(pos);     // pattern header length
        at.push_back(pos + 7); // packed data size
        pos += dword(pos) + word(pos + 7);
    }
    for (std::size_t i = 0; i < word(72) && pos + 33 <= xm.size(); ++i) {
        at.push_back(pos);      // instrument header size
        at.push_back(pos + 27); // sample count
        const std::size_t samples = word(pos + 27);
        const std::size_t sample_header = samples > 0 ? dword(pos + 29) : 0;
        if (samples > 0) {
            at.push_back(pos + 29); // sample header size
        }
        pos += dword(pos);
        std::size_t data = 0;
        for (std::size_t k = 0; k < samples && pos + k * sample_header + 4 <= xm.size(); ++k) {
            at.push_back(pos + k * sample_header); // sample length
            data += dword(pos + k * sample_header);
        }
        pos += samples * sample_header + data;
    }
    return at;
}

// A scratch folder laid out as the show's working directory (gfx/, sfx/).
class MutationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_EQ(system(("mkdir -p '" + dir_.path() + "/gfx' '" + dir_.path() + "/sfx'").c_str()),
                  0);
    }
    std::string Path(const std::string &name) const { return dir_.path() + "/" + name; }

    TempDir dir_;
};

void Report(const char *kind, int inputs, const Tally &t) {
    std::printf("%s: %d inputs, %d refused, %d read, %d crashed, %d hung\n", kind, inputs,
                t.refused, t.read, t.crashed, t.hung);
}

// Mutated pictures through GetPix, the show's picture loader, on a 16-bit display:
// every one is refused or read, none crashes or hangs.
TEST_F(MutationTest, PicturesNeverCrashTheLoader) {
    const char *const kBases[] = {"obr3_cary", "obr2_p1", "bublina", "obr1_p1", "text2"};
    const int kPerBase = 600;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 16, SDL_SWSURFACE);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    const std::string cwd = std::string(ZORVIK_SOURCE_DIR);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    Mutator mutator(20240611);
    std::vector<Bytes> damaged;
    std::vector<std::string> what;
    for (const char *base : kBases) {
        const Bytes original = ReadFile(cwd + "/gfx/" + base + ".png");
        ASSERT_GT(original.size(), 100u) << base;
        const std::vector<std::size_t> lengths = PngChunkLengths(original);
        for (int i = 0; i < kPerBase; ++i) {
            std::string how;
            damaged.push_back(mutator.Mutate(original, lengths, how));
            // Half the inputs carry checksums that fit their damage.
            if (mutator.Below(2) == 0) {
                FixPngCrcs(damaged.back());
                how += ", checksums fixed";
            }
            what.push_back(std::string(base) + " with " + how);
        }
    }
    const int inputs = static_cast<int>(damaged.size());
    const Tally tally = RunInChildren(
        inputs,
        [&](int i) {
            if (!WriteFile("gfx/m.png", damaged[i])) {
                _exit(3);
            }
            SDL_Surface *p = GetPix("m");
            SDL_FreeSurface(p);
            return p != nullptr ? kRead : kRefused;
        },
        10000, [&](int i) { return what[i]; });
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    SDL_Quit();
    screen = nullptr;
    Report("pictures", inputs, tally);
    EXPECT_EQ(tally.crashed, 0) << tally.first_fault;
    EXPECT_EQ(tally.hung, 0) << tally.first_fault;
    EXPECT_EQ(tally.read + tally.refused, inputs);
    // The mutations reach both outcomes: some damage goes unnoticed, most is refused.
    EXPECT_GT(tally.read, 0);
    EXPECT_GT(tally.refused, 0);
}

// Mutated modules started as the show starts its music (StartMusic on the mixer
// opened with the show's request, buffer size included) and played for at least
// half a second of sound as fast as the sound driver takes it: none crashes or hangs.
TEST_F(MutationTest, ModulesNeverCrashThePlayer) {
    const int kInputs = 200;
    const Bytes original = ReadFile(std::string(ZORVIK_SOURCE_DIR) + "/sfx/demo.xm");
    ASSERT_GT(original.size(), 1000u);
    const std::vector<std::size_t> lengths = ModuleLengths(original);
    // Whole buffers, at least two, for half a second of sound.
    const int buffers = std::max(2, (kAudioRate / 2 + kAudioChunk - 1) / kAudioChunk);
    const std::string cwd = std::string(ZORVIK_SOURCE_DIR);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    Mutator mutator(20240612);
    std::vector<Bytes> damaged;
    std::vector<std::string> what;
    for (int i = 0; i < kInputs; ++i) {
        std::string how;
        damaged.push_back(mutator.Mutate(original, lengths, how));
        what.push_back("module with " + how);
    }
    // Each child opens the audio once, as the show does, and starts one module after
    // another on it.
    bool opened = false;
    const Tally tally = RunInChildren(
        kInputs,
        [&](int i) {
            if (!opened) {
                // The sound goes nowhere, as fast as the mixer makes it.
                if (!OpenCountedMixer(dir_.path())) {
                    _exit(3);
                }
                opened = true;
            }
            if (!WriteFile("sfx/demo.xm", damaged[i])) {
                _exit(3);
            }
            StartMusic();
            if (music == nullptr) {
                return kRefused;
            }
            ResetMixerCount();
            WaitForMixerBuffers(buffers);
            Mix_HaltMusic();
            Mix_FreeMusic(music);
            music = nullptr;
            return kRead;
        },
        20000, [&](int i) { return what[i]; });
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    Report("modules", kInputs, tally);
    EXPECT_EQ(tally.crashed, 0) << tally.first_fault;
    EXPECT_EQ(tally.hung, 0) << tally.first_fault;
    EXPECT_EQ(tally.read + tally.refused, kInputs);
    EXPECT_GT(tally.read, 0);
    EXPECT_GT(tally.refused, 0);
}

} // namespace
