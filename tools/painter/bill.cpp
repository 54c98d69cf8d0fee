// The bill of the bill scenes and the tally mark the waiter adds to it each round.
#include "pictures.h"

#include <cmath>

namespace {

constexpr double kPi = M_PI;

// Printed and pencilled ink on the paper.
const Rgb kInk{44, 50, 80};
const Rgb kGraphite{56, 62, 84};

// Left and right edges of the paper, and the zigzag of its torn-off bottom.
constexpr double kPaperL = 8, kPaperR = 200, kToothHigh = 336, kToothLow = 346;
constexpr int kTeeth = 16;

void PaperPath(cairo_t *cr, double dx, double dy) {
    cairo_move_to(cr, kPaperL + dx, -10 + dy);
    cairo_line_to(cr, kPaperR + dx, -10 + dy);
    const double step = (kPaperR - kPaperL) / kTeeth;
    for (int i = kTeeth; i >= 0; --i) {
        double y = (i % 2 == 0) ? kToothHigh : kToothLow;
        if (i == kTeeth || i == 0) {
            y = (kToothHigh + kToothLow) / 2;
        }
        cairo_line_to(cr, kPaperL + i * step + dx, y + dy);
    }
    cairo_close_path(cr);
}

void Dashes(cairo_t *cr, double y) {
    const double dash[] = {5, 4};
    cairo_set_dash(cr, dash, 2, 0);
    SetRgb(cr, kInk);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, kPaperL + 14, y);
    cairo_line_to(cr, kPaperR - 14, y);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
}

} // namespace

// The bill hangs from the top of the screen at (271, 0) over the orange block.
// Its tally area (x 30-182, y 249-306 here) stays plain paper: the marks are
// opaque pictures of that same paper.
void PaintBill(Canvas &canvas) {
    cairo_t *cr = canvas.cr;
    SetRgb(cr, kOrange);
    cairo_paint(cr);
    // Shadow to the lower right, away from the light.
    PaperPath(cr, 5, 4);
    SetRgb(cr, Rgb{206, 160, 0});
    cairo_fill(cr);
    PaperPath(cr, 0, 0);
    FillOutline(cr, kPaper, 3.5);

    const double cx = (kPaperL + kPaperR) / 2;
    // A red drawing pin holds it up.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, 14, 6, 0, 2 * kPi);
    FillOutline(cr, Rgb{200, 44, 40}, 2.5);
    SetRgb(cr, kWhite);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx - 2, 12, 1.8, 0, 2 * kPi);
    cairo_fill(cr);

    UseFont(cr, Font::MonoBold, 22);
    DrawTextCentred(cr, "U ZORVIKA", cx, 48, kInk);
    UseFont(cr, Font::Mono, 11);
    DrawTextCentred(cr, "hostinec a v\u00fd\u010dep", cx, 64, kInk);
    Dashes(cr, 76);

    UseFont(cr, Font::Mono, 13);
    const double left = kPaperL + 14;
    struct Line {
        const char *item, *price;
        double y;
    };
    const Line lines[] = {
        {"st\u016fl \u010d. 7", "#042", 98},
        {"pivo 12\u00b0 0,5 l", "39,-", 124},
        {"topinka", "45,-", 144},
        {"utopenec", "52,-", 164},
        {"hermel\u00edn", "68,-", 184},
    };
    for (const Line &l : lines) {
        DrawText(cr, l.item, left, l.y, kInk);
        DrawText(cr, l.price, kPaperR - 14 - TextWidth(cr, l.price), l.y, kInk);
    }
    Dashes(cr, 198);
    UseFont(cr, Font::MonoBold, 14);
    DrawText(cr, "PIVA:", left, 232, kInk);

    Dashes(cr, 316);
    UseFont(cr, Font::Mono, 12);
    DrawTextCentred(cr, "d\u011bkujeme!", cx, 330, kInk);
}

// One pencil stroke, a little bent and pressed harder in the middle, on the
// bill's paper; four of them stand 38 px apart.
void PaintTallyMark(Canvas &canvas) {
    cairo_t *cr = canvas.cr;
    SetRgb(cr, kPaper);
    cairo_paint(cr);
    const int samples = 24;
    double cx[samples + 1], cy[samples + 1], half[samples + 1];
    for (int i = 0; i <= samples; ++i) {
        double t = static_cast<double>(i) / samples;
        cx[i] = 18.5 - 8.0 * t + 1.6 * std::sin(t * kPi * 1.3);
        cy[i] = 5 + 48 * t;
        half[i] = 1.5 + 1.3 * std::sin(t * kPi) + 0.3 * (1 - t);
    }
    // Outline of the stroke: down one side, back up the other.
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k <= samples; ++k) {
            int i = side == 0 ? k : samples - k;
            int a = i > 0 ? i - 1 : i, b = i < samples ? i + 1 : i;
            double dx = cx[b] - cx[a], dy = cy[b] - cy[a];
            double n = std::hypot(dx, dy);
            double sgn = side == 0 ? 1 : -1;
            cairo_line_to(cr, cx[i] - sgn * dy / n * half[i], cy[i] + sgn * dx / n * half[i]);
        }
    }
    cairo_close_path(cr);
    SetRgb(cr, kGraphite);
    cairo_fill(cr);
    // Round ends and the little hook where the pencil landed.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx[0], cy[0], half[0], 0, 2 * kPi);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx[samples], cy[samples], half[samples], 0, 2 * kPi);
    cairo_fill(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 1.8);
    cairo_move_to(cr, cx[0] - 3.5, cy[0] + 2.5);
    cairo_curve_to(cr, cx[0] - 2, cy[0] - 0.5, cx[0] - 0.5, cy[0] - 0.5, cx[0], cy[0]);
    cairo_stroke(cr);
}
