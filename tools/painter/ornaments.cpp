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

// One cubic Bezier segment: start, two control points, end.
struct Cubic {
    double x0, y0, x1, y1, x2, y2, x3, y3;
};

// The part of c between t0 and t1 (de Casteljau).
Cubic Part(const Cubic &c, double t0, double t1) {
    auto split = [](const Cubic &k, double t, bool keep_left) {
        auto lerp = [t](double a, double b) { return a + (b - a) * t; };
        double ax = lerp(k.x0, k.x1), ay = lerp(k.y0, k.y1), bx = lerp(k.x1, k.x2),
               by = lerp(k.y1, k.y2), cx = lerp(k.x2, k.x3), cy = lerp(k.y2, k.y3);
        double dx = lerp(ax, bx), dy = lerp(ay, by), ex = lerp(bx, cx), ey = lerp(by, cy);
        double fx = lerp(dx, ex), fy = lerp(dy, ey);
        return keep_left ? Cubic{k.x0, k.y0, ax, ay, dx, dy, fx, fy}
                         : Cubic{fx, fy, ex, ey, cx, cy, k.x3, k.y3};
    };
    Cubic left = split(c, t1, true);
    return t0 > 0 ? split(left, t0 / t1, false) : left;
}

// Strokes a pretzel rope along n joined segments, the first from t0 and the
// last up to t1: a navy outline, the baked dough and a lit ridge. Only the ends
// asked for get round caps, so a part laid over the rope joins it without a seam.
void Rope(cairo_t *cr, const Cubic *segs, int n, double t0, double t1, bool round_start,
          bool round_end) {
    // The rope is drawn squashed a little to fit the picture's height.
    auto px = [](double x) { return x + 6; };
    auto py = [](double y) { return y * 0.86 + 4; };
    const Rgb colours[] = {kNavy, kBrown, kBrownLight};
    const double widths[] = {10, 5.5, 1.6};
    for (int pass = 0; pass < 3; ++pass) {
        double shift_x = pass == 2 ? -0.8 : 0, shift_y = pass == 2 ? -1.2 : 0;
        for (int i = 0; i < n; ++i) {
            Cubic c = Part(segs[i], i == 0 ? t0 : 0, i == n - 1 ? t1 : 1);
            if (i == 0) {
                cairo_move_to(cr, px(c.x0) + shift_x, py(c.y0) + shift_y);
            }
            cairo_curve_to(cr, px(c.x1) + shift_x, py(c.y1) + shift_y, px(c.x2) + shift_x,
                           py(c.y2) + shift_y, px(c.x3) + shift_x, py(c.y3) + shift_y);
        }
        SetRgb(cr, colours[pass]);
        cairo_set_line_width(cr, widths[pass]);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_stroke(cr);
        if (pass == 2) {
            break;
        }
        Cubic first = Part(segs[0], t0, n == 1 ? t1 : 1),
              last = Part(segs[n - 1], n == 1 ? t0 : 0, t1);
        if (round_start) {
            cairo_new_sub_path(cr);
            cairo_arc(cr, px(first.x0), py(first.y0), widths[pass] / 2, 0, 2 * kPi);
        }
        if (round_end) {
            cairo_new_sub_path(cr);
            cairo_arc(cr, px(last.x3), py(last.y3), widths[pass] / 2, 0, 2 * kPi);
        }
        cairo_fill(cr);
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
    // The rope runs in one line from the right foot, through the twist, round the
    // left loop, the belly and the right loop, back through the twist to the left
    // foot. Both halves of the twist are then laid again on top, so that the
    // crossing and the feet on the belly show their outlines.
    const Cubic rope[] = {
        {50, 33, 44, 24, 30, 8, 22, 6},   {22, 6, 10, 3, 1, 12, 3, 22},
        {3, 22, 5, 32, 14, 37, 24, 38},   {24, 38, 30, 39, 40, 39, 46, 38},
        {46, 38, 56, 37, 65, 32, 67, 22}, {67, 22, 69, 12, 60, 3, 48, 6},
        {48, 6, 40, 8, 26, 24, 20, 33},
    };
    Rope(cr, rope, 7, 0, 1, true, true);
    Rope(cr, rope, 1, 0, 0.8, true, false);
    Rope(cr, rope + 6, 1, 0.2, 1, false, true);
    // Salt grains.
    const double salt[][2] = {{9, 22}, {73, 22}, {40, 37}, {18, 8}, {63, 8}, {46, 14}, {29, 26}};
    SetRgb(cr, kWhite);
    for (const auto &g : salt) {
        RoundedRect(cr, g[0] - 1.5, g[1] - 1.2, 3, 2.4, 1);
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
