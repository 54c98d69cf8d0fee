// The timeline script: which slots each event arms with what, the paths it
// writes into the pool, and that frames without events change nothing.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "anim/sprite.h"
#include "anim/waypoint.h"
#include "assets/assets.h"
#include "script/script.h"
#include "shell/shell.h"

namespace {

// Every field the script may write, copied out so that runs can be compared.
struct SlotState {
    bool active;
    bool fade;
    Uint8 alpha;
    int copies;
    SDL_Surface *image;
    CWP *path;
    bool operator==(const SlotState &o) const {
        return active == o.active && fade == o.fade && alpha == o.alpha && copies == o.copies &&
               image == o.image && path == o.path;
    }
};

struct Snapshot {
    int main_program;
    SlotState slots[kSlotCount];
    CWP pool[kWaypointCount];
};

bool SameWaypoint(const CWP &a, const CWP &b) {
    return a.x == b.x && a.y == b.y && a.time == b.time && a.alpha == b.alpha && a.next == b.next;
}

Snapshot Take() {
    Snapshot s;
    s.main_program = MainProgram;
    for (int i = 0; i < kSlotCount; ++i) {
        const CIB &c = tt[i];
        s.slots[i] = {c.active, c.fade, c.alpha, c.copies, c.image, c.path};
    }
    std::memcpy(s.pool, pt, sizeof pt);
    return s;
}

void Put(const Snapshot &s) {
    MainProgram = s.main_program;
    for (int i = 0; i < kSlotCount; ++i) {
        const SlotState &v = s.slots[i];
        tt[i].active = v.active;
        tt[i].fade = v.fade;
        tt[i].alpha = v.alpha;
        tt[i].copies = v.copies;
        tt[i].image = v.image;
        tt[i].path = v.path;
    }
    std::memcpy(pt, s.pool, sizeof pt);
}

// Lists what differs between two snapshots; empty when they are the same.
std::string Diff(const Snapshot &a, const Snapshot &b) {
    std::ostringstream out;
    if (a.main_program != b.main_program) {
        out << "MainProgram " << a.main_program << " -> " << b.main_program << "; ";
    }
    for (int i = 0; i < kSlotCount; ++i) {
        if (!(a.slots[i] == b.slots[i])) {
            out << "slot " << i << "; ";
        }
    }
    for (int i = 0; i < kWaypointCount; ++i) {
        if (!SameWaypoint(a.pool[i], b.pool[i])) {
            out << "pt[" << i << "]; ";
        }
    }
    return out.str();
}

// The asset handles the script lends to slots.
SDL_Surface **const kHandles[] = {&zorvik,  &lpivo, &ppivo, &moucha,
                                  &bublina, &text1, &text2, &credits};

// Trigger frames of the show's events, in order.
const std::vector<int> kTriggers = {0,    1900, 2200, 2500, 3100, 3400, 4000,
                                    4300, 4590, 4880, 5170, 6050, 11200};

// Starts every test from the table as the process starts it (zero-filled pool,
// constructed slots, run flag 1), with distinct stand-in picture handles, and puts
// the globals back afterwards. Run() calls Compute for every frame in order, as the
// main loop does.
class ScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = Take();
        for (size_t i = 0; i < sizeof kHandles / sizeof kHandles[0]; ++i) {
            saved_handles_[i] = *kHandles[i];
            *kHandles[i] = &fakes_[i];
        }
        Snapshot fresh;
        std::memset(&fresh, 0, sizeof fresh);
        fresh.main_program = 1;
        for (SlotState &s : fresh.slots) {
            s.alpha = 200; // the slot constructor's default
        }
        Put(fresh);
    }
    void TearDown() override {
        Put(saved_);
        for (size_t i = 0; i < sizeof kHandles / sizeof kHandles[0]; ++i) {
            *kHandles[i] = saved_handles_[i];
        }
    }
    // Calls Compute for each frame after the last one run, up to and including last.
    void Run(int last) {
        for (; next_ <= last; ++next_) {
            Compute(next_);
        }
    }
    std::set<int> ActiveSlots() const {
        std::set<int> on;
        for (int i = 0; i < kSlotCount; ++i) {
            if (tt[i].active) {
                on.insert(i);
            }
        }
        return on;
    }

    int next_ = 0;

  private:
    Snapshot saved_;
    SDL_Surface *saved_handles_[sizeof kHandles / sizeof kHandles[0]];
    SDL_Surface fakes_[sizeof kHandles / sizeof kHandles[0]] = {};
};

