// Start-up, command line, clock stepping, events and the real binary's exits.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "shell/shell.h"
#include "support/process.h"

namespace {

struct ScanCase {
    std::vector<std::string> args; // without argument 0
    int depth;
    Uint32 flags;
    int unrecognised;
};

const Uint32 kFull = 0x80000000, kDouble = 0x40000000, kOdd = 0x00100000, kHw = 0x1,
             kWarp = 0x20000000;

// Prints a case as its argument list (also keeps gtest from dumping raw bytes).
void PrintTo(const ScanCase &c, std::ostream *os) {
    for (const std::string &a : c.args) {
        *os << '"' << a << "\" ";
    }
}

class ShellScanTest : public ::testing::TestWithParam<ScanCase> {};

// The scan runs right to left and stops at the first word it does not know.
TEST_P(ShellScanTest, GivesDepthFlagsAndStop) {
    const ScanCase &c = GetParam();
    std::vector<std::string> words{"zorvik"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    CommandLine cl = ScanCommandLine(static_cast<int>(words.size()), argv.data());
    EXPECT_EQ(cl.depth, c.depth);
    EXPECT_EQ(cl.flags, c.flags);
    EXPECT_EQ(cl.unrecognised, c.unrecognised);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellScanTest,
    ::testing::Values(ScanCase{{}, 16, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-windowed"}, 16, kDouble | kOdd | kHw, 0},
                      ScanCase{{"-sw"}, 16, kFull | kDouble | kOdd, 0},
                      ScanCase{{"-warp"}, 16, kFull | kDouble | kOdd | kHw | kWarp, 0},
                      ScanCase{{"-bpp", "8", "-bpp", "24"}, 8, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-windowed", "bogus", "-sw"}, 16, kFull | kDouble | kOdd, 2},
                      ScanCase{{"-bpp"}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"-bpp", "-sw"}, 0, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "300"}, 44, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "-1"}, 255, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "abc"}, 0, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "24bits"}, 24, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "  +32"}, 32, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", ""}, 0, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-Windowed"}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"--windowed"}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"-sw "}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"-s"}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{""}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"-sw", "-windowed", "-warp"}, 16, kDouble | kOdd | kWarp, 0}),
    [](const ::testing::TestParamInfo<ScanCase> &info) {
        std::string name = "n" + std::to_string(info.index);
        for (const std::string &a : info.param.args) {
            name += "_";
            for (char ch : a) {
                name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : 'x';
            }
        }
        return name;
    });

} // namespace

namespace {

// Restores the shell's globals around each test.
class ShellStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        frame = 0;
        MainProgram = 1;
        mpause = 0;
    }
    void TearDown() override {
        frame = 0;
        MainProgram = 1;
        mpause = 0;
    }
};

std::vector<int> g_steps;
int g_stop_at = -1;

void RecordStep(int f) {
    g_steps.push_back(f);
    if (f == g_stop_at) {
        MainProgram = 0;
    }
}

struct StepCase {
    Uint32 base;
    Uint32 now;
    int steps;      // frames taken
    Uint32 carried; // now - returned base
};

void PrintTo(const StepCase &c, std::ostream *os) {
    *os << c.base << " -> " << c.now;
}

class ShellStepTest : public ShellStateTest, public ::testing::WithParamInterface<StepCase> {};

// A step needs strictly more than 10 ms; the remainder (up to 10 ms) is carried.
TEST_P(ShellStepTest, TakesWholeStepsAndCarriesTheRest) {
    const StepCase &c = GetParam();
    g_steps.clear();
    g_stop_at = -1;
    frame = 7;
    Uint32 base = AdvanceFrames(c.base, c.now, RecordStep);
    ASSERT_EQ(static_cast<int>(g_steps.size()), c.steps);
    for (int i = 0; i < c.steps; ++i) {
        EXPECT_EQ(g_steps[i], 8 + i);
    }
    EXPECT_EQ(frame, 7 + c.steps);
    EXPECT_EQ(c.now - base, c.carried);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellStepTest,
                         ::testing::Values(StepCase{1000, 1000, 0, 0}, StepCase{1000, 1010, 0, 10},
                                           StepCase{1000, 1011, 1, 1}, StepCase{1000, 1020, 1, 10},
                                           StepCase{1000, 1025, 2, 5},
                                           StepCase{1000, 6000, 499, 10},
                                           // The millisecond clock wraps after 49 days.
                                           StepCase{0xFFFFFFF0u, 0x10u, 3, 2}),
                         [](const ::testing::TestParamInfo<StepCase> &info) {
                             return "elapsed" + std::to_string(info.param.now - info.param.base);
                         });

