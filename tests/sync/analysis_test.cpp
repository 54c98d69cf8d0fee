// The sync check's measuring: times of recorded samples and of frames, and finding
// the music in a recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "synccheck/analysis.h"

namespace {

using synccheck::Flip;
using synccheck::Recording;

// Appends frames of 16-bit stereo silence as one read arriving at ns.
void Read(Recording &rec, long frames, long long ns) {
    std::vector<std::uint8_t> bytes(std::size_t(frames) * 4, 0), carry;
    synccheck::AddRead(rec, bytes.data(), long(bytes.size()), ns, carry);
}

// A sink monitor: each read arrives as its last frame is heard; a late read only
// means the reader was late, so the times come from the reads on time.
TEST(SyncAnalysisTest, MonitorReadsGiveHeardTimes) {
    Recording rec;
    rec.rate = 1000; // a frame a millisecond
    rec.arrival = true;
    Read(rec, 10, 1010000000);
    Read(rec, 10, 1020000000);
    Read(rec, 10, 1045000000); // 15 ms late
    Read(rec, 10, 1040000000 + 5000000);
    EXPECT_NEAR(synccheck::HeardNs(rec, 15), 1015e6, 1e3);
    EXPECT_NEAR(synccheck::FrameHeardAt(rec, 1025e6), 25, 0.01);
}

// The disk device takes a buffer at once; the reader may get it in two reads one
// right after the other, and the second half was taken with the first.
TEST(SyncAnalysisTest, DiskBufferSplitOverReadsIsTakenAtOnce) {
    Recording rec;
    rec.rate = 1000;
    rec.arrival = false;
    Read(rec, 50, 2000000000);
    Read(rec, 50, 2000300000); // same buffer, 0.3 ms later
    Read(rec, 100, 2100000000);
    EXPECT_NEAR(synccheck::HeardNs(rec, 60), 2060e6, 1e3);
    EXPECT_NEAR(synccheck::HeardNs(rec, 150), 2150e6, 1e3);
}

// Frame 0 is shown from start-up on and may wait for the sound: the clock's
// origin comes from the frames after it.
TEST(SyncAnalysisTest, DueTimesIgnoreTheWaitingFirstFrame) {
    std::vector<Flip> flips = {
        {0, 0}, {500000000 + 10000000, 1}, {500000000 + 21000000, 2}, {500000000 + 30500000, 3}};
    EXPECT_NEAR(synccheck::DueNs(flips, 0), 500e6, 1e3);
    EXPECT_NEAR(synccheck::DueNs(flips, 3), 530e6, 1e3);
    EXPECT_LT(synccheck::DueNs(flips, 500), 0) << "no picture near frame 500";
}

// A stretch of the music is found where it lies in a recording that holds it
// later, and not in one that holds something else.
TEST(SyncAnalysisTest, LocatesTheMusicInARecording) {
    std::vector<float> ref(20000);
    std::uint32_t seed = 7;
    for (float &x : ref) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int(seed >> 16) % 2001 - 1000) / 2000.0f;
    }
    std::vector<float> rec(3000, 0.0f);
    rec.insert(rec.end(), ref.begin(), ref.end()); // the music 3000 frames in
    const synccheck::Match m = synccheck::Locate(ref, 5000, 2000, rec, 0, 15000);
    EXPECT_NEAR(m.found, 8000, 0.5);
    EXPECT_GT(m.corr, 0.99);
    const std::vector<float> silence(30000, 0.0f);
    EXPECT_LT(synccheck::Locate(ref, 5000, 2000, silence, 0, 15000).found, 0);
}

// A stepped fade rises in as many steps as the windows resolve.
TEST(SyncAnalysisTest, CountsTheRisesOfAFade) {
    EXPECT_EQ(synccheck::CountRises({0.1, 0.2, 0.2, 0.5, 1.0, 1.0}, 0.02), 3);
    EXPECT_EQ(synccheck::CountRises({1.0, 1.0, 1.0}, 0.02), 0);
}

} // namespace
