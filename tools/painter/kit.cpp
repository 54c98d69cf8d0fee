// Drawing kit: fonts from files, outlined shapes, colour keying and PNG output.
#include "kit.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "framekit/output.h"

namespace {

// Font files in fonts-dejavu-core, in the order of the Font enumeration.
const char *const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
};
// Must match both the length of kFontFiles and the number of Font enumerators, since UseFont
// indexes cairo_faces by the enumerator's value.
constexpr int kFontCount = 4;

// Set by LoadFonts and cleared by ReleaseFonts; LibraryVersions starts its own library instead, so
// --versions works without loading fonts.
FT_Library library = nullptr;
cairo_font_face_t *cairo_faces[kFontCount] = {};

// Lays a colour out as cairo's native RGB24 word, 0x00RRGGBB, leaving the top byte zero, which
// RGB24 ignores.
uint32_t Pack(Rgb c) {
    return (static_cast<uint32_t>(c.r) << 16) | (static_cast<uint32_t>(c.g) << 8) |
           static_cast<uint32_t>(c.b);
}

Rgb Unpack(uint32_t p) {
    return Rgb{static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255),
               static_cast<int>(p & 255)};
}

// Tag under which each cairo font face keeps its FreeType face, so that the
// FreeType face is closed only when cairo lets go of the font face.
const cairo_user_data_key_t kFaceKey = {};

// Registered as the destroy callback of each cairo face's user data, so cairo calls it once its
// last reference to that face is dropped.
void CloseFace(void *face) {
    FT_Done_Face(static_cast<FT_Face>(face));
}

} // namespace

bool LoadFonts() {
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "zorvik-painter: cannot start FreeType\n");
        return false;
    }
    // Face i comes from kFontFiles[i], so Font::Mono (value 2) gets DejaVuSansMono.ttf.
    for (int i = 0; i < kFontCount; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Face(library, kFontFiles[i], 0, &face) != 0) {
            std::fprintf(stderr,
                         "zorvik-painter: cannot read font %s (package fonts-dejavu-core)\n",
                         kFontFiles[i]);
            return false;
        }
        // From here the FreeType face belongs to the cairo face through the user data set below.
        cairo_faces[i] = cairo_ft_font_face_create_for_ft_face(face, 0);
        if (cairo_font_face_set_user_data(cairo_faces[i], &kFaceKey, face, CloseFace) !=
            CAIRO_STATUS_SUCCESS) {
            FT_Done_Face(face);
            return false;
        }
    }
    return true;
}

// The null checks let this run after LoadFonts stopped partway, as main does when loading fails.
void ReleaseFonts() {
    for (int i = 0; i < kFontCount; ++i) {
        if (cairo_faces[i] != nullptr) {
            cairo_font_face_destroy(cairo_faces[i]);
            cairo_faces[i] = nullptr;
        }
    }
    // Cairo's font caches hold on to the faces; emptying them closes the
    // FreeType faces before FreeType itself goes. No cairo object is alive here.
    cairo_debug_reset_static_data();
    // This comes last, after the reset above has let go of every face made from the library.
    if (library != nullptr) {
        FT_Done_FreeType(library);
        library = nullptr;
    }
}

std::string LibraryVersions() {
    std::string freetype = "unknown";
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) == 0) {
        FT_Int major = 0, minor = 0, patch = 0;
        FT_Library_Version(ft, &major, &minor, &patch);
        freetype =
            std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
        FT_Done_FreeType(ft);
    }
    return std::string("cairo ") + cairo_version_string() + "\npixman " + pixman_version_string() +
           "\nfreetype " + freetype + "\n";
}

