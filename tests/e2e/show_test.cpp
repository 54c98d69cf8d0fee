// The whole show, end to end: the real binary under a virtual clock, its pictures
// checked against the timetable and against the same frames rendered here.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "anim/sprite.h"
#include "anim/waypoint.h"
#include "assets/assets.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/shell.h"
#include "support/show_support.h"

namespace {

const Uint32 kStart = 5000; // the clock's first reading unless a test sets it

// Frames worth looking at: every scene, the logo on each leg of its path, the
// glasses moving and at rest, bubbles, the fly, every tally-mark change, the
// scene cuts and the closing texts and credits up to the last frame.
const std::vector<int> kLookAt = {0,    150,  230,  245,  600,  1300, 1700, 1899,  1900, 2100, 2200,
                                  2225, 2235, 2300, 2499, 2500, 2599, 2600, 2900,  3100, 3150, 3300,
                                  3398, 3450, 3499, 3500, 3800, 4010, 4150, 4299,  4300, 4399, 4400,
                                  4590, 4600, 4700, 4879, 4880, 4930, 5169, 5170,  5269, 5270, 5449,
                                  5450, 6049, 6050, 6500, 7100, 8000, 9500, 11199, 11200};

} // namespace

// The binary's pictures are compared with the same code run here: the script for
// every frame in order and the schedule's Render, on a display of the same format.
class ShowTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        ASSERT_EQ(chdir(ZORVIK_SOURCE_DIR), 0);
        // Headless, also when run by hand from a desktop session.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, kDefaultDepth, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        MapColours();
        LoadGFX();
    }
    static void TearDownTestSuite() {
        ReleaseGFX();
        SDL_Quit();
        screen = nullptr;
    }

    // Puts the show back as the process starts it.
    void ResetScript() {
        ResetShow();
        next_ = 0;
    }
    void SetUp() override { ResetScript(); }
    void TearDown() override { ResetScript(); }

    // The picture of frame f as the script (run for every frame up to f) and the
    // schedule paint it here.
    SDL_Surface *Reference(int f) {
        if (f < next_ - 1) {
            ResetScript();
        }
        for (; next_ <= f; ++next_) {
            Compute(next_);
        }
        Render(f);
        return screen;
    }

  private:
    int next_ = 0;
};

