// The colour-keyed sprites: the two beer glasses, the rising bubble and the fly.
#include "pictures.h"

#include <cmath>

namespace {

constexpr double kPi = M_PI;

// Glass over the orange band: the band shows through, paler.
const Rgb kGlassWall = Mix(kOrange, kWhite, 0.55);
const Rgb kGlassBase = Mix(kOrange, kWhite, 0.35);
const Rgb kAmberDark{172, 96, 14};
const Rgb kFoamShade{236, 222, 186};

Rgb OrangeRows(int) {
    return kOrange;
}

// One beer mug seen from the side, handle on the left when handle_left is set.
// The body's outline reaches the picture's edge away from the handle, so that two
// mugs placed side by side touch.
void DrawGlass(cairo_t *cr, bool handle_left) {
    const double w = 136;
    // Mirror the geometry, not the lighting: highlights stay on the left of every shape.
    auto X = [&](double x) { return handle_left ? x : w - x; };
    const double body_l = handle_left ? 34 : 3;
    const double body_r = handle_left ? 133 : 102;
    const double top = 46, bottom = 266;

    // Handle: a thick loop with a hole through which the background shows.
    double hx0 = std::fmin(X(6), X(52)), hx1 = std::fmax(X(6), X(52));
    double ix0 = std::fmin(X(20), X(38)), ix1 = std::fmax(X(20), X(38));
    RoundedRect(cr, hx0, 86, hx1 - hx0, 132, 24);
    RoundedRect(cr, ix0, 108, ix1 - ix0, 88, 9);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    FillOutline(cr, kGlassWall, 6);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // Light along the handle's upper-left inner curve.
    SetRgb(cr, kGlassLight);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (handle_left) {
        cairo_move_to(cr, 12, 190);
        cairo_line_to(cr, 12, 112);
        cairo_curve_to(cr, 12, 100, 18, 94, 28, 93);
    } else {
        cairo_move_to(cr, ix1 + 5, 112);
        cairo_line_to(cr, ix1 + 5, 186);
    }
    cairo_stroke(cr);

    // Body: the glass wall.
    RoundedRect(cr, body_l, top, body_r - body_l, bottom - top, 12);
    SetRgb(cr, kGlassWall);
    cairo_fill(cr);

    // Beer, lit from the left.
    const double beer_l = body_l + 9, beer_r = body_r - 9;
    const double beer_top = 70, beer_bottom = 236;
    RoundedRect(cr, beer_l, beer_top, beer_r - beer_l, beer_bottom - beer_top, 6);
    SetRgb(cr, kAmber);
    cairo_fill(cr);
    cairo_rectangle(cr, beer_r - 16, beer_top, 10, beer_bottom - beer_top - 2);
    SetRgb(cr, kAmberDark);
    cairo_fill(cr);
    cairo_rectangle(cr, beer_l + 6, beer_top, 22, beer_bottom - beer_top - 4);
    SetRgb(cr, kGold);
    cairo_fill(cr);
    // Rising bubbles in the beer.
    const double bubbles[][3] = {{30, 212, 3},   {44, 180, 2.5}, {36, 150, 2},  {62, 200, 3},
                                 {70, 160, 2.5}, {58, 124, 2},   {76, 110, 2.5}};
    SetRgb(cr, Rgb{255, 226, 130});
    for (const auto &b : bubbles) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, beer_l + b[0], b[1], b[2], 0, 2 * kPi);
    }
    cairo_fill(cr);

    // Thick glass bottom.
    cairo_rectangle(cr, body_l + 3, beer_bottom + 1, body_r - body_l - 6, bottom - beer_bottom - 4);
    SetRgb(cr, kGlassBase);
    cairo_fill(cr);
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, beer_l - 2, beer_bottom + 2);
    cairo_line_to(cr, beer_r + 2, beer_bottom + 2);
    cairo_stroke(cr);
    SetRgb(cr, kGlassLight);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, body_l + 12, bottom - 12);
    cairo_line_to(cr, body_l + 40, bottom - 12);
    cairo_stroke(cr);

    // The body's outline over the beer.
    RoundedRect(cr, body_l, top, body_r - body_l, bottom - top, 12);
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 6);
    cairo_stroke(cr);

    // Highlight streaks down the left of the glass.
    SetRgb(cr, kGlassLight);
    RoundedRect(cr, body_l + 7, 84, 7, 136, 3.5);
    cairo_fill(cr);
    RoundedRect(cr, body_l + 19, 96, 3, 60, 1.5);
    cairo_fill(cr);
    RoundedRect(cr, body_r - 12, 90, 3, 30, 1.5);
    cairo_fill(cr);

    // Foam head, spilling over the rim: an outlined union of puffs.
    const double puffs[][3] = {
        {body_l + 15, 46, 15}, {body_l + 36, 30, 20}, {body_l + 62, 26, 19}, {body_l + 83, 38, 15},
        {body_l + 20, 58, 14}, {body_l + 50, 56, 16}, {body_l + 80, 58, 14},
    };
    SetRgb(cr, kNavy);
    for (const auto &p : puffs) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, p[0], p[1], p[2] + 3, 0, 2 * kPi);
    }
    cairo_fill(cr);
    SetRgb(cr, kFoamShade);
    for (const auto &p : puffs) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, p[0], p[1], p[2], 0, 2 * kPi);
    }
    cairo_fill(cr);
    // Lit upper-left part of each puff.
    SetRgb(cr, kFoam);
    for (const auto &p : puffs) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, p[0] - p[2] * 0.18, p[1] - p[2] * 0.18, p[2] * 0.8, 0, 2 * kPi);
    }
    cairo_fill(cr);
    SetRgb(cr, kWhite);
    cairo_new_sub_path(cr);
    cairo_arc(cr, body_l + 28, 22, 5, 0, 2 * kPi);
    cairo_new_sub_path(cr);
    cairo_arc(cr, body_l + 54, 18, 4, 0, 2 * kPi);
    cairo_fill(cr);
}

