// Scene schedule: which background and overlays each frame shows, then the sprites
// and, in the closing scene, the side bars over them.
#include "scenes/schedule.h"

#include "anim/sprite.h"
#include "assets/assets.h"
#include "base/display.h"
#include "scenes/painters.h"

namespace {

// One run of frames showing one scene.
struct SceneRow {
    int first;            // first frame of the run
    int last;             // last frame of the run, inclusive
    void (*background)(); // paints the whole screen
    int face;             // oblicej entry drawn at (94, 18), or -1
    int bill;             // n for the n-th bill scene (bill and tally marks), or 0
};

// Frames 0 to 6049 without a gap; every other frame is the closing scene.
const SceneRow kSchedule[] = {
    {0, 1899, DrawOpening, -1, 0}, // opening screen
    {1900, 2199, DrawObr1, 0, 0},  // face scene 1
    {2200, 2499, DrawObr2, -1, 0}, // glasses
    {2500, 2799, DrawObr3, -1, 1}, // bill scene 1
    {2800, 3099, DrawObr1, 1, 0},  // face scene 2
    {3100, 3399, DrawObr2, -1, 0}, // glasses
    {3400, 3699, DrawObr3, -1, 2}, // bill scene 2
    {3700, 3999, DrawObr1, 2, 0},  // face scene 3
    {4000, 4299, DrawObr2, -1, 0}, // glasses
    {4300, 4589, DrawObr3, -1, 3}, // bill scene 3
    {4590, 4879, DrawObr1, 3, 0},  // face scene 4
    {4880, 5169, DrawObr2, -1, 0}, // glasses
    {5170, 5449, DrawObr3, -1, 4}, // bill scene 4
    {5450, 6049, DrawObr1, 4, 0},  // face scene 5
};

// The last frame before the closing mask is laid over the sprites.
const int kLastUnmaskedFrame = 6049;

// The n-th bill scene's new mark joins the earlier ones this many frames in.
const int kMarkDelay = 100;

// The row holding frame, or null for a frame in none (the closing scene).
const SceneRow *FindRow(int frame) {
    for (const SceneRow &row : kSchedule) {
        if (frame >= row.first && frame <= row.last) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

void Render(int frame) {
    const SceneRow *row = FindRow(frame);
    if (row == nullptr) {
        DrawObr4();
    } else {
        row->background();
        if (row->face >= 0) {
            BlitWhole(oblicej[row->face], screen, 94, 18);
        }
        if (row->bill > 0) {
            BlitWhole(ucet, screen, 271, 0);
            // Marks 1 to n-1 stand from the scene's start; mark n joins them later.
            int marks = frame >= row->first + kMarkDelay ? row->bill : row->bill - 1;
            for (int n = 1; n <= marks; ++n) {
                DrawCara(301 + 38 * (n - 1), 249);
            }
        }
    }

    for (int i = 0; i < kSlotCount; ++i) {
        if (tt[i].active) {
            tt[i].Draw(frame);
        }
    }

    if (frame > kLastUnmaskedFrame) {
        DrawObr4Post();
    }
}

std::vector<int> SceneStarts() {
    std::vector<int> starts;
    for (const SceneRow &row : kSchedule) {
        starts.push_back(row.first);
    }
    starts.push_back(kLastUnmaskedFrame + 1);
    return starts;
}
