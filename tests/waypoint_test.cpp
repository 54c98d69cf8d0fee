// Waypoint paths: the record, Set, the walk along a chain, the extended-precision
// interpolation and the bubble path writer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>
#include <type_traits>
#include <vector>

#include "anim/sprite.h"
#include "anim/waypoint.h"
#include "script/script.h"
#include "shell/shell.h"

namespace {

// Where KeyPos put a picture: position and alpha.
struct Place {
    int x;
    int y;
    int alpha;
};

bool operator==(const Place &a, const Place &b) {
    return a.x == b.x && a.y == b.y && a.alpha == b.alpha;
}

std::ostream &operator<<(std::ostream &os, const Place &p) {
    return os << "(" << p.x << ", " << p.y << ") alpha " << p.alpha;
}

// Evaluates path at frame t, starting from outputs that no case expects.
Place At(int t, const CWP *path) {
    int x = -12345;
    int y = -12345;
    Uint8 a = 123;
    KeyPos(t, path, x, y, a);
    return Place{x, y, a};
}

// Paths of the show whose single pixels and alpha levels depend on the arithmetic.
enum class Path { Bubble, LogoRise, LogoEntrance };

struct ExactCase {
    Path path;
    int frame;
    Place expected;
};

void PrintTo(const ExactCase &c, std::ostream *os) {
    static const char *const names[] = {"bubble", "logo rise", "logo entrance"};
    *os << names[static_cast<int>(c.path)] << " at frame " << c.frame;
}

class WaypointExactTest : public ::testing::TestWithParam<ExactCase> {
  protected:
    void SetUp() override {
        std::memset(local, 0, sizeof local);
        PohybBublina(90, 3100, 100, 460, 70, 300);
        local[0].Set(220, 379, 0, 1200, &local[1]);
        local[1].Set(220, 179, 0, 1400, nullptr);
        local[2].Set(-200, 379, 0, 220, &local[3]);
        local[3].Set(233, 379, 0, 240, nullptr);
    }
    const CWP *PathOf(Path p) const {
        switch (p) {
        case Path::Bubble:
            return &pt[90];
        case Path::LogoRise:
            return &local[0];
        default:
            return &local[2];
        }
    }
    CWP local[4];
};

// Every listed frame comes out exactly; exact rational arithmetic or 64-bit doubles
// give a different pixel or alpha level at 3198, 3210, 1229 and 1253.
TEST_P(WaypointExactTest, MatchesExtendedPrecision) {
    const ExactCase &c = GetParam();
    EXPECT_EQ(At(c.frame, PathOf(c.path)), c.expected) << "frame " << c.frame;
}

INSTANTIATE_TEST_SUITE_P(
    WaypointTest, WaypointExactTest,
    ::testing::Values(
        // Bubble: (100, 460) alpha 0 at 3100 to (100, 70) alpha 150 at 3400.
        ExactCase{Path::Bubble, -1000000, {100, 460, 0}},
        ExactCase{Path::Bubble, 3099, {100, 460, 0}}, ExactCase{Path::Bubble, 3100, {100, 460, 0}},
        ExactCase{Path::Bubble, 3101, {100, 459, 0}},  // -1.3 truncated toward 460
        ExactCase{Path::Bubble, 3198, {100, 333, 48}}, // exact arithmetic: 49
        ExactCase{Path::Bubble, 3210, {100, 317, 55}}, // doubles: 54
        ExactCase{Path::Bubble, 3400, {100, 70, 150}},
        ExactCase{Path::Bubble, 3401, {100, 70, 150}},
        ExactCase{Path::Bubble, INT_MAX, {100, 70, 150}},
        // The logo's rise: (220, 379) at 1200 to (220, 179) at 1400.
        ExactCase{Path::LogoRise, 1229, {220, 350, 0}}, // doubles: 351
        ExactCase{Path::LogoRise, 1253, {220, 327, 0}}, // exact arithmetic: 326
        // The logo's entrance: x -200 at 220 to x 233 at 240.
        ExactCase{Path::LogoEntrance, 221, {-179, 379, 0}},
        ExactCase{Path::LogoEntrance, 230, {16, 379, 0}},
        ExactCase{Path::LogoEntrance, 240, {233, 379, 0}}));

// The seven-point path of the logo, linked through consecutive entries, with an
// alpha that changes at every waypoint.
class WaypointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(w, 0, sizeof w);
        w[0].Set(-200, 379, 0, 220, &w[1]);
        w[1].Set(233, 379, 10, 240, &w[2]);
        w[2].Set(250, 379, 20, 250, &w[3]);
        w[3].Set(220, 379, 30, 255, &w[4]);
        w[4].Set(220, 379, 40, 1200, &w[5]);
        w[5].Set(220, 179, 50, 1400, &w[6]);
        w[6].Set(220, -521, 60, 1800, nullptr);
    }
    CWP w[7];
};

