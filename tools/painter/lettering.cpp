// Lettering: the logo, the two closing lines and the credits column, dark navy on
// the orange panel.
#include "pictures.h"

#include <algorithm>

namespace {

const Rgb kRole{150, 56, 20};
const Rgb kTextShadow{200, 140, 0};

// Adds text to the path scaled to fill the box (x, y, w, h) with its ink, as
// large as fits; when stretch is set, the width is filled as well.
void FittedTextPath(cairo_t *cr, const char *text, double x, double y, double w, double h,
                    bool stretch) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text, &ext);
    double sy = h / ext.height;
    double sx = stretch ? w / ext.width : std::min(sy, w / ext.width);
    if (!stretch) {
        sy = sx;
    }
    double ink_w = ext.width * sx, ink_h = ext.height * sy;
    cairo_save(cr);
    cairo_translate(cr, x + (w - ink_w) / 2, y + (h - ink_h) / 2);
    cairo_scale(cr, sx, sy);
    cairo_move_to(cr, -ext.x_bearing, -ext.y_bearing);
    cairo_text_path(cr, text);
    cairo_restore(cr);
}

// Adds the word ZORVIK to the path, filling the box (x, y, w, h) and slanted
// forward about the box's middle row, the way the logo slides in.
void WordmarkPath(cairo_t *cr, double x, double y, double w, double h) {
    UseFont(cr, Font::Display, 100);
    cairo_matrix_t slant;
    cairo_matrix_init(&slant, 1, 0, -0.2, 1, 0.2 * (y + h / 2), 0);
    cairo_save(cr);
    cairo_transform(cr, &slant);
    FittedTextPath(cr, "ZORVIK", x, y, w, h, true);
    cairo_restore(cr);
}

// One closing line: navy letters with a short drop shadow on orange.
void ClosingLine(Canvas &canvas, const char *text, double pad) {
    cairo_t *cr = canvas.cr;
    SetRgb(cr, kOrange);
    cairo_paint(cr);
    UseFont(cr, Font::Display, 100);
    const double shadow = canvas.h >= 30 ? 3 : 2;
    FittedTextPath(cr, text, pad + shadow, pad + shadow, canvas.w - 2 * pad - shadow,
                   canvas.h - 2 * pad - shadow, false);
    SetRgb(cr, kTextShadow);
    cairo_fill(cr);
    FittedTextPath(cr, text, pad, pad, canvas.w - 2 * pad - shadow, canvas.h - 2 * pad - shadow,
                   false);
    SetRgb(cr, kNavy);
    cairo_fill(cr);
}

} // namespace

// The logo rests at (220, 379) on the opening screen, where rows 0-38 here lie on
// the orange field and the rest on the white band below it. It is drawn as six
// faint copies, so it is all bold solid letters.
void PaintLogo(Canvas &canvas) {
    cairo_t *cr = canvas.cr;
    SetRgb(cr, kOrange);
    cairo_paint(cr);
    cairo_rectangle(cr, 0, 39, canvas.w, canvas.h - 39);
    SetRgb(cr, kWhite);
    cairo_fill(cr);
    // A thick outline makes the letters heavier still.
    WordmarkPath(cr, 14, 8, canvas.w - 28, canvas.h - 16);
    cairo_set_line_width(cr, 5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    SetRgb(cr, kNavy);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
}

// First closing line, crossing right to left along y 230 (at most 900 wide).
void PaintText1(Canvas &canvas) {
    ClosingLine(canvas, "FIVE ROUNDS, ONE BILL AND A FLY \u2022 THANKS FOR STAYING!", 5);
}

// Second closing line, left to right along y 208, just above the first one:
// at most 22 rows so that it never covers it.
void PaintText2(Canvas &canvas) {
    ClosingLine(canvas, "NA ZDRAV\u00cd!", 2);
}

// The credits column, scrolling up through the middle of the closing panel.
void PaintCredits(Canvas &canvas) {
    cairo_t *cr = canvas.cr;
    SetRgb(cr, kOrange);
    cairo_paint(cr);
    const double cx = canvas.w / 2.0;

    WordmarkPath(cr, 20, 28, canvas.w - 40, 44);
    SetRgb(cr, kNavy);
    cairo_fill(cr);
    UseFont(cr, Font::Text, 17);
    DrawTextCentred(cr, "a night at the pub", cx, 106, kNavy);
    DrawTextCentred(cr, "in five rounds", cx, 128, kNavy);

    struct Credit {
        const char *role, *name1, *name2;
    };
    const Credit credits[] = {
        {"code", "maltman", nullptr},
        {"pictures", "dr. pipa", nullptr},
        {"music", "tapster", nullptr},
        {"timeline", "korbel & son", nullptr},
        {"the bill", "pan vrchn\u00ed", nullptr},
        {"the fly", "herself", nullptr},
        {"the bubbles", "CO\u2082", nullptr},
        {"thanks to", "everyone", "at the bar"},
    };
    double y = 190;
    for (const Credit &c : credits) {
        UseFont(cr, Font::Text, 16);
        DrawTextCentred(cr, c.role, cx, y, kRole);
        UseFont(cr, Font::Display, 25);
        DrawTextCentred(cr, c.name1, cx, y + 32, kNavy);
        y += 32;
        if (c.name2 != nullptr) {
            DrawTextCentred(cr, c.name2, cx, y + 30, kNavy);
            y += 30;
        }
        y += 52;
    }
    // Still on screen when the show ends.
    UseFont(cr, Font::Display, 100);
    FittedTextPath(cr, "na zdrav\u00ed!", 24, y + 14, canvas.w - 48, 40, false);
    SetRgb(cr, kNavy);
    cairo_fill(cr);
    UseFont(cr, Font::Text, 16);
    DrawTextCentred(cr, "see you next round", cx, y + 88, kNavy);
}