namespace {

Uint32 Raw(SDL_Surface *s, int x, int y) {
    return static_cast<const Uint16 *>(s->pixels)[y * s->pitch / 2 + x];
}

std::string Hex(Uint32 v) {
    std::ostringstream o;
    o << std::hex << v;
    return o.str();
}

// Pixels of `shown` that differ from `expected`; the first one is described in where.
int Mismatches(SDL_Surface *shown, SDL_Surface *expected, std::string &where) {
    int bad = 0;
    for (int y = 0; y < shown->h; ++y) {
        for (int x = 0; x < shown->w; ++x) {
            if (Raw(shown, x, y) != Raw(expected, x, y) && bad++ == 0) {
                where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") shown " +
                        Hex(Raw(shown, x, y)) + " expected " + Hex(Raw(expected, x, y));
            }
        }
    }
    return bad;
}

// How much of the sprites the timetable checks looked at.
struct SpriteCoverage {
    long opaque_pixels = 0;     // opaque sprite pixels compared with their picture
    int translucent_copies = 0; // translucent newest copies checked for a tint
};

// Checks a shown picture of frame f against the timetable alone: the scene's
// colours wherever neither an overlay nor a sprite copy can be, the opaque
// sprites' own pixels where their paths put them, and the translucent sprites
// visibly over their background.
void CheckAgainstTimetable(int f, SDL_Surface *shown, SpriteCoverage &coverage) {
    SCOPED_TRACE("frame " + std::to_string(f));
    std::vector<Box> overlays = OverlayBoxes(f);
    std::vector<ModelCopy> copies = ModelCopies(f);
    auto map = [&](Uint32 rgb) {
        return SDL_MapRGB(shown->format, rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff);
    };

    int background_checked = 0, background_bad = 0;
    std::string first_bad;
    for (int y = 0; y < shown->h; y += 6) {
        for (int x = 0; x < shown->w; x += 6) {
            bool covered = false;
            if (!UnderMask(f, x, y)) {
                for (const Box &b : overlays) {
                    covered = covered || b.Contains(x, y, 1);
                }
                for (const ModelCopy &c : copies) {
                    covered = covered || c.box.Contains(x, y, 2);
                }
            }
            if (covered) {
                continue;
            }
            ++background_checked;
            Uint32 want = map(BackgroundAt(f, x, y));
            if (Raw(shown, x, y) != want && background_bad++ == 0) {
                first_bad = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                            Hex(Raw(shown, x, y)) + ", scene colour " + Hex(want);
            }
        }
    }
    EXPECT_GT(background_checked, 1000);
    EXPECT_EQ(background_bad, 0) << first_bad;

    for (size_t i = 0; i < copies.size(); ++i) {
        const ModelCopy &c = copies[i];
        SDL_Surface *pic = c.image;
        if (pic == nullptr || pic->format->BytesPerPixel != 2) {
            continue;
        }
        SCOPED_TRACE("slot " + std::to_string(c.slot) + " at (" + std::to_string(c.box.x) + ", " +
                     std::to_string(c.box.y) + ")");
        bool keyed = pic == bublina || pic == lpivo || pic == ppivo || pic == moucha;
        Uint32 key = keyed ? Raw(pic, 0, 0) : 0x10000;
        bool newest = i + 1 == copies.size() || copies[i + 1].slot != c.slot;
        int checked = 0, bad = 0, changed = 0;
        std::string bad_at;
        for (int py = 0; py < pic->h; py += 2) {
            for (int px = 0; px < pic->w; px += 2) {
                int x = c.box.x + px, y = c.box.y + py;
                if (x < 0 || y < 0 || x >= shown->w || y >= shown->h || UnderMask(f, x, y)) {
                    continue;
                }
                bool later = false;
                for (size_t j = i + 1; j < copies.size(); ++j) {
                    later = later || copies[j].box.Contains(x, y, 2);
                }
                Uint32 p = Raw(pic, px, py);
                if (later || p == key) {
                    continue;
                }
                ++checked;
                if (c.opaque && Raw(shown, x, y) != p && bad++ == 0) {
                    bad_at = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                             Hex(Raw(shown, x, y)) + ", picture " + Hex(p);
                }
                changed += Raw(shown, x, y) != map(BackgroundAt(f, x, y));
            }
        }
        if (c.opaque) {
            EXPECT_EQ(bad, 0) << bad_at << " of " << checked;
            coverage.opaque_pixels += checked;
        } else if (newest && checked > 50) {
            // A translucent copy tints what lies under it.
            EXPECT_GT(changed * 20, checked) << changed << " of " << checked << " changed";
            ++coverage.translucent_copies;
        }
    }
}

// Every recorded picture equals the reference picture of its frame and agrees
// with the timetable.
SpriteCoverage CheckPictures(ShowTest &t, ShowRun &run) {
    SpriteCoverage coverage;
    for (auto &p : run.pictures) {
        SCOPED_TRACE("picture of frame " + std::to_string(p.first));
        SDL_Surface *shown = p.second;
        SDL_Surface *expected = t.Reference(p.first);
        if (shown->format->BytesPerPixel != 2 || shown->format->Rmask != expected->format->Rmask) {
            ADD_FAILURE() << "the show's display is not the 16-bit format of the reference";
            continue;
        }
        std::string where;
        EXPECT_EQ(Mismatches(shown, expected, where), 0) << where;
        CheckAgainstTimetable(p.first, shown, coverage);
    }
    return coverage;
}

} // namespace