// The first waypoint holds before and at its time, every inner waypoint is hit
// exactly at its own time, and the last one holds after its time, alpha included.
TEST_F(WaypointTest, HoldsAtEndsAndHitsEveryWaypoint) {
    EXPECT_EQ(At(INT_MIN, w), (Place{-200, 379, 0}));
    EXPECT_EQ(At(219, w), (Place{-200, 379, 0}));
    for (const CWP &p : w) {
        EXPECT_EQ(At(p.time, w), (Place{p.x, p.y, p.alpha})) << "frame " << p.time;
    }
    EXPECT_EQ(At(1801, w), (Place{220, -521, 60}));
    EXPECT_EQ(At(INT_MAX, w), (Place{220, -521, 60}));
}

// Between inner waypoints the segment in force is the one whose end is the first
// waypoint at or after the frame: halfway values land on the right segment.
TEST_F(WaypointTest, InterpolatesOnTheSegmentInForce) {
    EXPECT_EQ(At(245, w), (Place{241, 379, 15}));  // 233 + 8.5, 10 + 5
    EXPECT_EQ(At(1300, w), (Place{220, 279, 45})); // 379 - 100
    EXPECT_EQ(At(1600, w), (Place{220, -171, 55}));
}

// Offsets are truncated toward the earlier waypoint whichever way the values run.
TEST_F(WaypointTest, TruncatesTowardTheEarlierWaypoint) {
    CWP up[2];
    up[0].Set(0, 0, 0, 0, &up[1]);
    up[1].Set(10, -10, 10, 3, nullptr);
    EXPECT_EQ(At(1, up), (Place{3, -3, 3})); // 3.33 and -3.33
    EXPECT_EQ(At(2, up), (Place{6, -6, 6})); // 6.67 and -6.67
    CWP down[2];
    down[0].Set(10, -10, 255, 0, &down[1]);
    down[1].Set(0, 0, 0, 3, nullptr);
    EXPECT_EQ(At(1, down), (Place{7, -7, 170})); // 10 - 3.33, 255 - 85
    EXPECT_EQ(At(2, down), (Place{4, -4, 85}));  // 10 - 6.67, 255 - 170
}

// A single waypoint is the whole path; a null path writes nothing at all.
TEST_F(WaypointTest, SinglePointAndNullPath) {
    CWP one;
    one.Set(7, -8, 99, 500, nullptr);
    for (int t : {INT_MIN, 0, 499, 500, 501, INT_MAX}) {
        EXPECT_EQ(At(t, &one), (Place{7, -8, 99})) << "frame " << t;
    }
    EXPECT_EQ(At(500, nullptr), (Place{-12345, -12345, 123}));
}

// Two waypoints with the same time make a jump instead of dividing by zero: the
// first is reached at that time, the motion goes on from the second after it.
TEST_F(WaypointTest, EqualTimesJump) {
    CWP w[3];
    w[0].Set(0, 0, 0, 100, &w[1]);
    w[1].Set(50, 50, 50, 100, &w[2]);
    w[2].Set(114, 50, 114, 164, nullptr);
    EXPECT_EQ(At(100, w), (Place{0, 0, 0}));
    EXPECT_EQ(At(101, w), (Place{51, 50, 51}));
    EXPECT_EQ(At(164, w), (Place{114, 50, 114}));
    CWP last[2];
    last[0].Set(0, 0, 0, 100, &last[1]);
    last[1].Set(50, 60, 70, 100, nullptr);
    EXPECT_EQ(At(100, last), (Place{0, 0, 0}));
    EXPECT_EQ(At(101, last), (Place{50, 60, 70}));
}

// The walk stops at the first waypoint in chain order whose time is at or after
// the frame, even on a path whose times run backwards.
TEST_F(WaypointTest, WalkFollowsChainOrder) {
    CWP w[3];
    w[0].Set(0, 0, 0, 100, &w[1]);
    w[1].Set(10, 0, 0, 50, &w[2]);
    w[2].Set(20, 0, 0, 300, nullptr);
    EXPECT_EQ(At(100, w), (Place{0, 0, 0}));
    // Beyond 100 the walk passes w[1] (time 50) and interpolates from it to w[2].
    EXPECT_EQ(At(175, w), (Place{15, 0, 0}));
    EXPECT_EQ(At(400, w), (Place{20, 0, 0}));
}

