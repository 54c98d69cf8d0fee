// Ornaments that the scene painters blit onto their bands. Each is an opaque
// rectangle, so its background repeats the bands behind it exactly and only the
// object itself shows.
#include "pictures.h"

#include <cmath>

namespace {

constexpr double kPi = M_PI;

const Rgb kBrown{178, 98, 38};
const Rgb kBrownLight{214, 142, 70};
const Rgb kRed{196, 44, 40};

// Paints the canvas's background band by band: colour_at(x, y) for each pixel.
template <typename F> void PaintBands(Canvas &canvas, F colour_at) {
    for (int y = 0; y < canvas.h; ++y) {
        for (int x = 0; x < canvas.w; ++x) {
            SetRgb(canvas.cr, colour_at(x, y));
            cairo_rectangle(canvas.cr, x, y, 1, 1);
            cairo_fill(canvas.cr);
        }
    }
}

} // namespace

// A crown cork lying on the floor, at (79, 444) in the face scene: its first
// column is the white band, the rest the orange band.
void PaintCrownCork(Canvas &canvas) {
    cairo_t *cr = canvas.cr;
    PaintBands(canvas, [](int x, int) { return x == 0 ? kWhite : kOrange; });
    const double cx = 22, cy = 18;
    const int teeth = 21;
    for (int i = 0; i < 2 * teeth; ++i) {
        double a = i * kPi / teeth;
        double r = (i % 2 == 0) ? 14 : 12.2;
        cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    cairo_close_path(cr);
    FillOutline(cr, kGold, 2.5);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, 8.5, 0, 2 * kPi);
    FillOutline(cr, kRed, 2);
    SetRgb(cr, Rgb{255, 236, 150});
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_arc(cr, cx, cy, 11, kPi * 1.05, kPi * 1.45);
    cairo_stroke(cr);
    UseFont(cr, Font::Display, 11);
    DrawTextCentred(cr, "Z", cx, cy + 4, kFoam);
}

// A pretzel on the bar floor, at (374, 436) in the face scene, across the seam
// of the orange band (columns 0-48 here) and the white band (49-83).
void PaintPretzel(Canvas &canvas) {
    cairo_t *cr = canvas.cr;
    PaintBands(canvas, [](int x, int) { return x < 49 ? kOrange : kWhite; });
    // The rope as six strokes, drawn one after the other so that each crossing
    // shows which strand lies on top.
    const double strands[][8] = {
        {18, 36, 26, 22, 40, 10, 50, 8},  {50, 8, 60, 6, 68, 12, 66, 20},
        {66, 20, 64, 34, 48, 40, 35, 38}, {35, 38, 22, 38, 4, 32, 4, 20},
        {4, 20, 4, 10, 12, 6, 20, 8},     {20, 8, 30, 10, 44, 22, 52, 36},
    };
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const auto &s : strands) {
        for (int pass = 0; pass < 3; ++pass) {
            cairo_save(cr);
            if (pass == 2) {
                // A lit ridge along the top-left of the strand.
                cairo_translate(cr, -0.8, -1.2);
            }
            cairo_translate(cr, 6, 4);
            cairo_scale(cr, 1, 0.86);
            cairo_move_to(cr, s[0], s[1]);
            cairo_curve_to(cr, s[2], s[3], s[4], s[5], s[6], s[7]);
            cairo_restore(cr);
            if (pass == 0) {
                SetRgb(cr, kNavy);
                cairo_set_line_width(cr, 10);
            } else if (pass == 1) {
                SetRgb(cr, kBrown);
                cairo_set_line_width(cr, 5.5);
            } else {
                SetRgb(cr, kBrownLight);
                cairo_set_line_width(cr, 1.6);
            }
            cairo_stroke(cr);
        }
    }
    // Salt grains.
    const double salt[][2] = {{16, 13}, {28, 9}, {55, 9}, {66, 19}, {12, 30}, {45, 35}, {60, 31}};
    SetRgb(cr, kWhite);
    for (const auto &g : salt) {
        RoundedRect(cr, g[0] + 4.5, g[1] + 3, 3, 2.4, 1);
        cairo_fill(cr);
    }
}

