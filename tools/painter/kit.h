// Drawing kit shared by the picture painters: colours, fonts, outlined shapes,
// colour-keyed sprites and PNG output.
#pragma once

#include <cairo.h>

#include <string>

// An 8-bit-per-channel colour.
struct Rgb {
    int r, g, b;
};

// The show's three band colours.
constexpr Rgb kBlue{38, 115, 201};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kOrange{238, 196, 0};

// Outline colour of every object: a deep navy that reads on orange and on blue.
constexpr Rgb kNavy{20, 30, 60};

// Palette beyond the bands.
constexpr Rgb kAmber{200, 120, 20};
constexpr Rgb kGold{250, 190, 40};
constexpr Rgb kFoam{255, 248, 225};
constexpr Rgb kGlassLight{232, 242, 255};
constexpr Rgb kPaper{250, 244, 228};

// Key colour of the colour-keyed sprites; nothing else in them may share its 16-bit value.
constexpr Rgb kKey{255, 0, 255};

// The fonts the painters use, loaded from files of the Debian package fonts-dejavu-core.
enum class Font { Display, Text, Mono, MonoBold };

// Loads the fonts; prints what failed and returns false when a font file cannot be read.
bool LoadFonts();

// Releases the fonts.
void ReleaseFonts();

// The versions of the libraries that decide the pictures' pixels, as in use at run
// time, one "name version" line each: cairo, pixman (which cairo paints with) and
// FreeType (which renders the letters).
std::string LibraryVersions();

// Selects a font at a size in pixels, unhinted, so that output is the same on every run.
void UseFont(cairo_t *cr, Font font, double size);

// Sets the source colour, fully opaque.
void SetRgb(cairo_t *cr, Rgb c);

// Linear mix of two colours: t = 0 gives a, t = 1 gives b.
Rgb Mix(Rgb a, Rgb b, double t);

// Fills the current path with fill, then strokes it navy with the given width; clears the path.
void FillOutline(cairo_t *cr, Rgb fill, double width);

// Adds a rectangle with rounded corners of radius r to the path.
void RoundedRect(cairo_t *cr, double x, double y, double w, double h, double r);

// Adds an ellipse centred at (cx, cy) with radii rx and ry to the path.
void Ellipse(cairo_t *cr, double cx, double cy, double rx, double ry);

// Width of a string in the current font, in pixels.
double TextWidth(cairo_t *cr, const char *text);

// Draws text with its baseline starting at (x, y) in colour c.
void DrawText(cairo_t *cr, const char *text, double x, double y, Rgb c);

// Draws text centred on column cx with its baseline at y in colour c.
void DrawTextCentred(cairo_t *cr, const char *text, double cx, double y, Rgb c);

// A picture being painted: a cairo image surface and its context; opaque RGB24
// unless made with alpha (ARGB32, for the icon).
struct Canvas {
    Canvas(int w, int h, bool alpha = false);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    int w, h;
    cairo_surface_t *surface;
    cairo_t *cr;
};

// The colour shown behind a sprite at one of its rows (its own coordinates).
using RowBackground = Rgb (*)(int y);

// Draws a sprite's object in its own coordinates; called once for colour, once for coverage.
using SpriteDraw = void (*)(cairo_t *cr);

// Paints a colour-keyed sprite: the object is drawn over the colours it is shown on,
// so its soft edges blend toward them, and every pixel it does not touch at all
// becomes the key colour. The top-left pixel must lie outside the object; any
// other pixel that would match the key in 16-bit RGB565 or 24-bit RGB is nudged
// away from it.
void PaintKeyed(Canvas &canvas, RowBackground background, SpriteDraw draw);

// Writes the canvas as a PNG file (opaque RGB, or RGBA for a canvas with alpha),
// under a temporary name renamed into place once complete, so that a failed write
// leaves an existing file as it was; prints the reason and returns false on failure.
bool WritePng(const Canvas &canvas, const std::string &path);

// The 16-bit RGB565 value of a colour, as the display format keeps it.
unsigned Rgb565(Rgb c);
