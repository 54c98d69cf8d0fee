// Display state and the blit of a whole picture.
#include "base/display.h"

SDL_Surface *screen = nullptr;
Uint32 modra = 0;
Uint32 bila = 0;
Uint32 oranz = 0;
int frame = 0;
int MainProgram = 1;

void MapColours() {
    modra = SDL_MapRGB(screen->format, 38, 115, 201);
    bila = SDL_MapRGB(screen->format, 255, 255, 255);
    oranz = SDL_MapRGB(screen->format, 238, 196, 0);
}

int BlitWhole(SDL_Surface *picture, SDL_Surface *dst, int x, int y, BlitFunction blit) {
    if (picture == nullptr) {
        return 0;
    }
    // SDL_Rect holds 16-bit fields; SDL writes the clipped rectangle back into it.
    SDL_Rect r;
    r.x = static_cast<Sint16>(x);
    r.y = static_cast<Sint16>(y);
    r.w = static_cast<Uint16>(picture->w);
    r.h = static_cast<Uint16>(picture->h);
    return blit(picture, nullptr, dst, &r);
}
