// Scene painters: fixed sequences of fills and whole-picture blits onto screen.
#include "scenes/painters.h"

#include "assets/assets.h"
#include "base/display.h"

namespace {

// Sets all four fields of r. SDL writes the clipped rectangle back into the one it
// is given, so every call starts from a freshly set rectangle. x and y keep their
// low 16 bits.
void SetRect(SDL_Rect &r, int x, int y, int w, int h) {
    r.x = static_cast<Sint16>(x);
    r.y = static_cast<Sint16>(y);
    r.w = static_cast<Uint16>(w);
    r.h = static_cast<Uint16>(h);
}

// Fills (x, y, w, h) of screen with colour.
void Fill(SDL_Rect &r, Uint32 colour, int x, int y, int w, int h) {
    SetRect(r, x, y, w, h);
    SDL_FillRect(screen, &r, colour);
}

} // namespace

void DrawOpening() {
    SDL_Rect r;
    SDL_FillRect(screen, nullptr, oranz);
    Fill(r, bila, 0, 418, 640, 62);
}

void DrawObr1() {
    SDL_Rect r;
    SDL_FillRect(screen, nullptr, modra);
    Fill(r, bila, 0, 0, 80, 480);
    Fill(r, oranz, 80, 0, 344, 480);
    // Starts on column 423, the orange band's last column, and covers it.
    Fill(r, bila, 423, 0, 35, 480);
    BlitWhole(o1p1, screen, 79, 444);
    BlitWhole(o1p2, screen, 374, 436);
}

void DrawObr2() {
    SDL_Rect r;
    SDL_FillRect(screen, nullptr, modra);
    Fill(r, bila, 0, 78, 36, 402);
    Fill(r, oranz, 36, 78, 422, 402);
    Fill(r, bila, 458, 78, 84, 402);
    Fill(r, bila, 542, 222, 98, 83);
    BlitWhole(o2p1, screen, 541, 304);
}

void DrawObr3() {
    SDL_Rect r;
    SDL_FillRect(screen, nullptr, modra);
    Fill(r, bila, 126, 0, 26, 437);
    Fill(r, oranz, 152, 0, 488, 355);
    Fill(r, bila, 152, 355, 488, 82);
    BlitWhole(o3p1, screen, 126, 318);
}

void DrawObr4() {
    SDL_Rect r;
    SDL_FillRect(screen, nullptr, modra);
    Fill(r, oranz, 82, 0, 415, 480);
}

void DrawObr4Post() {
    SDL_Rect r;
    Fill(r, bila, 44, 0, 38, 480);
    Fill(r, bila, 497, 0, 103, 480);
    Fill(r, modra, 0, 0, 44, 480);
    Fill(r, modra, 600, 0, 40, 480);
}

void DrawCara(int x, int y) {
    BlitWhole(cary, screen, x, y);
}