// With the clock moving 30 ms per picture, every picture shows the frame that the
// loop's clock rule gives for its reading, up to 11200, where the show ends by
// itself with status 0; every looked-at picture is the scene, overlays and sprites
// that the schedule and the script put there.
TEST_F(ShowTest, WholeShowFollowsScheduleAndScript) {
    ShowRun run;
    RunShow(run, {"ZORVIK_SHIM_STEP_MS=30"}, kLookAt);
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_FALSE(run.flips.empty());
    ASSERT_GE(run.flips.front().frame, 0) << "the clock could not read the frame number";
    for (const FlipRecord &r : run.flips) {
        ASSERT_EQ(r.ticks, kStart + 30 * r.flip) << "flip " << r.flip;
        ASSERT_EQ(r.frame, FrameAt(r.ticks - kStart)) << "flip " << r.flip;
        ASSERT_EQ(r.main_program, r.frame == kLastFrame ? 0 : 1) << "flip " << r.flip;
    }
    EXPECT_EQ(run.flips.back().frame, kLastFrame);
    EXPECT_GE(run.pictures.size(), kLookAt.size() * 3 / 4);
    EXPECT_EQ(run.pictures.count(kLastFrame), 1u);
    SpriteCoverage coverage = CheckPictures(*this, run);
    // The show's pictures are all there, so the sprites were really looked at.
    for (SDL_Surface *pic : {zorvik, lpivo, ppivo, moucha, bublina, text1, text2, credits}) {
        EXPECT_NE(pic, nullptr);
    }
    EXPECT_GT(coverage.opaque_pixels, 20000);
    EXPECT_GT(coverage.translucent_copies, 8);
}

