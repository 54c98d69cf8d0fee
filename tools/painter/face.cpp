// The regular at the bar, one picture per round: the same face and framing each
// time, merrier each round (sleepier eyes, redder cheeks and nose, a wider grin,
// the hat slipping and the collar coming loose).
#include "pictures.h"

#include <cmath>

namespace {

constexpr double kPi = M_PI;

const Rgb kSkin{250, 208, 170};
const Rgb kSkinShade{226, 170, 132};
const Rgb kHair{96, 56, 32};
const Rgb kFelt{52, 96, 72};
const Rgb kFeltLight{78, 130, 98};
const Rgb kWood{160, 92, 42};
const Rgb kWoodLight{198, 130, 66};
const Rgb kNose1{238, 170, 138};
const Rgb kNose5{204, 38, 48};
const Rgb kBlush{236, 88, 90};
const Rgb kMouth{112, 26, 38};
const Rgb kTongue{228, 98, 104};
const Rgb kTie{190, 40, 40};

// Centre column of the face and the head's ellipse.
constexpr double kCx = 157.5, kHeadY = 170, kHeadRx = 103, kHeadRy = 112;

// How far gone he is in one round: 0 at round 1, 1 at round 5, with per-round details.
struct Round {
    // A blend factor for Mix and a scale for sizes and offsets; exactly 1 also crosses the eyes,
    // and from 0.5 up the mouth gets creases.
    double m;        // 0..1
    // At 0 no lid is drawn; 0.6 covers 27.6 of the eye's 46 px height.
    double lid;      // share of each eye the upper lid covers
    double hat_tilt; // degrees, clockwise
    // Pixel shift of the brim centre from (kCx, 84), applied by HatPlace before the tilt.
    double hat_dx, hat_dy;
    double tie_turn; // degrees
    // Only the last entry sets it; it replaces the right collar point with one sprung up and out.
    bool collar_open;
};

// Indexed by round - 1; fields in Round order: m, lid, hat_tilt, hat_dx, hat_dy, tie_turn,
// collar_open.
const Round kRounds[5] = {
    {0.00, 0.00, 0, 0, 0, 0, false},  {0.25, 0.14, 2, 1, 0, 4, false},
    {0.50, 0.30, 5, 3, 1, 10, false}, {0.75, 0.46, 9, 5, 3, 18, false},
    {1.00, 0.60, 14, 8, 6, 32, true},
};

// A new sub-path keeps each circle from joining the previous point, so several circles can share
// one fill, as the buttons do.
void Circle(cairo_t *cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
}

// Moves the origin to the middle of the hat's brim, tilted for the round.
void HatPlace(cairo_t *cr, const Round &r) {
    // Both Hat and Head's brim shadow use this, so the shadow follows the hat.
    cairo_translate(cr, kCx + r.hat_dx, 84 + r.hat_dy);
    // Degrees to radians; in cairo's y-down space a positive angle turns clockwise.
    cairo_rotate(cr, r.hat_tilt * kPi / 180);
}

void HeadPath(cairo_t *cr) {
    Ellipse(cr, kCx, kHeadY, kHeadRx, kHeadRy);
}

// PaintFace draws this after the figure, so it covers the bottom of the waistcoat.
void Counter(cairo_t *cr) {
    RoundedRect(cr, 5, 344, 305, 60, 10);
    FillOutline(cr, kWood, 5);
    // Clipping to the counter's rounded shape keeps the top strip, seam and plank lines inside its
    // corners; the restore drops the clip before the beer mat.
    cairo_save(cr);
    RoundedRect(cr, 5, 344, 305, 60, 10);
    cairo_clip(cr);
    cairo_rectangle(cr, 0, 344, 315, 14);
    SetRgb(cr, kWoodLight);
    cairo_fill(cr);
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, 0, 358);
    cairo_line_to(cr, 315, 358);
    cairo_stroke(cr);
    SetRgb(cr, Rgb{128, 70, 30});
    cairo_set_line_width(cr, 2.5);
    // All three plank lines form one path, stroked once.
    for (double x : {70.0, 180.0, 262.0}) {
        cairo_move_to(cr, x, 366);
        cairo_line_to(cr, x, 398);
    }
    cairo_stroke(cr);
    SetRgb(cr, Rgb{236, 178, 110});
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 18, 349);
    cairo_line_to(cr, 120, 349);
    cairo_stroke(cr);
    cairo_restore(cr);
    // A beer mat waiting on the counter.
    Ellipse(cr, 252, 351, 24, 5);
    FillOutline(cr, kWhite, 2.5);
    Ellipse(cr, 252, 351, 15, 3);
    SetRgb(cr, kTie);
    cairo_fill(cr);
}

