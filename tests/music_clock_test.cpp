// The clock held to the music: where the music is heard, and the loop following it.
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "shell/musicclock.h"
#include "shell/shell.h"

namespace {

const int kRate = 44100;
const int kBytes = 4096; // 1024 sample frames of 16-bit stereo: 23.2 ms
const double kBufferMs = 1024 * 1000.0 / kRate;

class MusicClockTest : public ::testing::Test {
  protected:
    void SetUp() override { FollowMusic(kRate, 4); }
    void TearDown() override { StopFollowingMusic(); }
    static Uint32 Origin() {
        Uint32 o = 0;
        EXPECT_TRUE(MusicOrigin(o));
        return o;
    }
};

// Nothing is known before the music plays; the music's first buffer sets when it
// is heard: the buffer's time plus what the device holds ahead of it (here next to
// nothing: it takes each buffer as it plays it) plus the output latency.
TEST_F(MusicClockTest, OriginIsWhenTheFirstMusicBufferIsHeard) {
    Uint32 o = 0;
    EXPECT_FALSE(MusicOrigin(o));
    MusicClockBuffer(1000, kBytes, false); // before the music
    MusicClockBuffer(1023, kBytes, false);
    EXPECT_FALSE(MusicOrigin(o)) << "no music mixed yet";
    MusicClockBuffer(1046, kBytes, true);
    EXPECT_NEAR(double(Origin()), 1046.0 + MusicLatencyMs(kRate), 1.0);
    EXPECT_LT(MusicQueueMs(), 1.0);
    // The next buffers, on time, tell the same.
    MusicClockBuffer(1069, kBytes, true);
    MusicClockBuffer(1093, kBytes, true);
    EXPECT_NEAR(double(Origin()), 1046.0 + MusicLatencyMs(kRate), 1.0);
}

// A device that queues more (a sound server asked for 200 ms, a headset) takes a
// run of buffers at once when it starts, then one per buffer it plays: the music is
// heard that much later, and the clock learns it from what it handed over.
TEST_F(MusicClockTest, DeepQueueIsLearnedFromWhatIsHandedOver) {
    const int queued = 9; // buffers: 209 ms
    for (int k = 0; k < queued; ++k) {
        MusicClockBuffer(1000, kBytes, false);
    }
    EXPECT_NEAR(MusicQueueMs(), (queued - 1) * kBufferMs, 1.0);
    // The device plays from 1000 on and asks for a buffer as each one is played; the
    // music starts in the third buffer asked for then.
    for (int k = 1; k <= 6; ++k) {
        MusicClockBuffer(Uint32(1000 + k * kBufferMs), kBytes, k >= 3);
    }
    // Its first frame is the (queued + 2)th buffer's first: heard that many buffers
    // after the device began.
    const double heard = 1000 + (queued + 2) * kBufferMs + MusicLatencyMs(kRate);
    EXPECT_NEAR(double(Origin()), heard, 2.0);
    // A buffer mixed late, or a device that ran dry, makes the queue look shorter,
    // never longer.
    MusicClockBuffer(Uint32(1000 + 7 * kBufferMs + 300), kBytes, true);
    EXPECT_NEAR(MusicQueueMs(), (queued - 1) * kBufferMs, 1.0);
}

// A device that ran dry starts again, and a sound server then often keeps more
// queued than before: it takes a run of buffers at once, and the music from then
// on is heard that much later. The clock learns the deeper queue from the run.
TEST_F(MusicClockTest, QueueGrownAfterTheDeviceRanDryIsLearned) {
    MusicClockBuffer(1000, kBytes, false); // a shallow queue: one buffer
    MusicClockBuffer(1000, kBytes, false);
    double now = 1000;
    int music = 0; // music buffers handed over
    for (int k = 1; k <= 10; ++k) {
        now += kBufferMs;
        MusicClockBuffer(Uint32(now), kBytes, true);
        ++music;
    }
    EXPECT_NEAR(MusicQueueMs(), kBufferMs, 1.0);
    // The mixer is 150 ms late; the device ran dry and takes six buffers at once.
    now += 150;
    const double restart = now;
    for (int k = 0; k < 6; ++k) {
        MusicClockBuffer(Uint32(now), kBytes, true);
        ++music;
    }
    EXPECT_NEAR(MusicQueueMs(), 5 * kBufferMs, 1.0);
    // From the restart on it plays one buffer per buffer time, and asks for one each.
    for (int k = 1; k <= 12; ++k) {
        now = restart + k * kBufferMs;
        MusicClockBuffer(Uint32(now), kBytes, true);
        ++music;
    }
    // The last buffer is heard after the five still queued ahead of it.
    const double last_heard = now + 5 * kBufferMs + MusicLatencyMs(kRate);
    EXPECT_NEAR(double(Origin()), last_heard - (music - 1) * kBufferMs, 2.0);
}

// Where the sound server tells the stream's delay (what the stream holds plus the
// sink's latency), that replaces the queue counted from the buffers, which misses
// what the device queued before the mixer ran. A buffer the mixer is asked for is
// written to the stream once the one before it has been taken, a buffer later, and
// is heard the server's delay after that.
TEST_F(MusicClockTest, ServerLatencyReplacesTheCountedQueue) {
    ExpectOutputLatency();
    ReportOutputLatency(450); // the stream still filling before the music: not used
    MusicClockBuffer(1000, kBytes, false);
    double now = 1000;
    int music = 0;
    Uint32 o = 0;
    for (int k = 1; k <= 3; ++k) {
        now += kBufferMs;
        MusicClockBuffer(Uint32(now), kBytes, true);
        ++music;
    }
    EXPECT_FALSE(MusicOrigin(o)) << "the origin waits for the server's first answer";
    for (double ms : {100.0, 104.0, 300.0}) { // one answer far off
        ReportOutputLatency(ms);
    }
    now += kBufferMs;
    MusicClockBuffer(Uint32(now), kBytes, true);
    ++music;
    const double heard = now + kBufferMs + 104.0; // the middle answer
    EXPECT_NEAR(double(Origin()), heard - (music - 1) * kBufferMs, 1.5);
}

// A server that never answers is not waited for long: the counted queue serves.
TEST_F(MusicClockTest, ServerThatDoesNotAnswerIsNotWaitedFor) {
    ExpectOutputLatency();
    MusicClockBuffer(1000, kBytes, false);
    Uint32 o = 0;
    double now = 1000;
    for (int k = 1; k <= 25 && !MusicOrigin(o); ++k) {
        now += kBufferMs;
        MusicClockBuffer(Uint32(now), kBytes, true);
    }
    EXPECT_TRUE(MusicOrigin(o));
    EXPECT_LT(now - 1000, 500.0) << "waited " << now - 1000 << " ms for the server";
}

// Following the music again (StopFollowingMusic, then FollowMusic) starts a new
// stream: whatever the server said of the one before, answered or still awaited,
// counts for nothing in it.
TEST_F(MusicClockTest, RestartForgetsTheServersFigure) {
    struct Case {
        const char *name;
        std::vector<double> answers_before; // answers once the old music sounds
        bool expect_after;                  // the server is said to answer again
        std::vector<double> answers_after;  // answers once the new music sounds
        double ahead_ms;                    // from the last buffer to it being heard
    };
    const double counted = MusicLatencyMs(kRate);
    const Case cases[] = {
        {"answered, then no server", {300, 300, 300}, false, {}, counted},
        {"answered, then a new figure", {300, 300, 300}, true, {100}, kBufferMs + 100},
        {"waiting, then no server", {}, false, {}, counted},
        {"waiting, then a new figure", {}, true, {100}, kBufferMs + 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FollowMusic(kRate, 4);
        ExpectOutputLatency();
        MusicClockBuffer(1000, kBytes, false);
        MusicClockBuffer(1023, kBytes, true);
        for (double ms : c.answers_before) {
            ReportOutputLatency(ms);
        }
        MusicClockBuffer(1046, kBytes, true);

        StopFollowingMusic();
        FollowMusic(kRate, 4);
        if (c.expect_after) {
            ExpectOutputLatency();
        }
        Uint32 o = 0;
        ReportOutputLatency(450); // the new stream still filling: not used
        MusicClockBuffer(2000, kBytes, false);
        MusicClockBuffer(2023, kBytes, true);
        EXPECT_EQ(MusicOrigin(o), !c.expect_after) << "the origin waits for a new answer";
        for (double ms : c.answers_after) {
            ReportOutputLatency(ms);
        }
        MusicClockBuffer(2046, kBytes, true);
        EXPECT_NEAR(double(Origin()), 2046 + c.ahead_ms - kBufferMs, 1.5);
        StopFollowingMusic();
    }
}

// ZORVIK_AUDIO_DELAY_MS: a whole number of ms, positive when the sound is heard later
// than the show can tell; anything else is refused and counts as no delay.
TEST(AudioDelayTest, SettingIsAWholeNumberOfMilliseconds) {
    struct Case {
        const char *text;
        int ms;
        bool ok;
    };
    const Case cases[] = {
        {nullptr, 0, true},  {"150", 150, true},     {"0", 0, true},
        {"-40", -40, true},  {"10000", 10000, true}, {"10001", 0, false},
        {"-1001", 0, false}, {"", 0, false},         {"abc", 0, false},
        {"120ms", 0, false}, {"1.5", 0, false},      {"99999999999999999999", 0, false}};
    for (const Case &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(AudioDelayMs(c.text, ok), c.ms) << (c.text ? c.text : "unset");
        EXPECT_EQ(ok, c.ok) << (c.text ? c.text : "unset");
    }
}

// The listener's delay moves when the music is heard, so the picture waits that long.
TEST(AudioDelayTest, DelayMovesTheOrigin) {
    Uint32 plain = 0, delayed = 0;
    for (const char *delay : {"", "150"}) {
        if (*delay) {
            setenv("ZORVIK_AUDIO_DELAY_MS", delay, 1);
        } else {
            unsetenv("ZORVIK_AUDIO_DELAY_MS");
        }
        FollowMusic(kRate, 4);
        MusicClockBuffer(1000, kBytes, false);
        MusicClockBuffer(1023, kBytes, true);
        EXPECT_TRUE(MusicOrigin(*delay ? delayed : plain));
        StopFollowingMusic();
    }
    unsetenv("ZORVIK_AUDIO_DELAY_MS");
    EXPECT_EQ(delayed, plain + 150);
}

// Buffers mixed in a quick run fill a queue and say nothing of when the device
// plays; a buffer mixed late only says the mixer was late.
TEST_F(MusicClockTest, BurstsAndLateBuffersDoNotMoveTheOrigin) {
    MusicClockBuffer(1000, kBytes, false);
    MusicClockBuffer(1023, kBytes, true);
    const Uint32 first = Origin();
    MusicClockBuffer(1023, kBytes, true); // same moment: a queue being filled
    MusicClockBuffer(1024, kBytes, true);
    EXPECT_EQ(Origin(), first);
    MusicClockBuffer(1150, kBytes, true); // late
    EXPECT_EQ(Origin(), first);
}

// A device that takes the music slower than real time (30 ms per 23 ms buffer):
// the origin follows it, so the music position the clock assumes stays close to
// what was really played, where a fixed origin falls ever further behind.
TEST_F(MusicClockTest, OriginFollowsASlowDevice) {
    MusicClockBuffer(1000, kBytes, false);
    double now = 1030;
    MusicClockBuffer(Uint32(now), kBytes, true);
    const Uint32 first = Origin();
    for (int k = 1; k <= 40; ++k) {
        now += 30;
        MusicClockBuffer(Uint32(now), kBytes, true);
    }
    const double heard_ms = 40 * kBufferMs; // music played when the last buffer began
    const double assumed_ms = now + MusicLatencyMs(kRate) - Origin();
    const double fixed_ms = now + MusicLatencyMs(kRate) - first;
    EXPECT_GT(fixed_ms - heard_ms, 250) << "a fixed origin would be far ahead of the music";
    EXPECT_LT(assumed_ms - heard_ms, 60);
    EXPECT_GE(assumed_ms - heard_ms, 0);
}

Uint32 g_ticks = 0;
Uint32 FakeTicks() {
    return g_ticks;
}

// The loop following the music: frame 0 waits for it, then the frames keep to it.
class MusicLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 16, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr);
        MapColours();
        LoopTicks = FakeTicks;
        frame = 0;
        MainProgram = 1;
        mpause = 0;
        timeshift = 0;
        startreading = 5000;
        base_ = startreading;
        FollowMusic(kRate, 4);
    }
    void TearDown() override {
        StopFollowingMusic();
        LoopTicks = SDL_GetTicks;
        timeshift = 0;
        screen = nullptr;
        SDL_Quit();
    }
    void PassAt(Uint32 ticks) {
        g_ticks = ticks;
        LoopPass(base_);
    }
    Uint32 base_ = 0;
};

