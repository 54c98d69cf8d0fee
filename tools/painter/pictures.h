// The show's pictures: each painter fills a canvas of its picture's size.
#pragma once

#include "kit.h"

// One picture to paint: its file name (without ".png"), size and painter.
struct PictureJob {
    const char *name;
    int w, h;
    void (*paint)(Canvas &canvas);
};

// Ornaments standing on the scene bands (ornaments.cpp).
void PaintCrownCork(Canvas &canvas); // obr1_p1
void PaintPretzel(Canvas &canvas);   // obr1_p2
void PaintFoamDrip(Canvas &canvas);  // obr2_p1
void PaintPencil(Canvas &canvas);    // obr3_p1

// Colour-keyed sprites of the glasses scenes (sprites.cpp).
void PaintBubble(Canvas &canvas);     // bublina
void PaintLeftGlass(Canvas &canvas);  // obr2_pivo1
void PaintRightGlass(Canvas &canvas); // obr2_pivo2
void PaintFly(Canvas &canvas);        // obr2_moucha

// The bill and its tally mark (bill.cpp).
void PaintBill(Canvas &canvas);      // obr3_ucet
void PaintTallyMark(Canvas &canvas); // obr3_cary

// The face, rounds 1 to 5 (face.cpp).
void PaintFace1(Canvas &canvas);
void PaintFace2(Canvas &canvas);
void PaintFace3(Canvas &canvas);
void PaintFace4(Canvas &canvas);
void PaintFace5(Canvas &canvas);
// The regular of round 1 without background or counter, in the face pictures'
// coordinates (315x410), for the icon.
void DrawSoberRegular(cairo_t *cr);

// The logo, the closing texts and the credits (lettering.cpp).
void PaintLogo(Canvas &canvas);    // zorvik
void PaintText1(Canvas &canvas);   // text1
void PaintText2(Canvas &canvas);   // text2
void PaintCredits(Canvas &canvas); // credits3

// The program's icon (icon.cpp): the regular's head on an orange tile, size x size,
// with a transparent surround.
void PaintIcon(Canvas &canvas);

// Every picture, in the order the show loads them.
extern const PictureJob kPictures[19];