// Foam oozing out of the corner under the white block of the glasses scene, at
// (541, 304): its first row is the block's last row, its first column the white
// band; the rest is the blue band.
void PaintFoamDrip(Canvas &canvas) {
    cairo_t *cr = canvas.cr;
    PaintBands(canvas, [](int x, int y) { return (x == 0 || y == 0) ? kWhite : kBlue; });
    const Rgb shade{214, 226, 242};
    for (int pass = 0; pass < 2; ++pass) {
        // Shade first, then the lit foam shifted up-left, so that the right and
        // lower edges keep a rim of shade.
        double d = pass == 0 ? 0 : -1.2;
        SetRgb(cr, pass == 0 ? shade : kWhite);
        // A fillet of foam in the corner.
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, 24 + d, 0);
        cairo_curve_to(cr, 12 + d, 1 + d, 5 + d, 5 + d, 0, 16 + d);
        cairo_close_path(cr);
        cairo_fill(cr);
        // A long drip narrowing into a hanging drop, and a short one beside it.
        cairo_move_to(cr, 4 + d, 0);
        cairo_curve_to(cr, 7 + d, 4, 8 + d, 10, 8 + d, 18 + d);
        cairo_line_to(cr, 13 + d, 18 + d);
        cairo_curve_to(cr, 13 + d, 10, 15 + d, 4, 18 + d, 0);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 10.5 + d, 21 + d, 4.6 + d / 4, 0, 2 * kPi);
        cairo_fill(cr);
        cairo_move_to(cr, 17 + d, 0);
        cairo_curve_to(cr, 19 + d, 2, 20 + d, 4, 20 + d, 7 + d);
        cairo_line_to(cr, 23.5 + d, 7 + d);
        cairo_curve_to(cr, 23.5 + d, 4, 25 + d, 2, 27.5 + d, 0);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 21.8 + d, 8.5 + d, 2.7 + d / 5, 0, 2 * kPi);
        cairo_fill(cr);
    }
    // The very edges stay pure white, flush with the bands.
    SetRgb(cr, kWhite);
    cairo_rectangle(cr, 0, 0, canvas.w, 1);
    cairo_rectangle(cr, 0, 0, 1, canvas.h);
    cairo_fill(cr);
}

// The waiter's pencil leaning on the ledge of the bill scene, at (126, 318):
// columns 0-25 are the white bar; to their right, rows 0-36 are orange and the
// rest white.
void PaintPencil(Canvas &canvas) {
    cairo_t *cr = canvas.cr;
    PaintBands(canvas, [](int x, int y) { return (x >= 26 && y < 37) ? kOrange : kWhite; });
    // Pencil coordinates: u along the pencil from its tip, v across it.
    const double tip_x = 13, tip_y = 116, top_x = 46, top_y = 9;
    const double len = std::hypot(top_x - tip_x, top_y - tip_y);
    cairo_translate(cr, tip_x, tip_y);
    cairo_rotate(cr, std::atan2(top_y - tip_y, top_x - tip_x));
    const double hw = 7.5, cone = 22, ferrule = len - 22, eraser = len - 11, end = len - 1;
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Eraser and ferrule.
    RoundedRect(cr, eraser - 2, -hw, end - eraser + 2, 2 * hw, 4);
    FillOutline(cr, Rgb{238, 140, 150}, 3);
    cairo_rectangle(cr, ferrule, -hw, eraser - ferrule, 2 * hw);
    FillOutline(cr, Rgb{176, 182, 198}, 3);
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, ferrule + 4, -hw);
    cairo_line_to(cr, ferrule + 4, hw);
    cairo_move_to(cr, ferrule + 7.5, -hw);
    cairo_line_to(cr, ferrule + 7.5, hw);
    cairo_stroke(cr);
    // Painted body with a lit facet.
    cairo_rectangle(cr, cone, -hw, ferrule - cone, 2 * hw);
    FillOutline(cr, kRed, 3);
    cairo_rectangle(cr, cone + 2, -hw + 1.5, ferrule - cone - 4, 3.5);
    SetRgb(cr, Rgb{232, 96, 84});
    cairo_fill(cr);
    SetRgb(cr, Rgb{150, 28, 30});
    cairo_rectangle(cr, cone + 2, hw - 4, ferrule - cone - 4, 2.5);
    cairo_fill(cr);
    // Sharpened wood and the lead.
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, cone, -hw);
    cairo_curve_to(cr, cone - 2, -hw / 3, cone - 2, hw / 3, cone, hw);
    cairo_close_path(cr);
    FillOutline(cr, Rgb{242, 204, 150}, 3);
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, 8, -hw * 8 / cone);
    cairo_line_to(cr, 8, hw * 8 / cone);
    cairo_close_path(cr);
    FillOutline(cr, Rgb{60, 66, 86}, 2);
    cairo_identity_matrix(cr);
}
