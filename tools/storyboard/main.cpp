// zorvik-storyboard: frames of the show, painted through its own code, as PNG files,
// and a contact sheet with one frame per scene.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <cairo.h>
#include <sys/stat.h>

#include "framekit/framekit.h"
#include "framekit/image.h"
#include "framekit/numbers.h"
#include "framekit/output.h"
#include "script/script.h"
#include "shell/shell.h"

namespace {

// Printed to standard output for --help; errors in the arguments get a shorter message on standard
// error instead.
const char *const kUsage =
    "Usage: zorvik-storyboard [--out DIR] [--sheet FILE] [FRAME ...]\n"
    "Paints frames of the show through its own code (the script run for every\n"
    "frame in order, each picture painted on a 640x480 16-bit screen), from gfx/\n"
    "in the working directory, and writes them as PNG.\n"
    "\n"
    "  FRAME ...     frames to write, 0-11200, as DIR/frame_NNNNN.png\n"
    "  --out DIR     folder for the frames (default storyboard)\n"
    "  --sheet FILE  write the contact sheet, one frame per scene, to FILE\n"
    "  --help        this text\n"
    "\n"
    "With no frames and no --sheet, the contact sheet goes to storyboard.png.\n";

// One panel of the contact sheet: a frame and what it shows.
struct Panel {
    // A key into the painted frames: WriteSheet looks it up with at(), which throws for a panel
    // that PaintFrames did not keep.
    int frame;
    const char *caption;
};

// One frame per scene, in show order. The glasses touch when the copy 3 frames
// behind reaches the path's closest point (event frame + 30).
const Panel kPanels[] = {
    {250, "opening: the logo slides in"},
    {2000, "face, round 1"},
    {2233, "glasses clink"},
    {3250, "a bubble rises"},
    {4150, "the fly"},
    {5300, "the bill, four marks"},
    {5700, "face, round 5"},
    {6700, "closing texts"},
    {9500, "credits"},
};

// Contact sheet layout, pixels.
const int kColumns = 3;
// At 320x240 each panel is the screen scaled by exactly 0.5 in both directions.
const int kPanelW = 320; // half the screen
const int kPanelH = 240;
const int kGap = 16;
// Room below each panel for its caption, whose baseline sits 18 pixels under the panel.
const int kCaptionH = 26;
// Height of the title strip; the title's baseline is at y 30 inside it.
const int kTitleH = 44;

int Fail(const std::string &message) {
    std::fprintf(stderr, "zorvik-storyboard: %s\n", message.c_str());
    return 1;
}

// The screen as a cairo picture (32-bit xRGB), through the exact 16-bit colours.
cairo_surface_t *ScreenToCairo(const framekit::RgbConverter &rgb) {
    // Cairo is flushed before its pixel data is written directly and marked dirty afterwards, so
    // that it picks up the new contents.
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, screen->w, screen->h);
    cairo_surface_flush(s);
    unsigned char *data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < screen->h; ++y) {
        const Uint16 *src = reinterpret_cast<const Uint16 *>(static_cast<Uint8 *>(screen->pixels) +
                                                             y * screen->pitch);
        std::uint32_t *dst = reinterpret_cast<std::uint32_t *>(data + y * stride);
        for (int x = 0; x < screen->w; ++x) {
            dst[x] = rgb.Rgb(src[x]);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// The PNG stream callback: closure is the output FILE, and a short write is reported to cairo as a
// write error.
cairo_status_t WriteToFile(void *closure, const unsigned char *data, unsigned int length) {
    FILE *f = static_cast<FILE *>(closure);
    return std::fwrite(data, 1, length, f) == length ? CAIRO_STATUS_SUCCESS
                                                     : CAIRO_STATUS_WRITE_ERROR;
}

// Lays the panels out on a dark sheet with their captions and writes it as PNG.
bool WriteSheet(const std::string &path, const std::map<int, cairo_surface_t *> &frames,
                std::string &error) {
    // With the 9 panels and 3 columns this gives 3 rows, a width of 3*320 + 4*16 = 1024 and a
    // height of 44 + 3*(240+26+16) + 8 = 898.
    const int count = int(sizeof kPanels / sizeof kPanels[0]);
    const int rows = (count + kColumns - 1) / kColumns;
    const int width = kColumns * kPanelW + (kColumns + 1) * kGap;
    const int height = kTitleH + rows * (kPanelH + kCaptionH + kGap) + kGap / 2;
    cairo_surface_t *sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(sheet);
    cairo_set_source_rgb(cr, 0.13, 0.13, 0.15);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 20);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
    cairo_move_to(cr, kGap, 30);
    cairo_show_text(cr, "Zorvik storyboard: one frame per scene (100 frames a second)");
    for (int i = 0; i < count; ++i) {
        // Example: panel 4 goes in column 1, row 1, so x = 16 + 336 = 352 and y = 44 + 282 = 326.
        int x = kGap + (i % kColumns) * (kPanelW + kGap);
        int y = kTitleH + (i / kColumns) * (kPanelH + kCaptionH + kGap);
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, double(kPanelW) / kScreenWidth, double(kPanelH) / kScreenHeight);
        cairo_set_source_surface(cr, frames.at(kPanels[i].frame), 0, 0);
        // A smoothing filter for the half-size downscale, so thin lines blend instead of dropping
        // out.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
        // snprintf cuts a caption that is too long to fit the buffer instead of overflowing it.
        char caption[96];
        std::snprintf(caption, sizeof caption, "frame %d  \xc2\xb7  %s", kPanels[i].frame,
                      kPanels[i].caption);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        cairo_move_to(cr, x, y + kPanelH + 18);
        cairo_show_text(cr, caption);
    }
    cairo_destroy(cr);
    framekit::SafeOutput out;
    bool ok = out.Open(path, error);
    if (ok &&
        cairo_surface_write_to_png_stream(sheet, WriteToFile, out.file()) != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    // The output is committed only when the whole PNG was written.
    ok = ok && out.Commit(error);
    cairo_surface_destroy(sheet);
    return ok;
}

// What the command line asked for.
struct Request {
    std::string out_dir = "storyboard";
    std::string sheet_path;
    // Kept in the order given, duplicates included; FramesToPaint sorts them and removes
    // duplicates.
    std::vector<int> wanted; // frames to write as PNG files
};

enum class Parsed { kRun, kHelp, kError };

// Reads the command line into request; kError after a message on standard error.
Parsed ParseArgs(int argc, char **argv, Request &request) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return Parsed::kHelp;
        }
        // An option is taken only when a non-empty value follows it; otherwise it falls through
        // and is rejected below because it starts with '-'.
        if ((arg == "--out" || arg == "--sheet") && i + 1 < argc && argv[i + 1][0] != '\0') {
            (arg == "--out" ? request.out_dir : request.sheet_path) = argv[++i];
            continue;
        }
        int f;
        // The leading '-' check makes an unknown option an error rather than a number.
        if (arg.empty() || arg[0] == '-' || !framekit::ParseWhole(arg.c_str(), 0, kLastFrame, f)) {
            std::fprintf(stderr,
                         "zorvik-storyboard: '%s' is neither an option nor a frame number "
                         "0-%d\nTry 'zorvik-storyboard --help'.\n",
                         arg.c_str(), kLastFrame);
            return Parsed::kError;
        }
        request.wanted.push_back(f);
    }
    if (request.wanted.empty() && request.sheet_path.empty()) {
        request.sheet_path = "storyboard.png";
    }
    return Parsed::kRun;
}