// Each part is painted over the one before: waistcoat, shirt front, neck, collar points, then the
// tie.
void Body(cairo_t *cr, const Round &r) {
    // Waistcoat over a white shirt.
    cairo_move_to(cr, 36, 362);
    cairo_line_to(cr, 44, 322);
    cairo_curve_to(cr, 50, 296, 80, 286, 112, 284);
    cairo_line_to(cr, 203, 284);
    cairo_curve_to(cr, 235, 286, 265, 296, 271, 322);
    cairo_line_to(cr, 279, 362);
    cairo_close_path(cr);
    FillOutline(cr, kBlue, 5);
    cairo_move_to(cr, 122, 284);
    cairo_line_to(cr, 193, 284);
    cairo_line_to(cr, kCx, 350);
    cairo_close_path(cr);
    FillOutline(cr, kWhite, 4);
    // Light on the left shoulder.
    SetRgb(cr, Rgb{92, 156, 226});
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 54, 318);
    cairo_curve_to(cr, 60, 302, 80, 294, 104, 292);
    cairo_stroke(cr);
    // Buttons.
    SetRgb(cr, kNavy);
    Circle(cr, 178, 322, 3.5);
    Circle(cr, 172, 340, 3.5);
    cairo_fill(cr);

    // Neck.
    cairo_rectangle(cr, 132, 240, 51, 60);
    // The neck goes over the shirt's top edge and under the collar points that follow.
    FillOutline(cr, kSkinShade, 4);

    // Collar points; by the last round one has sprung up.
    cairo_move_to(cr, 126, 282);
    cairo_line_to(cr, kCx - 2, 298);
    cairo_line_to(cr, 138, 318);
    cairo_close_path(cr);
    FillOutline(cr, kWhite, 3.5);
    // The open point is a four-corner shape angled up and out; the closed one mirrors the left
    // point about kCx.
    if (r.collar_open) {
        cairo_move_to(cr, 190, 280);
        cairo_line_to(cr, kCx + 4, 297);
        cairo_line_to(cr, 232, 294);
        cairo_line_to(cr, 214, 272);
    } else {
        cairo_move_to(cr, 189, 282);
        cairo_line_to(cr, kCx + 2, 298);
        cairo_line_to(cr, 177, 318);
    }
    cairo_close_path(cr);
    FillOutline(cr, kWhite, 3.5);

    // Bow tie, turning as the night goes on.
    cairo_save(cr);
    // The centre moves 0.3 px right and 0.12 px down per degree before the turn: 32 degrees gives
    // about 9.6 and 3.8 px.
    cairo_translate(cr, kCx + r.tie_turn * 0.3, 302 + r.tie_turn * 0.12);
    cairo_rotate(cr, r.tie_turn * kPi / 180);
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, -26, -12);
    cairo_line_to(cr, -24, 13);
    cairo_close_path(cr);
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, 26, -12);
    cairo_line_to(cr, 24, 13);
    cairo_close_path(cr);
    FillOutline(cr, kTie, 3.5);
    // The knot is drawn last, over the inner tips of both wings.
    RoundedRect(cr, -7, -7, 14, 14, 4);
    FillOutline(cr, Rgb{220, 70, 64}, 3);
    cairo_restore(cr);
}