TEST_F(MusicLoopTest, FirstFrameWaitsForTheMusicThenFollowsIt) {
    PassAt(5100);
    PassAt(5400);
    EXPECT_EQ(frame, 0) << "the music has not been heard yet";
    // The music is first mixed at 5420 and heard a latency later.
    MusicClockBuffer(5397, kBytes, false);
    MusicClockBuffer(5420, kBytes, true);
    const Uint32 heard = 5420 + Uint32(MusicLatencyMs(kRate));
    PassAt(heard + 5);
    EXPECT_EQ(frame, 0);
    PassAt(heard + 255);
    EXPECT_EQ(frame, 25) << "frame n shows as the music of n * 10 ms is heard";
}

TEST_F(MusicLoopTest, ClockStandsStillRatherThanRunBack) {
    MusicClockBuffer(5000, kBytes, false);
    MusicClockBuffer(5023, kBytes, true);
    const Uint32 heard = 5023 + Uint32(MusicLatencyMs(kRate));
    PassAt(heard + 500);
    const int shown = frame;
    ASSERT_GT(shown, 40);
    // The device stalled: the music is now heard 300 ms later than it seemed.
    for (int k = 1; k <= 10; ++k) {
        MusicClockBuffer(5023 + 300 + Uint32(k * kBufferMs), kBytes, true);
    }
    PassAt(heard + 520);
    EXPECT_EQ(frame, shown) << "no step back, no wrap-around";
    PassAt(heard + 820);
    EXPECT_GT(frame, shown);
    EXPECT_LE(frame, shown + 3);
}

TEST_F(MusicLoopTest, WithoutMusicTheShowStartsAfterTheWait) {
    PassAt(5000 + kMusicWaitMs - 10);
    EXPECT_EQ(frame, 0);
    PassAt(5000 + kMusicWaitMs + 500);
    EXPECT_GE(frame, 45);
    EXPECT_LE(frame, 51);
}

} // namespace