struct Point {
    int x, y, alpha, time;
};

// What one armed slot should hold: picture, fixed alpha (200 is the untouched
// default), copies, fade, and its path from pool entry `entry` on.
struct SlotExpect {
    int slot;
    SDL_Surface **image;
    int alpha;
    int copies;
    bool fade;
    int entry;
    std::vector<Point> path;
};

struct StateCase {
    int frame;                     // Compute runs from 0 up to this frame
    std::set<int> active;          // exactly these slots are on afterwards
    std::vector<SlotExpect> slots; // and these hold what they were armed with
    int main_program;
};

void PrintTo(const StateCase &c, std::ostream *os) {
    *os << "after frame " << c.frame;
}

const std::vector<Point> kLogo = {{-200, 379, 0, 220}, {233, 379, 0, 240},  {250, 379, 0, 250},
                                  {220, 379, 0, 255},  {220, 379, 0, 1200}, {220, 179, 0, 1400},
                                  {220, -521, 0, 1800}};

std::vector<Point> LeftGlass(int f) {
    return {{23, 150, 0, f + 20}, {63, 150, 0, f + 30}, {35, 150, 0, f + 40}, {43, 150, 0, f + 45}};
}
std::vector<Point> RightGlass(int f) {
    return {
        {239, 150, 0, f + 20}, {199, 150, 0, f + 30}, {227, 150, 0, f + 40}, {219, 150, 0, f + 45}};
}
std::vector<SlotExpect> Glasses(int f) {
    return {{1, &lpivo, 0, 1, false, 10, LeftGlass(f)},
            {2, &ppivo, 0, 1, false, 20, RightGlass(f)}};
}
std::vector<SlotExpect> Closing() {
    return {{4, &text1, 0, 1, false, 40, {{940, 230, 0, 5850}, {-900, 230, 0, 8250}}},
            {5, &text2, 0, 1, false, 50, {{-300, 208, 0, 6000}, {940, 208, 0, 8450}}},
            {6, &credits, 0, 1, false, 60, {{250, 1000, 0, 7050}, {250, -1000, 0, 11660}}}};
}
std::vector<SlotExpect> With(std::vector<SlotExpect> a, const std::vector<SlotExpect> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ScriptStateTest : public ScriptTest, public ::testing::WithParamInterface<StateCase> {};

// After running the show up to a frame, exactly the right slots are on, each with
// its picture, alpha, copies, fade and a linked path holding the table's waypoints.
TEST_P(ScriptStateTest, SlotsAndPathsAfterFrame) {
    const StateCase &c = GetParam();
    Run(c.frame);
    EXPECT_EQ(ActiveSlots(), c.active);
    EXPECT_EQ(MainProgram, c.main_program);
    for (const SlotExpect &e : c.slots) {
        SCOPED_TRACE("slot " + std::to_string(e.slot));
        const CIB &s = tt[e.slot];
        EXPECT_EQ(s.image, *e.image);
        EXPECT_EQ(s.alpha, e.alpha);
        EXPECT_EQ(s.copies, e.copies);
        EXPECT_EQ(s.fade, e.fade);
        ASSERT_EQ(s.path, &pt[e.entry]);
        for (size_t i = 0; i < e.path.size(); ++i) {
            SCOPED_TRACE("waypoint " + std::to_string(i));
            const CWP &w = pt[e.entry + i];
            EXPECT_EQ(w.x, e.path[i].x);
            EXPECT_EQ(w.y, e.path[i].y);
            EXPECT_EQ(w.alpha, e.path[i].alpha);
            EXPECT_EQ(w.time, e.path[i].time);
            const CWP *next = i + 1 < e.path.size() ? &pt[e.entry + i + 1] : nullptr;
            EXPECT_EQ(w.next, next);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Show, ScriptStateTest,
    ::testing::Values(
        StateCase{0, {0}, {{0, &zorvik, 200, 6, false, 0, kLogo}}, 1},
        StateCase{1899, {0}, {{0, &zorvik, 200, 6, false, 0, kLogo}}, 1},
        StateCase{1900, {}, {}, 1}, StateCase{2200, {1, 2}, Glasses(2200), 1},
        StateCase{2500, {}, {}, 1},
        StateCase{
            3100,
            {1, 2, 7},
            With(Glasses(3100),
                 {{7, &bublina, 200, 4, true, 90, {{100, 460, 0, 3100}, {100, 70, 150, 3400}}}}),
            1},
        StateCase{3400, {}, {}, 1},
        StateCase{4000,
                  {1, 2, 3},
                  With(Glasses(4000),
                       {{3, &moucha, 0, 1, false, 70, {{169, 70, 0, 4000}, {60, 70, 0, 4290}}}}),
                  1},
        StateCase{4300, {}, {}, 1},
        // Entries 90-91 now carry the second bubble; slot 7 is off but still points there.
        StateCase{4590,
                  {8, 9},
                  {{7, &bublina, 200, 4, true, 90, {{85, 460, 0, 4590}, {85, 70, 150, 4940}}},
                   {8, &bublina, 200, 4, true, 90, {{85, 460, 0, 4590}, {85, 70, 150, 4940}}},
                   {9, &bublina, 200, 4, true, 94, {{300, 460, 0, 4590}, {300, 70, 150, 4890}}}},
                  1},
        StateCase{4880, {1, 2}, Glasses(4880), 1}, StateCase{5170, {}, {}, 1},
        StateCase{6050, {4, 5, 6}, Closing(), 1}, StateCase{11199, {4, 5, 6}, Closing(), 1},
        StateCase{11200, {4, 5, 6}, Closing(), 0}));

// Only the trigger frames change anything: over the whole show every other frame
// leaves the slots, the pool and the run flag exactly as they were, and every
// trigger frame changes something.
TEST_F(ScriptTest, OnlyTriggerFramesChangeState) {
    std::set<int> triggers(kTriggers.begin(), kTriggers.end());
    for (int f = 0; f <= kLastFrame; ++f) {
        Snapshot before = Take();
        Compute(f);
        std::string diff = Diff(before, Take());
        if (triggers.count(f)) {
            EXPECT_NE(diff, "") << "frame " << f;
        } else {
            ASSERT_EQ(diff, "") << "frame " << f;
        }
    }
    // Frames the clock never gives, before the start and after the end, do nothing either.
    for (int f : {-1, -3, 11201, 11660, 1 << 30}) {
        Snapshot before = Take();
        Compute(f);
        EXPECT_EQ(Diff(before, Take()), "") << "frame " << f;
    }
}

// Running a trigger frame a second time leaves the state as running it once did.
TEST_F(ScriptTest, TriggerFrameTwiceEqualsOnce) {
    for (int f : kTriggers) {
        Run(f);
        Snapshot once = Take();
        Compute(f);
        EXPECT_EQ(Diff(once, Take()), "") << "frame " << f;
    }
}

// Bubble slots keep whatever fixed alpha they had: the script sets only the fading
// trail's path, not the slot's alpha.
TEST_F(ScriptTest, BubbleArmingLeavesSlotAlpha) {
    tt[7].alpha = 77;
    tt[8].alpha = 78;
    tt[9].alpha = 79;
    Run(4590);
    EXPECT_EQ(tt[7].alpha, 77);
    EXPECT_EQ(tt[8].alpha, 78);
    EXPECT_EQ(tt[9].alpha, 79);
}

// Only the pool entries of the table are written; everything else stays zero.
TEST_F(ScriptTest, WritesOnlyItsPoolEntries) {
    Run(kLastFrame);
    std::set<int> used = {0,  1,  2,  3,  4,  5,  6,  10, 11, 12, 13, 20, 21, 22,
                          23, 40, 41, 50, 51, 60, 61, 70, 71, 90, 91, 94, 95};
    for (int i = 0; i < kWaypointCount; ++i) {
        const CWP &w = pt[i];
        bool zero = w.x == 0 && w.y == 0 && w.time == 0 && w.alpha == 0 && w.next == nullptr;
        EXPECT_EQ(!zero, used.count(i) == 1) << "pt[" << i << "]";
    }
    for (int i = 10; i < kSlotCount; ++i) {
        EXPECT_FALSE(tt[i].active) << "slot " << i;
        EXPECT_EQ(tt[i].path, nullptr) << "slot " << i;
    }
}

} // namespace
