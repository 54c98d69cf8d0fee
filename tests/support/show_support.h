// The show run under the preloaded clock, the pictures it records, and an
// independent model of what each frame of the show should look like: for the
// end-to-end, golden and unit tests.
#pragma once

#include <SDL.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

// One line of the clock's log: one shown picture.
struct FlipRecord {
    unsigned long flip; // 0 for the first picture shown
    Uint32 ticks;       // clock reading in ms when it was shown
    int frame;          // the program's frame number
    int main_program;   // the program's run flag
};

// What a run of the binary under the virtual clock left behind.
struct ShowRun {
    RunResult result;
    std::vector<FlipRecord> flips;
    std::map<int, SDL_Surface *> pictures; // recorded pictures by frame number; owned
    ShowRun() = default;
    ShowRun(const ShowRun &) = delete;
    ShowRun &operator=(const ShowRun &) = delete;
    ~ShowRun();
};

// Environment that preloads the clock into the binary ("NAME=value" entries).
std::vector<std::string> ShimEnvironment();

// Runs the show's binary headless with the clock and extra ZORVIK_SHIM_* settings,
// records the pictures first shown at or after each frame of dump_frames. With
// while_running, that is called with the process id and the path of the clock's
// log once the process has started. With a
// wrapper (e.g. valgrind and its options), the binary runs under it.
void RunShow(ShowRun &run, const std::vector<std::string> &settings,
             const std::vector<int> &dump_frames, int timeout_s = 600,
             const std::function<void(int pid, const std::string &log)> &while_running = nullptr,
             const std::vector<std::string> &wrapper = {});

// The frame of the last picture a clock log records so far, -1 if none.
int LastLoggedFrame(const std::string &log);

// The frame number the main loop reaches when its clock reads d ms after the start.
int FrameAt(Uint32 d);

// A rectangle a picture covers on the screen.
struct Box {
    int x, y, w, h;
    bool Contains(int px, int py, int pad) const {
        return px >= x - pad && px < x + w + pad && py >= y - pad && py < y + h + pad;
    }
};

// One copy of a sprite slot as the model places it.
struct ModelCopy {
    int slot;
    SDL_Surface *image;
    Box box;
    bool opaque;    // fixed alpha 0 and no fade: the picture's own pixels show
    int alpha;      // the slot's fixed transparency (0 opaque, 255 invisible), -1 fading
    int path_alpha; // the path's transparency where the copy stands
};

// Background colour (r, g, b packed 0xRRGGBB) of the scene at frame f, at (x, y),
// before any overlay picture or sprite.
Uint32 BackgroundAt(int f, int x, int y);

// Boxes of the fixed overlay pictures (face, bill, marks, ornaments) of frame f.
std::vector<Box> OverlayBoxes(int f);

// Every copy every active slot draws for frame f, in drawing order.
std::vector<ModelCopy> ModelCopies(int f);

// True when (x, y) at frame f is under the closing scene's side bars.
bool UnderMask(int f, int x, int y);
