// Sprite slots: a picture drawn along a path as a trail of delayed copies.
#include "anim/sprite.h"

#include "base/display.h"

CIB tt[kSlotCount];

int (*SpriteSetAlpha)(SDL_Surface *, Uint32, Uint8) = SDL_SetAlpha;
int (*SpriteBlit)(SDL_Surface *, SDL_Rect *, SDL_Surface *, SDL_Rect *) = SDL_UpperBlit;

// Sets the defaults in the body, in this order; active and copies are left alone
// so that the table, zero-filled before it is constructed, starts off with 0 copies.
CIB::CIB() {
    image = nullptr;
    path = nullptr;
    alpha = 200;
    fade = false;
}

CIB::~CIB() {
    Dispose();
}

void CIB::Activate(CWP *path_, int copies_, bool fade_) {
    active = true;
    copies = copies_;
    fade = fade_;
    path = path_;
}

void CIB::Deactivate() {
    active = false;
}

void CIB::Dispose() {
    image = nullptr;
}

void CIB::Draw(int frame) {
    const int n = copies;
    if (n <= 0 || !image || !screen) {
        return;
    }
    // Alpha added per unit of age when fading; formed in 64 bits so that the largest count
    // cannot overflow n + 1. Any n of 240 or more gives 0.
    const int step = static_cast<int>(240 / (static_cast<long long>(n) + 1));
    // The position carries over from copy to copy; without a path it stays (0, 0).
    int x = 0;
    int y = 0;
    // A fading slot without a path ramps up from 0 (opaque), as a path of alpha 0 would.
    Uint8 a = 0;
    // k is the copy's age: n for the oldest, drawn first, down to 1 for the newest,
    // drawn on top.
    for (int k = n; k >= 1; --k) {
        if (path) {
            // Lag of 3 frames per age; the 32-bit frame number wraps instead of
            // overflowing for absurd counts.
            KeyPos(static_cast<int>(static_cast<long long>(frame) - 3LL * k), path, x, y, a);
        }
        Uint8 copyAlpha = alpha;
        if (fade) {
            // At most 255 + 239, so an int holds it; older copies are capped at 250.
            const int sum = a + k * step;
            copyAlpha = static_cast<Uint8>(sum > 250 ? 250 : sum);
        }
        // Our alpha is transparency (0 opaque); SDL 1.2's per-surface alpha is opacity.
        SpriteSetAlpha(image, SDL_SRCALPHA, static_cast<Uint8>(255 - copyAlpha));
        // Positions keep their low 16 bits.
        BlitWhole(image, screen, x, y, SpriteBlit);
    }
}
