// Surfaces of the browser build: what the other parts of the platform layer share.
#pragma once

#include <SDL.h>

// A zero-filled surface of w x h pixels: RGB565 for bytes 2, 8-bit R, G, B for
// bytes 3. Null, with the error set, for a size out of range or no memory. With
// zeroed false the pixels are left unset, for a caller that writes every one.
SDL_Surface *NewSurface(int w, int h, int bytes, bool zeroed = true);
