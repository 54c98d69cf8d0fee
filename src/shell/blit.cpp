// Drawing a whole picture at a point.
#include "shell/blit.h"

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