// A step that clears the run flag ends the stepping at once, however much time is left.
TEST_F(ShellStateTest, StopsSteppingWhenRunFlagDrops) {
    g_steps.clear();
    g_stop_at = 3;
    Uint32 base = AdvanceFrames(0, 1000, RecordStep);
    EXPECT_EQ(g_steps, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(frame, 3);
    EXPECT_EQ(base, 30u);
    // With the flag already down nothing steps and the base stays where it was.
    g_steps.clear();
    EXPECT_EQ(AdvanceFrames(base, 2000, RecordStep), base);
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(frame, 3);
}

// Stepping to a frame takes every frame after the current one up to it, in order; a
// frame already reached or behind takes none; a dropped run flag stops it early.
TEST_F(ShellStateTest, StepToFrameTakesEveryFrameUpToIt) {
    g_steps.clear();
    g_stop_at = -1;
    frame = 5;
    EXPECT_EQ(StepToFrame(9, RecordStep), 9);
    EXPECT_EQ(g_steps, (std::vector<int>{6, 7, 8, 9}));
    g_steps.clear();
    EXPECT_EQ(StepToFrame(9, RecordStep), 9);
    EXPECT_EQ(StepToFrame(3, RecordStep), 9);
    EXPECT_TRUE(g_steps.empty());
    g_stop_at = 11;
    EXPECT_EQ(StepToFrame(11200, RecordStep), 11);
    EXPECT_EQ(g_steps, (std::vector<int>{10, 11}));
}

// The report line shows the obtained spec and the requested chunk in its bytes.
TEST(ShellReportTest, FormatsObtainedSpec) {
    struct Case {
        int freq;
        Uint16 format;
        int channels;
        const char *start;
        int frame_bytes; // bytes of one sample frame in that spec
    } cases[] = {
        {44050, 0x8010, 2, "Opened audio at 44050 Hz 16 bit stereo, ", 4},
        {22050, 0x0008, 1, "Opened audio at 22050 Hz 8 bit mono, ", 1},
        {48000, 0x8120, 6, "Opened audio at 48000 Hz 32 bit stereo, ", 24},
    };
    for (const Case &c : cases) {
        char buf[256] = {};
        FILE *f = fmemopen(buf, sizeof buf - 1, "w");
        ASSERT_NE(f, nullptr);
        ReportAudio(f, c.freq, c.format, c.channels);
        std::fclose(f);
        EXPECT_EQ(std::string(buf),
                  c.start + std::to_string(kAudioChunk * c.frame_bytes) + " bytes audio buffer\n");
    }
}

// The picture follows the music only with the audio open, the mixer's own player
// and a platform that says its device is heard; without a platform answer, never.
TEST(ShellFollowTest, FollowsOnlyWhatThePlatformSaysIsHeard) {
    static bool heard = true;
    unsetenv("MUSIC_CMD");
    PlatformSoundIsHeard = nullptr;
    EXPECT_FALSE(PictureFollowsMusic(true));
    PlatformSoundIsHeard = [] { return heard; };
    EXPECT_TRUE(PictureFollowsMusic(true));
    EXPECT_FALSE(PictureFollowsMusic(false));
    heard = false;
    EXPECT_FALSE(PictureFollowsMusic(true));
    heard = true;
    setenv("MUSIC_CMD", "", 1);
    EXPECT_FALSE(PictureFollowsMusic(true));
    unsetenv("MUSIC_CMD");
    PlatformSoundIsHeard = nullptr;
}

// Events are pushed into a real (dummy-driver) SDL queue and drained.
class ShellEventTest : public ShellStateTest {
  protected:
    void SetUp() override {
        ShellStateTest::SetUp();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(64, 48, 16, SDL_SWSURFACE), nullptr) << SDL_GetError();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }
    void TearDown() override {
        SDL_Quit();
        ShellStateTest::TearDown();
    }
    static void PushKey(Uint8 type, SDLKey sym, SDLMod mod = KMOD_NONE) {
        SDL_Event e{};
        e.type = type;
        e.key.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    static void PushQuit() {
        SDL_Event e{};
        e.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
};

// Esc and the close request end the run; events after them in the same drain still count.
TEST_F(ShellEventTest, EscapeAndCloseEndTheRun) {
    PushKey(SDL_KEYDOWN, SDLK_ESCAPE);
    PushKey(SDL_KEYDOWN, SDLK_p);
    ProcessEvents();
    EXPECT_EQ(MainProgram, 0);
    EXPECT_EQ(mpause, 1);

    MainProgram = 1;
    PushQuit();
    ProcessEvents();
    EXPECT_EQ(MainProgram, 0);
}

// P toggles the pause (Shift or not); releases, other keys and mouse events do nothing.
TEST_F(ShellEventTest, PauseTogglesAndOtherEventsAreIgnored) {
    PushKey(SDL_KEYDOWN, SDLK_p, KMOD_LSHIFT);
    ProcessEvents();
    EXPECT_EQ(mpause, 1);

    PushKey(SDL_KEYDOWN, SDLK_p);
    PushKey(SDL_KEYDOWN, SDLK_p);
    ProcessEvents();
    EXPECT_EQ(mpause, 1) << "two presses in one drain leave the flag as it was";

    PushKey(SDL_KEYUP, SDLK_p);
    PushKey(SDL_KEYUP, SDLK_ESCAPE);
    PushKey(SDL_KEYDOWN, SDLK_q);
    PushKey(SDL_KEYDOWN, SDLK_SPACE);
    SDL_Event m{};
    m.type = SDL_MOUSEBUTTONDOWN;
    m.button.type = SDL_MOUSEBUTTONDOWN;
    m.button.button = SDL_BUTTON_LEFT;
    ASSERT_EQ(SDL_PushEvent(&m), 0);
    ProcessEvents();
    EXPECT_EQ(mpause, 1);
    EXPECT_EQ(MainProgram, 1);
    SDL_Event left;
    EXPECT_EQ(SDL_PollEvent(&left), 0) << "the drain empties the queue";
}

Uint32 g_now = 0;
Uint32 FakeTicks() {
    return g_now;
}

// A pass under a chosen clock: pause freezes picture and frame, resume catches up.
class ShellPassTest : public ShellEventTest {
  protected:
    void SetUp() override {
        ShellEventTest::SetUp();
        screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 16, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr);
        LoopTicks = FakeTicks;
        MapColours();
    }
    void TearDown() override {
        LoopTicks = SDL_GetTicks;
        screen = nullptr;
        ShellEventTest::TearDown();
    }
    // Fills the screen with a colour no scene uses, to see whether a pass paints.
    void Mark() { SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 8, 252, 8)); }
    bool Marked() {
        SDL_LockSurface(screen);
        Uint16 v = *static_cast<Uint16 *>(screen->pixels);
        SDL_UnlockSurface(screen);
        return v == SDL_MapRGB(screen->format, 8, 252, 8);
    }
};