// The head outline is stroked last, so its 6 px line covers the edges of all that is clipped
// inside it.
void Head(cairo_t *cr, const Round &r) {
    // Ears.
    for (double sx : {-1.0, 1.0}) {
        // The ears come first so the head covers their inner halves.
        Ellipse(cr, kCx + sx * 101, 182, 15, 23);
        FillOutline(cr, kSkin, 5);
        Ellipse(cr, kCx + sx * 101, 184, 6, 12);
        SetRgb(cr, kSkinShade);
        cairo_fill(cr);
    }
    // Face, lit from the upper left.
    HeadPath(cr);
    SetRgb(cr, kSkinShade);
    cairo_fill(cr);
    // From here to the last restore the head ellipse is the clip, holding the lit skin, sideburns,
    // cheeks and brim shadow inside the face.
    cairo_save(cr);
    HeadPath(cr);
    cairo_clip(cr);
    // A lit ellipse 12 px up and to the left and 4 px smaller leaves a shaded crescent at the
    // lower right.
    Ellipse(cr, kCx - 12, kHeadY - 12, kHeadRx - 4, kHeadRy - 4);
    SetRgb(cr, kSkin);
    cairo_fill(cr);
    // Sideburns.
    SetRgb(cr, kHair);
    for (double sx : {-1.0, 1.0}) {
        Ellipse(cr, kCx + sx * 96, 132, 16, 36);
        cairo_fill(cr);
    }
    // Cheeks flush more each round.
    const Rgb cheek = Mix(kSkin, kBlush, 0.12 + 0.8 * r.m);
    SetRgb(cr, cheek);
    Ellipse(cr, kCx - 66, 216, 25, 17 + 2 * r.m);
    Ellipse(cr, kCx + 66, 216, 25, 17 + 2 * r.m);
    cairo_fill(cr);
    // Shadow of the hat's brim on the forehead.
    cairo_save(cr);
    // The shadow path is built in the hat's moved and tilted space; restoring the transform keeps
    // the path, and the head clip still limits the fill.
    HatPlace(cr, r);
    Ellipse(cr, 0, 8, 112, 22);
    cairo_restore(cr);
    SetRgb(cr, kSkinShade);
    cairo_fill(cr);
    cairo_restore(cr);
    HeadPath(cr);
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 6);
    cairo_stroke(cr);
}

void Eye(cairo_t *cr, double x, double y, double pupil_dx, const Round &r) {
    const double rx = 19, ry = 23;
    Ellipse(cr, x, y, rx, ry);
    // The whites turn pinker with m.
    SetRgb(cr, Mix(kWhite, Rgb{255, 222, 214}, r.m));
    cairo_fill(cr);
    cairo_save(cr);
    Ellipse(cr, x, y, rx, ry);
    // Clipping to the eye keeps pupil, glint and lid inside it; the outline stroked after the
    // restore covers the clipped edges.
    cairo_clip(cr);
    // Pupil and its glint; the glint dims as the eyes grow heavy.
    const double px = x + 2 + pupil_dx, py = y + 3 + 5 * r.m;
    SetRgb(cr, kNavy);
    Circle(cr, px, py, 9.5);
    cairo_fill(cr);
    SetRgb(cr, Mix(kWhite, Rgb{200, 210, 230}, r.m));
    // The glint shrinks from 3.4 px in round 1 to 2.2 in round 5.
    Circle(cr, px - 3.5, py - 3.5, 3.4 - 1.2 * r.m);
    cairo_fill(cr);
    // Upper lid coming down.
    if (r.lid > 0) {
        // The edge lies lid times the eye's height below its top; the rectangle reaches 2 px past
        // the eye so the clip gives its shape.
        const double edge = y - ry + 2 * ry * r.lid;
        cairo_rectangle(cr, x - rx - 2, y - ry - 2, 2 * rx + 4, edge - (y - ry) + 2);
        SetRgb(cr, kSkinShade);
        cairo_fill(cr);
        SetRgb(cr, kNavy);
        cairo_set_line_width(cr, 3.5);
        cairo_move_to(cr, x - rx - 2, edge);
        cairo_curve_to(cr, x - rx / 2, edge + 3, x + rx / 2, edge + 3, x + rx + 2, edge);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    Ellipse(cr, x, y, rx, ry);
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 3.5);
    cairo_stroke(cr);
}