// A coarse clock whose 32-bit reading wraps around zero during the show: every
// picture is of the frame the elapsed time gives, across the wrap, and the show
// still ends at 11200.
TEST_F(ShowTest, CoarseClockAcrossWrap) {
    const Uint32 start = 0xFFFFFFFFu - 17000; // wraps 17 s in, during the opening
    ShowRun run;
    RunShow(run, {"ZORVIK_SHIM_STEP_MS=37", "ZORVIK_SHIM_START=" + std::to_string(start)},
            {1690, 1710, 3150, 6100});
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_FALSE(run.flips.empty());
    bool wrapped = false;
    for (const FlipRecord &r : run.flips) {
        wrapped = wrapped || r.ticks < start;
        ASSERT_EQ(r.frame, FrameAt(r.ticks - start)) << "flip " << r.flip;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(run.flips.back().frame, kLastFrame);
    EXPECT_EQ(run.flips.back().main_program, 0);
    CheckPictures(*this, run);
}

struct StallCase {
    int at;    // frame after whose picture the process stalls
    Uint32 ms; // how long
    const char *crosses;
};

void PrintTo(const StallCase &c, std::ostream *os) {
    *os << c.ms << " ms at frame " << c.at << " (" << c.crosses << ")";
}

class ShowStallTest : public ShowTest, public ::testing::WithParamInterface<StallCase> {};

// Clock step per picture in the stall runs: coarse, to keep them short.
const int kStallStep = 90;

// After a stall the next pass steps the script through every frame it missed and
// paints once, at the frame the clock has reached: that picture shows every event
// the stall jumped over, and the show still ends at frame 11200.
TEST_P(ShowStallTest, CatchesUpOnNextPass) {
    const StallCase &c = GetParam();
    ShowRun run;
    RunShow(run,
            {"ZORVIK_SHIM_STEP_MS=" + std::to_string(kStallStep),
             "ZORVIK_SHIM_STALL=" + std::to_string(c.at) + ":" + std::to_string(c.ms)},
            {c.at + kStallStep / 10});
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_GE(run.flips.size(), 2u);
    size_t jump = 0;
    for (size_t i = 0; i < run.flips.size(); ++i) {
        const FlipRecord &r = run.flips[i];
        ASSERT_EQ(r.frame, FrameAt(r.ticks - kStart)) << "flip " << r.flip;
        if (i > 0 && r.ticks - run.flips[i - 1].ticks > static_cast<Uint32>(kStallStep)) {
            EXPECT_EQ(jump, 0u) << "more than one jump";
            jump = i;
        }
    }
    ASSERT_GT(jump, 0u);
    const FlipRecord &before = run.flips[jump - 1], &after = run.flips[jump];
    EXPECT_GE(before.frame, c.at);
    EXPECT_LT(before.frame, c.at + kStallStep / 10);
    EXPECT_EQ(after.ticks - before.ticks, c.ms + static_cast<Uint32>(kStallStep));
    EXPECT_GE(after.frame, std::min<int>(kLastFrame, before.frame + static_cast<int>(c.ms / 10)));
    EXPECT_EQ(run.flips.back().frame, kLastFrame);
    EXPECT_EQ(run.flips.back().main_program, 0);
    // The one recorded picture is the first after the stall.
    ASSERT_EQ(run.pictures.size(), 1u);
    EXPECT_EQ(run.pictures.begin()->first, after.frame);
    CheckPictures(*this, run);
}

INSTANTIATE_TEST_SUITE_P(Stalls, ShowStallTest,
                         ::testing::Values(StallCase{2150, 1000, "the first glasses event"},
                                           StallCase{4500, 20000,
                                                     "bubbles, glasses, bill, closing"},
                                           StallCase{11000, 30000, "the end of the show"}));

// A real stall: once past frame 1000 the process is stopped for 2 s (40 s of show time on a clock
// running 20 times fast) and continued; it catches up in one pass, every picture
// after it matches the reference, and the show ends at 11200 with status 0.
TEST_F(ShowTest, StoppedProcessCatchesUp) {
    ShowRun run;
    RunShow(run, {"ZORVIK_SHIM_SPEED=20"}, {1000, 3000, 6000, 9000, 11000}, 120,
            [](int pid, const std::string &log) {
                // Stop it once the show is under way, not while it is still loading.
                for (int i = 0; i < 600 && LastLoggedFrame(log) < 1000; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                kill(pid, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                kill(pid, SIGCONT);
            });
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_GE(run.flips.size(), 2u);
    int biggest = 0;
    for (size_t i = 1; i < run.flips.size(); ++i) {
        const FlipRecord &r = run.flips[i];
        ASSERT_GE(r.frame, run.flips[i - 1].frame);
        ASSERT_LE(r.frame, FrameAt(r.ticks - kStart));
        biggest = std::max(biggest, r.frame - run.flips[i - 1].frame);
    }
    EXPECT_GE(biggest, 3000) << "no catch-up after the stop";
    EXPECT_EQ(run.flips.back().frame, kLastFrame);
    EXPECT_EQ(run.flips.back().main_program, 0);
    CheckPictures(*this, run);
}

#ifndef ZORVIK_SANITIZED
// Under valgrind, a short show (the clock moving 250 ms per picture, through every
// scene) makes no invalid access in or through our code, and our code allocates
// nothing that is definitely lost.
TEST_F(ShowTest, ValgrindFindsNothingOfOurs) {
    if (system("valgrind --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    TempDir dir;
    std::string log = dir.path() + "/valgrind.log";
    ShowRun run;
    RunShow(run, {"ZORVIK_SHIM_STEP_MS=250"}, {}, 600, nullptr,
            {"/usr/bin/valgrind", "--leak-check=full", "--show-leak-kinds=definite",
             "--fullpath-after=", "--num-callers=30", "--log-file=" + log});
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.flips.back().frame, kLastFrame);

    // Valgrind's report is records separated by blank lines. An access error is ours
    // when its stack runs through this repository's sources; a leak is ours when our
    // code made the allocation itself (the first caller of the allocator is ours).
    std::ifstream in(log);
    std::string line, record, ours;
    int records = 0;
    const std::string src = std::string(ZORVIK_SOURCE_DIR) + "/src/";
    auto close_record = [&] {
        bool leak = record.find("definitely lost in loss record") != std::string::npos;
        bool error = record.find("Invalid ") != std::string::npos ||
                     record.find("uninitialised") != std::string::npos ||
                     record.find("Mismatched free") != std::string::npos ||
                     record.find("overlap") != std::string::npos;
        if (leak) {
            std::string::size_type by = record.find("\n   by ");
            std::string::size_type end = record.find('\n', by + 1);
            if (by != std::string::npos &&
                record.substr(by, end - by).find(src) != std::string::npos) {
                ours += record + "\n";
            }
        } else if (error && record.find(src) != std::string::npos) {
            ours += record + "\n";
        }
        records += !record.empty();
        record.clear();
    };
    while (std::getline(in, line)) {
        std::string::size_type body = line.find("== ");
        std::string text = body == std::string::npos ? line : line.substr(body + 3);
        if (text.empty()) {
            close_record();
        } else {
            record += text + "\n";
        }
    }
    close_record();
    EXPECT_GT(records, 0) << "no valgrind report in " << log;
    EXPECT_EQ(ours, "");
}
#endif

namespace {

// How a run with keys should end.
enum class Ending {
    kByScript,   // the script ends it at frame 11200
    kEscRunning, // the last picture repeats the frame before the key, run flag 0
    kEscPaused,  // nothing is painted after the pause began
};

struct KeyCase {
    const char *keys;  // ZORVIK_SHIM_KEYS
    Uint32 pause_from; // ms of clock during which no picture may be shown
    Uint32 pause_to;   //   (equal: no pause expected)
    Ending ending;
    const char *what;
};

void PrintTo(const KeyCase &c, std::ostream *os) {
    *os << c.what;
}

// Clock step per picture in the key runs.
const int kKeyStep = 90;

} // namespace

class ShowKeysTest : public ShowTest, public ::testing::WithParamInterface<KeyCase> {};

// Keys under the controlled clock: P freezes the picture and on resume the show is
// at the frame the clock gives, as if never paused, having run every frame in
// between; Esc and the close request end it with status 0, painting the current
// frame once more when running and nothing when paused; other keys and a double P
// change nothing.
TEST_P(ShowKeysTest, PauseAndEnd) {
    const KeyCase &c = GetParam();
    ShowRun run;
    RunShow(run,
            {"ZORVIK_SHIM_STEP_MS=" + std::to_string(kKeyStep),
             std::string("ZORVIK_SHIM_KEYS=") + c.keys},
            {FrameAt(c.pause_to)});
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_GE(run.flips.size(), 2u);
    for (size_t i = 0; i < run.flips.size(); ++i) {
        const FlipRecord &r = run.flips[i];
        Uint32 d = r.ticks - kStart;
        // After Esc while running no step is taken: the last picture lags the clock.
        bool esc_pass = c.ending == Ending::kEscRunning && i + 1 == run.flips.size();
        if (!esc_pass) {
            ASSERT_EQ(r.frame, FrameAt(d)) << "flip " << r.flip;
        }
        EXPECT_FALSE(d >= c.pause_from && d < c.pause_to)
            << "painted while paused, flip " << r.flip;
        if (i > 0 && c.pause_to == c.pause_from) {
            EXPECT_EQ(r.ticks - run.flips[i - 1].ticks, static_cast<Uint32>(kKeyStep));
        }
    }
    const FlipRecord &last = run.flips.back(), &before = run.flips[run.flips.size() - 2];
    switch (c.ending) {
    case Ending::kByScript:
        EXPECT_EQ(last.frame, kLastFrame);
        EXPECT_EQ(last.main_program, 0);
        EXPECT_EQ(before.main_program, 1);
        break;
    case Ending::kEscRunning:
        EXPECT_LT(last.frame, kLastFrame);
        EXPECT_EQ(last.frame, before.frame);
        EXPECT_EQ(last.main_program, 0);
        EXPECT_EQ(before.main_program, 1);
        break;
    case Ending::kEscPaused:
        EXPECT_LT(last.ticks - kStart, c.pause_from);
        EXPECT_EQ(last.main_program, 1);
        break;
    }
    if (c.pause_to > c.pause_from && c.ending == Ending::kByScript) {
        // The first picture after the resume is the frame the clock reached, with
        // every event of the paused stretch applied.
        ASSERT_EQ(run.pictures.size(), 1u);
        EXPECT_EQ(run.pictures.begin()->first, FrameAt(c.pause_to));
    }
    CheckPictures(*this, run);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ShowKeysTest,
    ::testing::Values(
        KeyCase{"30600:p,35100:p", 30600, 35100, Ending::kByScript, "pause over the bubbles"},
        KeyCase{"20700:x,20700:p,20700:p", 0, 0, Ending::kByScript, "other key and double P"},
        KeyCase{"50400:esc", 0, 0, Ending::kEscRunning, "Esc while running"},
        KeyCase{"50400:quit", 0, 0, Ending::kEscRunning, "close request while running"},
        KeyCase{"20700:p,25200:esc", 20700, 1u << 31, Ending::kEscPaused, "Esc while paused"}));