TEST_F(ShellPassTest, PausedPassesDrawNothingAndResumeCatchesUp) {
    Uint32 base = 5000;
    g_now = 5025;
    Mark();
    LoopPass(base);
    EXPECT_EQ(frame, 2);
    EXPECT_EQ(base, 5020u);
    EXPECT_FALSE(Marked()) << "an unpaused pass paints";

    PushKey(SDL_KEYDOWN, SDLK_p);
    g_now = 10025; // five seconds paused
    Mark();
    LoopPass(base);
    EXPECT_EQ(mpause, 1);
    EXPECT_EQ(frame, 2);
    EXPECT_EQ(base, 5020u);
    EXPECT_TRUE(Marked()) << "a paused pass leaves the picture alone";

    PushKey(SDL_KEYDOWN, SDLK_p);
    LoopPass(base);
    EXPECT_EQ(frame, 502) << "the resume steps through every frame the pause covered";
    EXPECT_EQ(base, 10020u);
    EXPECT_FALSE(Marked());
}

// Esc in a running pass: no more steps are taken, but the frame is painted once more.
TEST_F(ShellPassTest, EscapeStillPaintsTheCurrentFrameOnce) {
    Uint32 base = 0;
    g_now = 100;
    PushKey(SDL_KEYDOWN, SDLK_ESCAPE);
    Mark();
    LoopPass(base);
    EXPECT_EQ(MainProgram, 0);
    EXPECT_EQ(frame, 0);
    EXPECT_FALSE(Marked());
}

