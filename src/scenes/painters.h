// Scene painters: the fixed backgrounds, the closing mask and the tally mark. Each is
// a fixed sequence of fills and whole-picture blits onto screen; a picture that is
// missing (null handle) is left out and everything else painted as usual.
#pragma once

// Paints the opening screen: orange with a white strip along the bottom (rows 418-479).
void DrawOpening();
// Paints the face scene's background (bands and two ornaments) over the whole screen.
void DrawObr1();
// Paints the glasses scene's background over the whole screen.
void DrawObr2();
// Paints the bill scene's background over the whole screen.
void DrawObr3();
// Paints the closing scene's background: an orange panel (columns 82-496) on blue.
void DrawObr4();
// Paints the closing scene's side bars over everything outside columns 82-496.
void DrawObr4Post();
// Draws one tally mark (picture cary) with its top-left corner at (x, y), kept to
// their low 16 bits; clipped to the screen.
void DrawCara(int x, int y);
