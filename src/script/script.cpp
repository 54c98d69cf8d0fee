// The show's timeline: fixed events keyed by frame number that arm and disarm
// sprite slots, build their paths in the waypoint pool and end the show.
#include "script/script.h"

#include <cstddef>

#include "anim/sprite.h"
#include "anim/waypoint.h"
#include "assets/assets.h"
#include "base/display.h"

namespace {

// One waypoint of a fixed path: position in pixels, alpha (0 opaque), frame number.
struct Point {
    int x;
    int y;
    Uint8 alpha;
    int time;
};

// Slots the script uses, by role.
const int kLogoSlot = 0;
const int kLeftGlassSlot = 1;
const int kRightGlassSlot = 2;
const int kFlySlot = 3;
const int kText1Slot = 4;
const int kText2Slot = 5;
const int kCreditsSlot = 6;
const int kFirstBubbleSlot = 7;
const int kSecondBubbleSlot = 8;
const int kThirdBubbleSlot = 9;

// First pool entry of each path; a path takes the entries after it too.
const int kLogoEntry = 0;
const int kLeftGlassEntry = 10;
const int kRightGlassEntry = 20;
const int kText1Entry = 40;
const int kText2Entry = 50;
const int kCreditsEntry = 60;
const int kFlyEntry = 70;
// Entries 90-91 serve the first bubble and later the second: the first is off by then.
const int kFirstBubbleEntry = 90;
const int kSecondBubbleEntry = 90;
const int kThirdBubbleEntry = 94;

// The logo slides in from the left, overshoots to 250, settles at 220, waits,
// rises 200 pixels and leaves through the top.
const Point kLogoPath[] = {{-200, 379, 0, 220}, {233, 379, 0, 240},  {250, 379, 0, 250},
                           {220, 379, 0, 255},  {220, 379, 0, 1200}, {220, 179, 0, 1400},
                           {220, -521, 0, 1800}};

// The glasses, times relative to the glasses event: 20 frames still, 40 pixels
// towards each other in 10, 28 back in 10, 8 in again in 5.
const Point kLeftGlassPath[] = {
    {23, 150, 0, 20}, {63, 150, 0, 30}, {35, 150, 0, 40}, {43, 150, 0, 45}};
const Point kRightGlassPath[] = {
    {239, 150, 0, 20}, {199, 150, 0, 30}, {227, 150, 0, 40}, {219, 150, 0, 45}};

// The fly crosses the third glasses scene from right to left.
const Point kFlyPath[] = {{169, 70, 0, 4000}, {60, 70, 0, 4290}};

// Closing scene: both texts start before their slots are armed at 6050, so they
// enter part of the way along; the credits' path runs past the end of the show.
const Point kText1Path[] = {{940, 230, 0, 5850}, {-900, 230, 0, 8250}};
const Point kText2Path[] = {{-300, 208, 0, 6000}, {940, 208, 0, 8450}};
const Point kCreditsPath[] = {{250, 1000, 0, 7050}, {250, -1000, 0, 11660}};

// Bubbles rise from row 460 to row 70 while fading.
const int kBubbleBottom = 460;
const int kBubbleTop = 70;
// Every bubble is a trail of four copies with the fading ramp.
const int kBubbleCopies = 4;

// Writes a path into consecutive pool entries from first on, each linked to the
// next and the last ending the chain; shift is added to every time. Returns the
// path's first waypoint.
template <std::size_t N> CWP *BuildPath(int first, const Point (&points)[N], int shift = 0) {
    for (std::size_t i = 0; i < N; ++i) {
        CWP *next = i + 1 < N ? &pt[first + i + 1] : nullptr;
        const Point &p = points[i];
        pt[first + i].Set(p.x, p.y, p.alpha, p.time + shift, next);
    }
    return &pt[first];
}

// Arms a slot with a fixed alpha, fade off: picture, alpha, its path from entry on
// (times shifted by shift), then Activate.
template <std::size_t N>
void Arm(int slot, SDL_Surface *image, Uint8 alpha, int copies, int entry, const Point (&points)[N],
         int shift = 0) {
    tt[slot].image = image;
    tt[slot].alpha = alpha;
    CWP *path = BuildPath(entry, points, shift);
    tt[slot].Activate(path, copies, false);
}

// Arms a bubble slot on a fresh rising path; its alpha comes from the path.
void ArmBubble(int slot, int entry, int start, int x, int duration) {
    tt[slot].image = bublina;
    PohybBublina(entry, start, x, kBubbleBottom, kBubbleTop, duration);
    tt[slot].Activate(&pt[entry], kBubbleCopies, true);
}

// Both glasses, opaque and single, on paths timed from the event's own frame.
void GlassesEvent(int trigger) {
    Arm(kLeftGlassSlot, lpivo, 0, 1, kLeftGlassEntry, kLeftGlassPath, trigger);
    Arm(kRightGlassSlot, ppivo, 0, 1, kRightGlassEntry, kRightGlassPath, trigger);
}

void GlassesOff() {
    tt[kLeftGlassSlot].Deactivate();
    tt[kRightGlassSlot].Deactivate();
}

} // namespace

void Compute(int f) {
    switch (f) {
    case 0:
        Arm(kLogoSlot, zorvik, 200, 6, kLogoEntry, kLogoPath);
        break;
    case 1900:
        tt[kLogoSlot].Deactivate();
        break;
    case 2200:
        GlassesEvent(2200);
        break;
    case 2500:
        GlassesOff();
        break;
    case 3100:
        ArmBubble(kFirstBubbleSlot, kFirstBubbleEntry, 3100, 100, 300);
        GlassesEvent(3100);
        break;
    case 3400:
        tt[kFirstBubbleSlot].Deactivate();
        GlassesOff();
        break;
    case 4000:
        Arm(kFlySlot, moucha, 0, 1, kFlyEntry, kFlyPath);
        GlassesEvent(4000);
        break;
    case 4300:
        tt[kFlySlot].Deactivate();
        GlassesOff();
        break;
    case 4590:
        ArmBubble(kSecondBubbleSlot, kSecondBubbleEntry, 4590, 85, 350);
        ArmBubble(kThirdBubbleSlot, kThirdBubbleEntry, 4590, 300, 300);
        break;
    case 4880:
        tt[kSecondBubbleSlot].Deactivate();
        tt[kThirdBubbleSlot].Deactivate();
        GlassesEvent(4880);
        break;
    case 5170:
        GlassesOff();
        break;
    case 6050:
        GlassesOff();
        Arm(kText1Slot, text1, 0, 1, kText1Entry, kText1Path);
        Arm(kText2Slot, text2, 0, 1, kText2Entry, kText2Path);
        Arm(kCreditsSlot, credits, 0, 1, kCreditsEntry, kCreditsPath);
        break;
    case kLastFrame:
        MainProgram = 0;
        break;
    default:
        break;
    }
}

void ResetShow() {
    for (CIB &slot : tt) {
        slot.active = false;
        slot.fade = false;
        slot.alpha = 200; // the slot constructor's default
        slot.copies = 0;
        slot.image = nullptr;
        slot.path = nullptr;
    }
    for (CWP &w : pt) {
        w = CWP{};
    }
    MainProgram = 1;
    frame = 0;
}