// Runs the real binary, headless, with the preload that ends it right after it shows
// its first picture. shown tells whether it got that far: a binary that stops or
// hangs before its first picture runs into the time limit or ends without it.
RunResult RunToFirstPicture(const std::vector<std::string> &args, std::vector<std::string> env,
                            bool &shown) {
    TempDir dir;
    const std::string trace = dir.path() + "/trace.txt";
    const char *asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("LD_PRELOAD=") + ZORVIK_SHIM);
    // The preload is not sanitized, so it comes before the sanitizer's runtime.
    env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                  (asan != nullptr ? std::string(":") + asan : ""));
    env.push_back("ZORVIK_SHIM_TRACE=" + trace);
    env.push_back("ZORVIK_SHIM_EXIT_AT_FLIP=1");
    // The limit only catches a hang; the first picture comes within a second or two.
    RunResult r = RunZorvik(args, env, ZORVIK_SOURCE_DIR, 120);
    std::ifstream in(trace);
    std::string line;
    shown = false;
    while (std::getline(in, line)) {
        shown = shown || line == "flip";
    }
    return r;
}

// The real binary, headless: exit statuses and messages of start-up.
TEST(ShellBinaryTest, RefusedDepthExitsWithTwo) {
    RunResult r = RunZorvik({"-bpp", "300"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Couldn't set 640x480x44bpp video mode: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Opened audio at "), std::string::npos) << r.out;
}

// An unknown word prints the usage line with the program's name and the show goes
// on to its first picture.
TEST(ShellBinaryTest, UnknownOptionPrintsUsageAndRuns) {
    bool shown = false;
    RunResult r = RunToFirstPicture({"-bpp", "300", "--bogus"}, {}, shown);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shown) << "the show never showed a picture\n" << r.err;
    EXPECT_NE(r.err.find(std::string("Usage: ") + ZORVIK_BINARY +
                         " [-bpp N] [-warp] [-sw] [-windowed]\n"),
              std::string::npos)
        << r.err;
    // The scan stopped at the unknown word, so the bad depth to its left was never applied.
    EXPECT_EQ(r.err.find("video mode"), std::string::npos) << r.err;
}

// No usable display: the mode is refused, with the library's reason, and status 2.
TEST(ShellBinaryTest, NoDisplayExitsWithTwo) {
    RunResult r = RunZorvik({}, {"SDL_VIDEODRIVER=no-such-driver"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Couldn't set 640x480x16bpp video mode: "), std::string::npos) << r.err;
}

// A missing sound device is reported and the show goes on without sound to its
// first picture.
TEST(ShellBinaryTest, MissingAudioDeviceRunsSilent) {
    bool shown = false;
    RunResult r = RunToFirstPicture({"-windowed"}, {"SDL_AUDIODRIVER=no-such-driver"}, shown);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shown) << "the show never showed a picture\n" << r.err;
    EXPECT_NE(r.err.find("Couldn't open audio: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Opened audio"), std::string::npos) << r.out;
}

} // namespace
