// Drawing a whole picture at a point.
#pragma once

#include <SDL.h>

// The blit SDL_BlitSurface stands for; a function of this shape may stand in for it.
using BlitFunction = int (*)(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst,
                             SDL_Rect *dstrect);

// Copies the whole picture onto dst with its top-left corner at (x, y), kept to
// their low 16 bits, clipped to dst, through blit. A missing picture (null) is left
// out. Returns what blit returned, or 0 when nothing was drawn.
int BlitWhole(SDL_Surface *picture, SDL_Surface *dst, int x, int y,
              BlitFunction blit = SDL_UpperBlit);