// The font must already be loaded, since cairo_faces stays null until LoadFonts fills it.
void UseFont(cairo_t *cr, Font font, double size) {
    cairo_set_font_face(cr, cairo_faces[static_cast<int>(font)]);
    cairo_set_font_size(cr, size);
    // Unhinted outlines with grey antialiasing: the same pixels whatever the
    // desktop's font settings say.
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // Cairo keeps its own copy of the options, so destroying them right after is fine.
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

void SetRgb(cairo_t *cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// The result is not clamped, so t outside 0..1 extrapolates. For example, with a = kNavy and b =
// kWhite at t = 0.5, red is 20 + 235 * 0.5 = 137.5, which lround makes 138.
Rgb Mix(Rgb a, Rgb b, double t) {
    return Rgb{static_cast<int>(std::lround(a.r + (b.r - a.r) * t)),
               static_cast<int>(std::lround(a.g + (b.g - a.g) * t)),
               static_cast<int>(std::lround(a.b + (b.b - a.b) * t))};
}

void FillOutline(cairo_t *cr, Rgb fill, double width) {
    SetRgb(cr, fill);
    cairo_fill_preserve(cr);
    SetRgb(cr, kNavy);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

// Corners go clockwise from the top right. new_sub_path stops the first arc being joined to an
// earlier current point. r should not exceed half of w or h.
void RoundedRect(cairo_t *cr, double x, double y, double w, double h, double r) {
    const double pi = M_PI;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void Ellipse(cairo_t *cr, double cx, double cy, double rx, double ry) {
    // The scale turns a unit circle into the ellipse. Restoring afterwards leaves the path in
    // place but returns the matrix, so a later stroke has an even line width.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}

double TextWidth(cairo_t *cr, const char *text) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text, &ext);
    // This is the advance, not the ink width, so centring counts the glyphs' side bearings.
    return ext.x_advance;
}

void DrawText(cairo_t *cr, const char *text, double x, double y, Rgb c) {
    SetRgb(cr, c);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text);
}

void DrawTextCentred(cairo_t *cr, const char *text, double cx, double y, Rgb c) {
    DrawText(cr, text, cx - TextWidth(cr, text) / 2, y, c);
}

Canvas::Canvas(int width, int height, bool alpha)
    : w(width), h(height), surface(cairo_image_surface_create(
                               alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height)),
      cr(cairo_create(surface)) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
}

Canvas::~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Keeps the top 5, 6 and 5 bits. For kKey {255, 0, 255}: 31 << 11 | 0 << 5 | 31 = 0xF81F.
unsigned Rgb565(Rgb c) {
    return (static_cast<unsigned>(c.r >> 3) << 11) | (static_cast<unsigned>(c.g >> 2) << 5) |
           static_cast<unsigned>(c.b >> 3);
}

void PaintKeyed(Canvas &canvas, RowBackground background, SpriteDraw draw) {
    cairo_t *cr = canvas.cr;
    // Each row is filled in its own colour, so a background can change colour from one row to the
    // next.
    for (int y = 0; y < canvas.h; ++y) {
        SetRgb(cr, background(y));
        cairo_rectangle(cr, 0, y, canvas.w, 1);
        cairo_fill(cr);
    }
    cairo_save(cr);
    draw(cr);
    cairo_restore(cr);

    // The same drawing into an alpha-only surface tells which pixels the object touches.
    cairo_surface_t *mask = cairo_image_surface_create(CAIRO_FORMAT_A8, canvas.w, canvas.h);
    cairo_t *mcr = cairo_create(mask);
    cairo_set_antialias(mcr, CAIRO_ANTIALIAS_GRAY);
    // Draws again on a blank A8 surface. A coverage of zero then marks a pixel the object leaves
    // untouched, even where its colour matches the background.
    draw(mcr);
    cairo_destroy(mcr);
    cairo_surface_flush(mask);
    // Both flushes must come before the raw pixel data is read.
    cairo_surface_flush(canvas.surface);

    const unsigned char *coverage = cairo_image_surface_get_data(mask);
    const int mask_stride = cairo_image_surface_get_stride(mask);
    unsigned char *pixels = cairo_image_surface_get_data(canvas.surface);
    const int stride = cairo_image_surface_get_stride(canvas.surface);
    const unsigned key565 = Rgb565(kKey);
    for (int y = 0; y < canvas.h; ++y) {
        uint32_t *row = reinterpret_cast<uint32_t *>(pixels + y * stride);
        for (int x = 0; x < canvas.w; ++x) {
            bool outside = coverage[y * mask_stride + x] == 0;
            if (x == 0 && y == 0) {
                outside = true; // the loader takes its key from here
            }
            if (outside) {
                row[x] = Pack(kKey);
                continue;
            }
            Rgb c = Unpack(row[x]);
            // A pixel exactly equal to the key also matches in 565, so this one test covers both
            // cases.
            if (Rgb565(c) == key565) {
                // Move green by two 565 steps, away from the key's own green.
                c.g = c.g >= 128 ? c.g - 8 : c.g + 8;
                row[x] = Pack(c);
            }
        }
    }
    // Tells cairo that the pixels changed behind its back, before the surface is used again.
    cairo_surface_mark_dirty(canvas.surface);
    cairo_surface_destroy(mask);
}

namespace {

// Hands cairo's PNG bytes to the open file.
cairo_status_t WriteToFile(void *file, const unsigned char *data, unsigned int length) {
    // A short write returns an error status, and cairo then stops writing the PNG.
    return std::fwrite(data, 1, length, static_cast<FILE *>(file)) == length
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_WRITE_ERROR;
}

} // namespace

bool WritePng(const Canvas &canvas, const std::string &path) {
    // Makes sure any drawing cairo still has pending is in the pixels before encoding.
    cairo_surface_flush(canvas.surface);
    framekit::SafeOutput out;
    std::string error;
    if (!out.Open(path, error)) {
        std::fprintf(stderr, "zorvik-painter: %s\n", error.c_str());
        return false;
    }
    cairo_status_t status =
        cairo_surface_write_to_png_stream(canvas.surface, WriteToFile, out.file());
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "zorvik-painter: cannot write %s: %s\n", path.c_str(),
                     cairo_status_to_string(status));
        return false;
    }
    // Until this succeeds, the written bytes do not count as the finished file.
    if (!out.Commit(error)) {
        std::fprintf(stderr, "zorvik-painter: %s\n", error.c_str());
        return false;
    }
    return true;
}