void DrawLeftGlass(cairo_t *cr) {
    DrawGlass(cr, true);
}
void DrawRightGlass(cairo_t *cr) {
    DrawGlass(cr, false);
}

// A soap-thin bubble: a ring with a glint; its inside is left to the key colour.
void DrawBubble(cairo_t *cr) {
    const double c = 20;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 3);
    cairo_new_sub_path(cr);
    cairo_arc(cr, c, c, 16.5, 0, 2 * kPi);
    cairo_stroke(cr);
    SetRgb(cr, Rgb{200, 225, 250});
    cairo_set_line_width(cr, 2.5);
    cairo_new_sub_path(cr);
    cairo_arc(cr, c, c, 13.8, 0, 2 * kPi);
    cairo_stroke(cr);
    SetRgb(cr, kWhite);
    cairo_set_line_width(cr, 3.5);
    cairo_new_sub_path(cr);
    cairo_arc(cr, c, c, 10.5, kPi * 1.08, kPi * 1.42);
    cairo_stroke(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, c + 7.5, c + 7.5, 1.8, 0, 2 * kPi);
    cairo_fill(cr);
}

// The fly is shown at y 70 of the glasses scene: its top 8 rows over the blue
// band, the rest over orange.
Rgb FlyRows(int y) {
    return y < 8 ? kBlue : kOrange;
}

// A fly heading left: big red eyes, glassy wings raised behind, six thin legs.
void DrawFly(cairo_t *cr) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Legs.
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 2);
    const double legs[][6] = {{14, 22, 10, 27, 7, 31},
                              {21, 24, 19, 29, 16, 32},
                              {29, 24, 31, 29, 29, 32},
                              {35, 24, 39, 28, 42, 31}};
    for (const auto &l : legs) {
        cairo_move_to(cr, l[0], l[1]);
        cairo_line_to(cr, l[2], l[3]);
        cairo_line_to(cr, l[4], l[5]);
    }
    cairo_stroke(cr);
    // Wings, behind the body.
    const double wings[][4] = {{30, 9, 11.5, -0.55}, {37, 11, 10, -0.2}};
    for (const auto &wg : wings) {
        cairo_save(cr);
        cairo_translate(cr, wg[0], wg[1]);
        cairo_rotate(cr, wg[3]);
        Ellipse(cr, 0, 0, wg[2], 5.5);
        cairo_restore(cr);
        FillOutline(cr, Rgb{222, 236, 252}, 2);
        cairo_save(cr);
        cairo_translate(cr, wg[0], wg[1]);
        cairo_rotate(cr, wg[3]);
        cairo_move_to(cr, -wg[2] + 3, 0);
        cairo_line_to(cr, wg[2] - 3, 0);
        cairo_restore(cr);
        SetRgb(cr, Rgb{150, 175, 215});
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    // Abdomen and thorax.
    const Rgb body{48, 58, 82};
    Ellipse(cr, 32, 20, 10, 7.5);
    FillOutline(cr, body, 2.5);
    SetRgb(cr, Rgb{30, 38, 58});
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 33, 14);
    cairo_line_to(cr, 33, 26);
    cairo_move_to(cr, 38, 15);
    cairo_line_to(cr, 38, 25);
    cairo_stroke(cr);
    Ellipse(cr, 21, 19, 8.5, 7.5);
    FillOutline(cr, body, 2.5);
    SetRgb(cr, Rgb{104, 126, 170});
    Ellipse(cr, 19, 16, 3.5, 2);
    cairo_fill(cr);
    // Head with a big compound eye.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 11, 19, 6.5, 0, 2 * kPi);
    FillOutline(cr, body, 2.5);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 9.5, 17.5, 5, 0, 2 * kPi);
    FillOutline(cr, Rgb{190, 42, 30}, 1.5);
    SetRgb(cr, kWhite);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 8, 16, 1.6, 0, 2 * kPi);
    cairo_fill(cr);
    // Proboscis.
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 7, 24);
    cairo_line_to(cr, 4, 28);
    cairo_stroke(cr);
}

} // namespace

void PaintLeftGlass(Canvas &canvas) {
    PaintKeyed(canvas, OrangeRows, DrawLeftGlass);
}
void PaintRightGlass(Canvas &canvas) {
    PaintKeyed(canvas, OrangeRows, DrawRightGlass);
}
void PaintBubble(Canvas &canvas) {
    PaintKeyed(canvas, OrangeRows, DrawBubble);
}
void PaintFly(Canvas &canvas) {
    PaintKeyed(canvas, FlyRows, DrawFly);
}
