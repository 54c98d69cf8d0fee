/*
 * Test fixtures and pixel helpers for an in-memory RGB565 screen: ScreenTest makes the global
 * screen before each test and frees it after, and tests compare RgbAt readings against ScreenRgb,
 * which passes a colour through the screen's own format first.
 */
#include "support/screen.h"

#include "shell/shell.h"

void ScreenTest::SetUp() {
    // The masks give 5 bits red, 6 green, 5 blue; MapColours has to follow because it maps onto
    // this surface.
    screen = SDL_CreateRGBSurface(SDL_SWSURFACE, kScreenWidth, kScreenHeight, 16, 0xF800, 0x07E0,
                                  0x001F, 0);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    MapColours();
}

void ScreenTest::TearDown() {
    if (screen) {
        SDL_FreeSurface(screen);
        screen = nullptr;
    }
}

SDL_Surface *SolidPicture(int w, int h, Uint8 r, Uint8 g, Uint8 b) {
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 16, 0xF800, 0x07E0, 0x001F, 0);
    if (s) {
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, r, g, b));
    }
    return s;
}

Uint32 PixelAt(SDL_Surface *s, int x, int y) {
    SDL_LockSurface(s);
    // Rows are found by pitch, not width times bytes per pixel, since rows may be padded.
    const Uint8 *row = static_cast<const Uint8 *>(s->pixels) + y * s->pitch;
    Uint32 v = 0;
    switch (s->format->BytesPerPixel) {
    case 1:
        v = row[x];
        break;
    case 2:
        v = reinterpret_cast<const Uint16 *>(row)[x];
        break;
    case 3:
        // Three-byte pixels are put together low byte first.
        v = row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16);
        break;
    default:
        v = reinterpret_cast<const Uint32 *>(row)[x];
        break;
    }
    SDL_UnlockSurface(s);
    return v;
}

Uint32 RgbAt(SDL_Surface *s, int x, int y) {
    Uint8 r, g, b;
    SDL_GetRGB(PixelAt(s, x, y), s->format, &r, &g, &b);
    return (r << 16) | (g << 8) | b;
}

Uint32 ScreenRgb(Uint8 r, Uint8 g, Uint8 b) {
    SDL_PixelFormat *f = screen->format;
    Uint8 rr, gg, bb;
    SDL_GetRGB(SDL_MapRGB(f, r, g, b), f, &rr, &gg, &bb);
    return (rr << 16) | (gg << 8) | bb;
}