// Extreme coordinates and times neither overflow nor leave the segment: at t = 0
// on a segment spanning the whole 32-bit range the result is the midpoint.
TEST_F(WaypointTest, FullRangeSegmentStaysBetweenItsEnds) {
    CWP w[2];
    w[0].Set(INT_MIN, INT_MAX, 0, INT_MIN, &w[1]);
    w[1].Set(INT_MAX, INT_MIN, 255, INT_MAX, nullptr);
    const Place mid = At(0, w);
    EXPECT_EQ(mid.x, 0);
    EXPECT_EQ(mid.y, -1);
    EXPECT_EQ(mid.alpha, 127);
    EXPECT_EQ(At(INT_MAX, w), (Place{INT_MAX, INT_MIN, 255}));
    // One frame in: an offset of 1.0000000002 rounds to 1 in the extended format.
    EXPECT_EQ(At(INT_MIN + 1, w), (Place{INT_MIN + 1, INT_MAX - 1, 0}));
}

// CWP is a plain record in field order x, y, time, alpha, next, and Set takes
// alpha before time.
TEST_F(WaypointTest, RecordAndSetArgumentOrder) {
    static_assert(std::is_trivial<CWP>::value && std::is_standard_layout<CWP>::value,
                  "CWP is a plain record");
    CWP other{};
    CWP w{1, 2, 3, 4, &other};
    EXPECT_EQ(w.time, 3);
    EXPECT_EQ(w.alpha, 4);
    w.Set(-5, 6, 200, 7000, nullptr);
    EXPECT_EQ(w.x, -5);
    EXPECT_EQ(w.y, 6);
    EXPECT_EQ(w.alpha, 200);
    EXPECT_EQ(w.time, 7000);
    EXPECT_EQ(w.next, nullptr);
}

// PohybBublina writes a linked two-point path into the pool entry and the next one.
TEST_F(WaypointTest, BubblePathFields) {
    PohybBublina(40, 4590, 77, 460, 70, 290);
    EXPECT_EQ(pt[40].x, 77);
    EXPECT_EQ(pt[40].y, 460);
    EXPECT_EQ(pt[40].alpha, 0);
    EXPECT_EQ(pt[40].time, 4590);
    EXPECT_EQ(pt[40].next, &pt[41]);
    EXPECT_EQ(pt[41].x, 77);
    EXPECT_EQ(pt[41].y, 70);
    EXPECT_EQ(pt[41].alpha, 150);
    EXPECT_EQ(pt[41].time, 4880);
    EXPECT_EQ(pt[41].next, nullptr);
}

// A bubble of duration 0 stands at its start up to its start frame and at its end
// from the next frame on.
TEST_F(WaypointTest, BubbleOfZeroDurationJumps) {
    PohybBublina(60, 500, 10, 460, 70, 0);
    EXPECT_EQ(At(499, &pt[60]), (Place{10, 460, 0}));
    EXPECT_EQ(At(500, &pt[60]), (Place{10, 460, 0}));
    EXPECT_EQ(At(501, &pt[60]), (Place{10, 70, 150}));
}

// The last pair of the pool can be written; an index whose pair would not fit is
// ignored rather than written past the pool.
TEST_F(WaypointTest, BubbleIndexBounds) {
    PohybBublina(198, 10, 1, 2, 3, 4);
    EXPECT_EQ(pt[198].next, &pt[199]);
    EXPECT_EQ(pt[199].time, 14);
    const CWP before = pt[199];
    const CWP first = pt[0];
    for (int index : {199, -1, INT_MIN, INT_MAX}) {
        PohybBublina(index, 900, 9, 9, 9, 9);
    }
    EXPECT_EQ(std::memcmp(&pt[199], &before, sizeof before), 0);
    EXPECT_EQ(std::memcmp(&pt[0], &first, sizeof first), 0);
}

// A path rewritten in place is seen by the next evaluation.
TEST_F(WaypointTest, RewrittenPathSeenAtOnce) {
    PohybBublina(120, 0, 10, 460, 70, 300);
    EXPECT_EQ(At(300, &pt[120]), (Place{10, 70, 150}));
    PohybBublina(120, 0, 20, 400, 100, 300);
    EXPECT_EQ(At(300, &pt[120]), (Place{20, 100, 150}));
}

