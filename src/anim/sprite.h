// Sprite slots: a picture moved along a path and drawn as a trail of delayed copies.
#pragma once

#include <SDL.h>

#include "anim/waypoint.h"

// One sprite slot. The timeline script writes image and alpha directly and the
// rest through Activate and Deactivate.
class CIB {
  public:
    bool active;        // drawn by the sprite pass of each painted picture
    bool fade;          // copies take the path's alpha plus an age ramp instead of alpha
    Uint8 alpha;        // alpha of every copy while fade is off: 0 opaque, 255 invisible
    int copies;         // number of delayed copies drawn per picture
    SDL_Surface *image; // the picture drawn; borrowed, never freed here
    CWP *path;          // first waypoint of the slot's path in pt; borrowed

    // Defaults: no picture, no path, alpha 200, fade off (active and copies stay
    // as static storage left them: off and 0).
    CIB();
    // Forgets the picture without touching it.
    ~CIB();

    // Arms the slot: active on, then copies, fade and path.
    void Activate(CWP *path_, int copies_, bool fade_);
    // Switches the slot off; everything else stays for a later Activate.
    void Deactivate();
    // Forgets the picture (sets image to null) without freeing it.
    void Dispose();
    // Draws the slot's copies for frame onto screen, oldest first; the copy of age k
    // stands where the path was 3*k frames earlier. A slot without a picture (or no
    // screen) draws nothing. Leaves the picture's alpha at the last copy's.
    void Draw(int frame);
};

// Number of sprite slots.
const int kSlotCount = 30;

// The sprite slot table, constructed before main and torn down at exit.
extern CIB tt[kSlotCount];

// The two SDL calls Draw makes for every copy, in this order: SDL_SetAlpha and
// SDL_UpperBlit unless a test swaps them to watch the copies go by.
extern int (*SpriteSetAlpha)(SDL_Surface *surface, Uint32 flag, Uint8 value);
extern int (*SpriteBlit)(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect);
