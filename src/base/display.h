// Display state: what the painters, the sprite slots, the script and the shell's
// start-up and loop share: the screen and its colours, the frame number, the run
// flag, and the blit of a whole picture.
#pragma once

#include <SDL.h>

// The display surface every painter and sprite slot draws into.
extern SDL_Surface *screen;
// Display pixel values of the show's three colours, mapped once at start-up.
extern Uint32 modra; // blue (38, 115, 201)
extern Uint32 bila;  // white (255, 255, 255)
extern Uint32 oranz; // orange (238, 196, 0)
// The current frame number: 10 ms steps since the show started.
extern int frame;
// Run flag: the loop runs while it is nonzero; Esc, the close request and the
// script's last frame clear it.
extern int MainProgram;

// Display size.
const int kScreenWidth = 640;
const int kScreenHeight = 480;

// Maps modra, bila and oranz, in that order, to the pixel format of screen.
void MapColours();

// The blit SDL_BlitSurface stands for; a function of this shape may stand in for it.
using BlitFunction = int (*)(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst,
                             SDL_Rect *dstrect);

// Copies the whole picture onto dst with its top-left corner at (x, y), kept to
// their low 16 bits, clipped to dst, through blit. A missing picture (null) is left
// out. Returns what blit returned, or 0 when nothing was drawn.
int BlitWhole(SDL_Surface *picture, SDL_Surface *dst, int x, int y,
              BlitFunction blit = SDL_UpperBlit);