#if defined(__i386__) || defined(__x86_64__)
// On x86 long double is the x87 extended format itself: the hardware is a model of
// the interpolation independent of KeyPos's integer arithmetic. The fraction is
// rounded once to 64 significant bits, each product is rounded in the same format
// and converting to an integer truncates toward zero.
static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision expected");
const bool kHaveX87 = true;
#else
// Elsewhere long double is another format; the known values above hold the arithmetic.
const bool kHaveX87 = false;
#endif

// trunc(f * d) with f = num / den, both in long double.
long long X87Offset(long long num, long long den, long long d) {
    const long double f = static_cast<long double>(num) / static_cast<long double>(den);
    return static_cast<long long>(f * static_cast<long double>(d));
}

// One segment: from (x0, y0) with alpha a0 at frame t0 to (x1, y1), a1 at t1.
struct Segment {
    int x0, y0, a0, t0, x1, y1, a1, t1;
};

// Checks KeyPos against long double at every frame of the segment; returns the
// number of frames checked.
int CheckSegment(const Segment &s) {
    CWP w[2];
    w[0].Set(s.x0, s.y0, static_cast<Uint8>(s.a0), s.t0, &w[1]);
    w[1].Set(s.x1, s.y1, static_cast<Uint8>(s.a1), s.t1, nullptr);
    int checked = 0;
    for (int t = s.t0 + 1; t <= s.t1; ++t) {
        const long long num = static_cast<long long>(t) - s.t0;
        const long long den = static_cast<long long>(s.t1) - s.t0;
        const Place want{s.x0 + static_cast<int>(X87Offset(num, den, s.x1 - s.x0)),
                         s.y0 + static_cast<int>(X87Offset(num, den, s.y1 - s.y0)),
                         s.a0 + static_cast<int>(X87Offset(num, den, s.a1 - s.a0))};
        const Place got = At(t, w);
        if (!(got == want)) {
            ADD_FAILURE() << "segment from frame " << s.t0 << " to " << s.t1 << ", frame " << t
                          << ": KeyPos gives " << got << ", long double " << want;
            return checked;
        }
        ++checked;
    }
    return checked;
}

// Every segment of every path the show's script arms, taken from the slots as it
// runs frame by frame from the show's start. The show is put back to its start
// afterwards.
std::vector<Segment> ShowSegments() {
    ResetShow();
    std::set<std::tuple<int, int, int, int, int, int, int, int>> seen;
    std::vector<Segment> segments;
    for (int f = 0; f <= kLastFrame; ++f) {
        Compute(f);
        for (const CIB &slot : tt) {
            for (const CWP *p = slot.active ? slot.path : nullptr; p && p->next; p = p->next) {
                const CWP *q = p->next;
                const Segment s{p->x, p->y, p->alpha, p->time, q->x, q->y, q->alpha, q->time};
                if (seen.insert({s.x0, s.y0, s.a0, s.t0, s.x1, s.y1, s.a1, s.t1}).second) {
                    segments.push_back(s);
                }
            }
        }
    }
    ResetShow();
    return segments;
}

// Where the machine has x87 long double: it gives the known values that tell the
// arithmetic apart (so it is the extended format KeyPos stands for), and KeyPos
// agrees with it at every frame of every segment the show's script arms and of
// many pseudo-random segments.
TEST_F(WaypointTest, AgreesWithX87OnEveryFrame) {
    if (!kHaveX87) {
        GTEST_SKIP() << "no x87 long double here; the known values check the arithmetic";
    }
    EXPECT_EQ(X87Offset(98, 300, 150), 48);
    EXPECT_EQ(X87Offset(110, 300, 150), 55);
    EXPECT_EQ(X87Offset(29, 200, -200), -29);
    EXPECT_EQ(X87Offset(53, 200, -200), -52);
    EXPECT_EQ(X87Offset(1, 1, -390), -390);

    const std::vector<Segment> show = ShowSegments();
    ASSERT_FALSE(show.empty()) << "the script armed no path";
    for (const Segment &s : show) {
        // Every frame of a segment with time to cover is checked.
        EXPECT_EQ(CheckSegment(s), s.t1 > s.t0 ? s.t1 - s.t0 : 0)
            << "segment from frame " << s.t0 << " to " << s.t1;
    }

    std::uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(range));
    };
    for (int i = 0; i < 300 && !HasFailure(); ++i) {
        const int t0 = next(20000) - 10000;
        const Segment s{next(4001) - 2000, next(4001) - 2000, next(256), t0,
                        next(4001) - 2000, next(4001) - 2000, next(256), t0 + 1 + next(1000)};
        CheckSegment(s);
    }
}

} // namespace
