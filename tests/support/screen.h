// In-memory display for drawing tests: a 640x480 16-bit screen with the show's colours.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

// Makes screen a 640x480 RGB565 surface in memory and maps modra, bila and oranz
// on it; frees it afterwards.
class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Creates a w x h surface in the screen's format filled with one colour.
SDL_Surface *SolidPicture(int w, int h, Uint8 r, Uint8 g, Uint8 b);

// The raw pixel value of surface s at (x, y).
Uint32 PixelAt(SDL_Surface *s, int x, int y);

// The colour of surface s at (x, y), as 0xRRGGBB.
Uint32 RgbAt(SDL_Surface *s, int x, int y);

// The colour a pixel value of (r, g, b) reads back as on the screen, as 0xRRGGBB
// (RGB565 drops low bits).
Uint32 ScreenRgb(Uint8 r, Uint8 g, Uint8 b);
