// The timeline script: the slots it arms, checked against the show's model, and
// frames that change nothing.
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
#include "support/show_support.h"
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

// The state a process starts with: zero-filled pool, constructed slots (alpha 200),
// run flag 1.
Snapshot Fresh() {
    Snapshot fresh;
    std::memset(&fresh, 0, sizeof fresh);
    fresh.main_program = 1;
    for (SlotState &s : fresh.slots) {
        s.alpha = 200;
    }
    return fresh;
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

// Starts every test from the show's start (ResetShow), with distinct stand-in
// picture handles, and puts the show back afterwards. Run() calls Compute for every
// frame in order, as the main loop does.
class ScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (size_t i = 0; i < sizeof kHandles / sizeof kHandles[0]; ++i) {
            saved_handles_[i] = *kHandles[i];
            *kHandles[i] = &fakes_[i];
        }
        ResetShow();
    }
    void TearDown() override {
        ResetShow();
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
    SDL_Surface *saved_handles_[sizeof kHandles / sizeof kHandles[0]];
    SDL_Surface fakes_[sizeof kHandles / sizeof kHandles[0]] = {};
};

// One copy an active slot draws, as the program's state gives it.
struct Copy {
    int slot;
    SDL_Surface *image;
    int x, y;
    int alpha;      // the slot's fixed transparency, or -1 for a fading trail
    int path_alpha; // the path's transparency where the copy stands
};

// Every copy every active slot draws for frame f, in drawing order.
std::vector<Copy> ProgramCopies(int f) {
    std::vector<Copy> copies;
    for (int i = 0; i < kSlotCount; ++i) {
        const CIB &s = tt[i];
        if (!s.active) {
            continue;
        }
        for (int k = s.copies; k >= 1; --k) {
            int x = 0, y = 0;
            Uint8 a = 0;
            KeyPos(f - 3 * k, s.path, x, y, a);
            copies.push_back({i, s.image, x, y, s.fade ? -1 : s.alpha, a});
        }
    }
    return copies;
}

std::string Describe(int slot, SDL_Surface *image, int x, int y, int alpha, int path_alpha) {
    std::ostringstream out;
    out << "slot " << slot << " picture " << image << " at (" << x << ", " << y << ") alpha "
        << alpha;
    if (alpha < 0) {
        out << " path alpha " << path_alpha;
    }
    return out.str();
}

// The script, run frame by frame as the main loop runs it, arms every slot with the
// picture, transparency, number of copies and path of the show's model (the one the
// end-to-end tests check the pictures against), at the right frames, and ends the
// show after its last frame.
TEST_F(ScriptTest, FollowsTheShowModel) {
    int wrong_frames = 0;
    for (int f = 0; f <= kLastFrame; ++f) {
        Compute(f);
        ASSERT_EQ(MainProgram, f == kLastFrame ? 0 : 1) << "frame " << f;
        std::vector<std::string> want, got;
        for (const ModelCopy &c : ModelCopies(f)) {
            // A fading trail's fixed alpha is not used; the path's is.
            const int path_alpha = c.alpha < 0 ? c.path_alpha : 0;
            want.push_back(Describe(c.slot, c.image, c.box.x, c.box.y, c.alpha, path_alpha));
        }
        for (const Copy &c : ProgramCopies(f)) {
            const int path_alpha = c.alpha < 0 ? c.path_alpha : 0;
            got.push_back(Describe(c.slot, c.image, c.x, c.y, c.alpha, path_alpha));
        }
        if (got != want && wrong_frames++ < 3) {
            ADD_FAILURE() << "frame " << f << ": " << ::testing::PrintToString(got)
                          << "\nmodel: " << ::testing::PrintToString(want);
        }
    }
    EXPECT_EQ(wrong_frames, 0);
}

// Running any frame of the show a second time leaves the state as running it once
// did; frames the clock never gives, before the start and after the end, change
// nothing.
TEST_F(ScriptTest, RepeatedAndOutsideFramesChangeNothing) {
    for (int f = 0; f <= kLastFrame; ++f) {
        Compute(f);
        Snapshot once = Take();
        Compute(f);
        ASSERT_EQ(Diff(once, Take()), "") << "frame " << f;
    }
    for (int f : {-1, -3, kLastFrame + 1, 11660, 1 << 30}) {
        Snapshot before = Take();
        Compute(f);
        EXPECT_EQ(Diff(before, Take()), "") << "frame " << f;
    }
}

// ResetShow undoes a whole run: the slots, the pool and the run flag are as a
// process starts them and frame is 0, so a second run arms exactly what the first
// one did.
TEST_F(ScriptTest, ResetShowStartsAFreshRun) {
    Run(4700);
    const Snapshot first = Take();
    Run(kLastFrame);
    frame = 4321;
    ResetShow();
    EXPECT_EQ(Diff(Fresh(), Take()), "");
    EXPECT_EQ(frame, 0);
    next_ = 0;
    Run(4700);
    EXPECT_EQ(Diff(first, Take()), "");
}

// Bubble slots keep whatever fixed alpha they had: the script sets only the fading
// trail's path, not the slot's alpha.
TEST_F(ScriptTest, BubbleArmingLeavesSlotAlpha) {
    for (CIB &slot : tt) {
        slot.alpha = 77;
    }
    Run(kLastFrame);
    for (int i = 0; i < kSlotCount; ++i) {
        if (tt[i].fade) {
            EXPECT_EQ(tt[i].alpha, 77) << "slot " << i;
        }
    }
}

} // namespace
