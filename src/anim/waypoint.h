// Waypoint paths: a fixed pool of waypoints and interpolation along a chain of them.
#pragma once

#include <SDL.h>

// One point of a path: where a picture is, and how transparent, at a frame number.
// A plain record; the pool below starts zero-filled and the script fills it.
struct CWP {
    int x;       // screen column of the picture's top-left corner, pixels
    int y;       // screen row of the picture's top-left corner, pixels
    int time;    // frame number (10 ms steps) at which the point is reached
    Uint8 alpha; // transparency at this point: 0 opaque, 255 invisible
    CWP *next;   // following waypoint of the same path; null ends the path

    // Stores each argument in the field of the same name (note: alpha before time).
    inline void Set(int x_, int y_, Uint8 alpha_, int time_, CWP *next_) {
        x = x_;
        y = y_;
        alpha = alpha_;
        time = time_;
        next = next_;
    }
};

// Number of waypoints in the pool.
const int kWaypointCount = 200;

// The waypoint pool; written only by the timeline script, and zero-filled again
// only by ResetShow, for a fresh run in the same process: the show itself never
// clears it.
extern CWP pt[kWaypointCount];

// Writes the position and alpha of the path at frame t into x, y and alpha;
// a null path writes nothing.
void KeyPos(int t, const CWP *path, int &x, int &y, Uint8 &alpha);

// Writes a two-point rising path into pt[index] and pt[index + 1]: (x, y0) with
// alpha 0 at frame start to (x, y1) with alpha 150 at frame start + duration.
void PohybBublina(int index, int start, int x, int y0, int y1, int duration);