void Features(cairo_t *cr, const Round &r) {
    // Eyes; in the last round they start to cross.
    const double cross = r.m >= 1 ? 4 : 0;
    Eye(cr, kCx - 40, 160, cross, r);
    Eye(cr, kCx + 40, 160, -cross, r);
    // Brows rise and tilt into a jolly look.
    SetRgb(cr, kHair);
    cairo_set_line_width(cr, 8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The right brow rises twice as far as the left, tilting the look: at m = 1, 12 px against 6.
    const double lift = 6 * r.m;
    cairo_move_to(cr, kCx - 60, 128 - 2 * r.m);
    cairo_curve_to(cr, kCx - 48, 118 - lift, kCx - 32, 118 - lift, kCx - 22, 126 - lift);
    cairo_move_to(cr, kCx + 22, 126 - 2 * lift);
    cairo_curve_to(cr, kCx + 32, 116 - 2 * lift, kCx + 48, 118 - 2 * lift, kCx + 60, 128 - lift);
    cairo_stroke(cr);

    // Mouth: a small smile in round 1, a broad open grin by round 5.
    const double half = 24 + 40 * r.m, corner_y = 238 - 8 * r.m, depth = 10 + 30 * r.m;
    // The path is rebuilt for each use, fill, clip and stroke, because each of these clears it.
    auto mouth = [&]() {
        cairo_move_to(cr, kCx - half, corner_y);
        cairo_curve_to(cr, kCx - half / 2, corner_y + 6, kCx + half / 2, corner_y + 6, kCx + half,
                       corner_y);
        cairo_curve_to(cr, kCx + half * 0.7, corner_y + depth * 1.3, kCx - half * 0.7,
                       corner_y + depth * 1.3, kCx - half, corner_y);
        cairo_close_path(cr);
    };
    mouth();
    SetRgb(cr, kMouth);
    cairo_fill(cr);
    // At m 0 only the dark mouth shows; later rounds add a strip of teeth along the top and a
    // tongue, both clipped to the mouth.
    if (r.m > 0) {
        cairo_save(cr);
        mouth();
        cairo_clip(cr);
        SetRgb(cr, kWhite);
        cairo_rectangle(cr, kCx - half, corner_y - 4, 2 * half, 10 + 4 * r.m);
        cairo_fill(cr);
        SetRgb(cr, kTongue);
        Ellipse(cr, kCx + 4, corner_y + depth * 1.05, half * 0.5, depth * 0.42);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    mouth();
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, 4);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    // Laughing creases at the corners.
    if (r.m >= 0.5) {
        cairo_set_line_width(cr, 3);
        // The current path is empty after each stroke, so each arc starts a fresh path; the right
        // crease sweeps the other way with arc_negative, mirroring the left.
        cairo_arc(cr, kCx - half - 2, corner_y - 6, 9, kPi * 0.55, kPi * 1.05);
        cairo_stroke(cr);
        cairo_arc_negative(cr, kCx + half + 2, corner_y - 6, 9, kPi * 0.45, kPi * -0.05);
        cairo_stroke(cr);
    }

    // Moustache over the upper lip.
    SetRgb(cr, kHair);
    cairo_move_to(cr, kCx, 218);
    cairo_curve_to(cr, kCx - 20, 210, kCx - 48, 214, kCx - 58, 232);
    cairo_curve_to(cr, kCx - 62, 238, kCx - 70, 234, kCx - 68, 228);
    cairo_curve_to(cr, kCx - 70, 246, kCx - 40, 246, kCx - 24, 236);
    cairo_curve_to(cr, kCx - 12, 230, kCx - 4, 232, kCx, 234);
    cairo_curve_to(cr, kCx + 4, 232, kCx + 12, 230, kCx + 24, 236);
    cairo_curve_to(cr, kCx + 40, 246, kCx + 70, 246, kCx + 68, 228);
    cairo_curve_to(cr, kCx + 70, 234, kCx + 62, 238, kCx + 58, 232);
    cairo_curve_to(cr, kCx + 48, 214, kCx + 20, 210, kCx, 218);
    cairo_close_path(cr);
    FillOutline(cr, kHair, 3.5);

    // The nose, a little bigger and much redder each round.
    const double nrx = 22 + 5 * r.m, nry = 19 + 4 * r.m;
    Ellipse(cr, kCx, 200, nrx, nry);
    // pow(m, 0.8) reddens sooner than a straight blend: m 0.25 gives about 0.33.
    const Rgb nose = Mix(kNose1, kNose5, std::pow(r.m, 0.8));
    FillOutline(cr, nose, 4.5);
    // Highlight toward the upper left, in the nose colour lightened 60 % toward white.
    SetRgb(cr, Mix(nose, kWhite, 0.6));
    Ellipse(cr, kCx - nrx * 0.4, 200 - nry * 0.4, nrx * 0.28, nry * 0.2);
    cairo_fill(cr);
}

void Hat(cairo_t *cr, const Round &r) {
    cairo_save(cr);
    HatPlace(cr, r);
    // Feather tucked into the band, behind the crown.
    cairo_move_to(cr, 52, -22);
    cairo_curve_to(cr, 80, -56, 100, -66, 112, -70);
    cairo_curve_to(cr, 104, -50, 86, -30, 58, -10);
    cairo_close_path(cr);
    FillOutline(cr, Rgb{222, 70, 52}, 3);
    // Crown.
    cairo_move_to(cr, -72, 0);
    cairo_curve_to(cr, -74, -40, -66, -58, -40, -62);
    cairo_curve_to(cr, -16, -54, 16, -54, 40, -62);
    cairo_curve_to(cr, 66, -58, 74, -40, 72, 0);
    cairo_close_path(cr);
    FillOutline(cr, kFelt, 5);
    SetRgb(cr, kFeltLight);
    cairo_set_line_width(cr, 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, -58, -18);
    cairo_curve_to(cr, -60, -36, -54, -48, -40, -52);
    cairo_stroke(cr);
    // Band.
    cairo_rectangle(cr, -72, -18, 144, 13);
    FillOutline(cr, Rgb{150, 34, 34}, 3);
    // Brim.
    cairo_move_to(cr, -118, 4);
    cairo_curve_to(cr, -100, -16, 100, -16, 118, 4);
    cairo_curve_to(cr, 100, 16, -100, 16, -118, 4);
    cairo_close_path(cr);
    FillOutline(cr, kFelt, 5);
    SetRgb(cr, kFeltLight);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, -96, -2);
    cairo_curve_to(cr, -70, -9, -40, -10, -10, -10);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The text path is built under a move and tilt, then the transform is restored; the path keeps its
// tilted shape. Filling after stroke_preserve covers the inner half of the navy outline.
void Hiccup(cairo_t *cr) {
    UseFont(cr, Font::Display, 22);
    cairo_save(cr);
    cairo_translate(cr, 236, 38);
    cairo_rotate(cr, 0.18);
    cairo_move_to(cr, 0, 0);
    cairo_text_path(cr, "hic!");
    cairo_restore(cr);
    cairo_set_line_width(cr, 5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    SetRgb(cr, kNavy);
    cairo_stroke_preserve(cr);
    SetRgb(cr, kFoam);
    cairo_fill(cr);
}

// The regular as he is in one round: body, head, face and hat.
void Regular(cairo_t *cr, const Round &r) {
    Body(cr, r);
    Head(cr, r);
    Features(cr, r);
    Hat(cr, r);
}

void PaintFace(Canvas &canvas, int round) {
    cairo_t *cr = canvas.cr;
    // round must be 1 to 5, since it indexes kRounds as round - 1.
    const Round &r = kRounds[round - 1];
    SetRgb(cr, kOrange);
    cairo_paint(cr);
    Regular(cr, r);
    Counter(cr);
    if (round == 5) {
        Hiccup(cr);
    }
}

} // namespace

// The first-round figure with no background or counter, drawn onto whatever the caller's context
// holds.
void DrawSoberRegular(cairo_t *cr) {
    Regular(cr, kRounds[0]);
}

void PaintFace1(Canvas &canvas) {
    PaintFace(canvas, 1);
}
void PaintFace2(Canvas &canvas) {
    PaintFace(canvas, 2);
}
void PaintFace3(Canvas &canvas) {
    PaintFace(canvas, 3);
}
void PaintFace4(Canvas &canvas) {
    PaintFace(canvas, 4);
}
void PaintFace5(Canvas &canvas) {
    PaintFace(canvas, 5);
}
