// The program's icon: the regular from the face scene, head and hat, on an orange
// tile with a navy rim, painted afresh at every size so small icons stay sharp.
#include "pictures.h"

void PaintIcon(Canvas &canvas) {
    cairo_t *cr = canvas.cr;
    const double size = canvas.w;
    const double margin = size / 32;
    const double tile = size - 2 * margin;
    const double rim = size >= 48 ? size / 64 : 1;

    // The tile, its rounded corners left transparent.
    RoundedRect(cr, margin, margin, tile, tile, tile / 6);
    cairo_save(cr);
    cairo_clip_preserve(cr);
    SetRgb(cr, kOrange);
    cairo_fill(cr);

    // The face picture's region around the head and hat (x 12..303, y 4..295)
    // fills the tile; the shoulders are cut off at its lower edge.
    const double region = 291;
    cairo_translate(cr, margin, margin);
    cairo_scale(cr, tile / region, tile / region);
    cairo_translate(cr, -12, -4);
    DrawSoberRegular(cr);
    cairo_restore(cr);

    RoundedRect(cr, margin + rim / 2, margin + rim / 2, tile - rim, tile - rim, tile / 6);
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, rim);
    cairo_stroke(cr);
}