// Whether frame f has a panel on the contact sheet.
bool IsPanel(int f) {
    for (const Panel &p : kPanels) {
        if (p.frame == f) {
            return true;
        }
    }
    return false;
}

// Every frame to paint, in show order: the script only runs forwards.
std::vector<int> FramesToPaint(const Request &request) {
    std::vector<int> frames = request.wanted;
    if (!request.sheet_path.empty()) {
        for (const Panel &p : kPanels) {
            frames.push_back(p.frame);
        }
    }
    // Example: wanted {5300, 10, 10} with the sheet gives 10, 250, 2000, 2233, ... 9500, with 5300
    // painted once and each frame in rising order.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

// Paints the frames, writes the wanted ones as PNG files and keeps the sheet's
// panels in sheet_frames. Returns the exit status.
int PaintFrames(const Request &request, std::map<int, cairo_surface_t *> &sheet_frames) {
    framekit::RgbConverter rgb(screen->format);
    framekit::FrameStepper stepper;
    std::string error;
    for (int f : FramesToPaint(request)) {
        if (!stepper.Paint(f)) {
            return Fail("the script stopped before frame " + std::to_string(f));
        }
        // A frame can be both wanted and a panel, so both checks run for it.
        if (std::find(request.wanted.begin(), request.wanted.end(), f) != request.wanted.end()) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame_%05d.png", f);
            if (!framekit::WritePngFile(request.out_dir + name, framekit::PictureOf(screen), rgb,
                                        error)) {
                return Fail(error);
            }
        }
        if (!request.sheet_path.empty() && IsPanel(f)) {
            // The screen is copied because the next frame's painting overwrites it; the map owns
            // the copy until main destroys it.
            sheet_frames[f] = ScreenToCairo(rgb);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Request request;
    switch (ParseArgs(argc, argv, request)) {
    case Parsed::kHelp:
        std::fputs(kUsage, stdout);
        return 0;
    case Parsed::kError:
        return 2;
    case Parsed::kRun:
        break;
    }
    framekit::InstallInterruptCleanup();
    // The folder is made only when frames are to be written; an existing entry with that name is
    // accepted here, and a problem with it shows up when the first file is written.
    if (!request.wanted.empty() && mkdir(request.out_dir.c_str(), 0777) != 0 && errno != EEXIST) {
        return Fail("cannot create folder " + request.out_dir + ": " + std::strerror(errno));
    }
    std::string error;
    if (!framekit::OpenShow(error)) {
        return Fail(error);
    }
    std::map<int, cairo_surface_t *> sheet_frames;
    int status = PaintFrames(request, sheet_frames);
    // The show is closed before the sheet is written, which uses only the copies kept in
    // sheet_frames.
    framekit::CloseShow();
    // No sheet is written once painting or writing a frame has failed.
    if (status == 0 && !request.sheet_path.empty() &&
        !WriteSheet(request.sheet_path, sheet_frames, error)) {
        status = Fail(error);
    }
    // Every kept copy is freed, on failure as well as on success.
    for (auto &entry : sheet_frames) {
        cairo_surface_destroy(entry.second);
    }
    return status;
}
