// The show's pictures: the painter regenerates the committed files exactly, and
// the committed files fit the scenes they are shown in.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.h"

namespace {

// The file names (without ".png") of the pictures in a folder, sorted.
std::vector<std::string> PictureNames(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".png") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every file name in a folder, sorted.
std::vector<std::string> FileNames(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The committed pictures, all of which the painter makes.
const std::vector<std::string> &Committed() {
    static const std::vector<std::string> names =
        PictureNames(std::string(ZORVIK_SOURCE_DIR) + "/gfx");
    return names;
}

using Surface = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

std::string CommittedPath(const std::string &name) {
    return std::string(ZORVIK_SOURCE_DIR) + "/gfx/" + name + ".png";
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture file converted to 32-bit 0xRRGGBB, or to 16-bit RGB565 as the show's
// default display holds it.
Surface Load(const std::string &path, int bpp) {
    Surface raw(IMG_Load(path.c_str()), SDL_FreeSurface);
    if (!raw) {
        return Surface(nullptr, SDL_FreeSurface);
    }
    SDL_PixelFormat format{};
    SDL_Surface *shape =
        bpp == 16 ? SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 16, 0xF800, 0x07E0, 0x001F, 0)
                  : SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    format = *shape->format;
    Surface converted(SDL_ConvertSurface(raw.get(), &format, SDL_SWSURFACE), SDL_FreeSurface);
    SDL_FreeSurface(shape);
    return converted;
}

Surface LoadGfx(const std::string &name, int bpp = 32) {
    return Load(CommittedPath(name), bpp);
}

Uint32 Pixel(SDL_Surface *s, int x, int y) {
    const Uint8 *row = static_cast<const Uint8 *>(s->pixels) + y * s->pitch;
    if (s->format->BytesPerPixel == 2) {
        return reinterpret_cast<const Uint16 *>(row)[x];
    }
    return reinterpret_cast<const Uint32 *>(row)[x] & 0xFFFFFF;
}

// Band colours as the 16-bit display stores them.
Uint32 Map565(Uint32 rgb) {
    return ((rgb >> 19 & 31) << 11) | ((rgb >> 10 & 63) << 5) | (rgb >> 3 & 31);
}

const Uint32 kBlue = 0x2673C9, kWhite = 0xFFFFFF, kOrange = 0xEEC400;

// What the painters leave on the screen at (x, y) in each scene.
Uint32 FaceScene(int x, int) {
    return x < 80 ? kWhite : x < 423 ? kOrange : x < 458 ? kWhite : kBlue;
}
Uint32 GlassesScene(int x, int y) {
    if (y < 78) {
        return kBlue;
    }
    if (x < 36 || (x >= 458 && x < 542)) {
        return kWhite;
    }
    if (x < 458) {
        return kOrange;
    }
    return (y >= 222 && y <= 304) ? kWhite : kBlue;
}
Uint32 BillScene(int x, int y) {
    if (x >= 126 && x < 152 && y <= 436) {
        return kWhite;
    }
    if (x >= 152 && y <= 354) {
        return kOrange;
    }
    return (x >= 152 && y <= 436) ? kWhite : kBlue;
}
Uint32 OpeningScene(int, int y) {
    return y < 418 ? kOrange : kWhite;
}
Uint32 ClosingPanel(int, int) {
    return kOrange;
}

} // namespace

// The painter writes all 19 pictures exactly as they are committed in gfx/.
TEST(PainterTest, RegeneratesTheCommittedPicturesExactly) {
    TempDir out;
    ASSERT_FALSE(out.path().empty());
    RunResult r = RunProgram({ZORVIK_PAINTER, out.path()}, {}, ZORVIK_SOURCE_DIR, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Committed().size(), 19u);
    EXPECT_EQ(PictureNames(out.path()), Committed()) << "pictures made and committed differ";
    for (const std::string &name : Committed()) {
        std::string fresh = ReadFile(out.path() + "/" + name + ".png");
        std::string committed = ReadFile(CommittedPath(name));
        ASSERT_FALSE(fresh.empty()) << name << " was not written";
        if (fresh != committed) {
            // Say whether the picture itself changed or only its encoding.
            Surface a = Load(out.path() + "/" + name + ".png", 32), b = LoadGfx(name);
            bool same_pixels = a && b && a->w == b->w && a->h == b->h;
            for (int y = 0; same_pixels && y < a->h; ++y) {
                for (int x = 0; same_pixels && x < a->w; ++x) {
                    same_pixels = Pixel(a.get(), x, y) == Pixel(b.get(), x, y);
                }
            }
            ADD_FAILURE() << name << ".png differs from the committed file"
                          << (same_pixels ? " (same pixels, different encoding)"
                                          : " (different pixels)");
        }
    }
}

// A regeneration whose writes fail partway, cut off by a file size limit below the
// larger pictures, leaves every existing picture either as it was or replaced by the
// whole new one, and no temporary file behind: whether the limit's signal ends the
// painter or, ignored, makes the write fail.
TEST(PainterTest, FailedWriteLeavesExistingPicturesWhole) {
    const std::string old = "the picture as it was";
    for (bool ignore_signal : {false, true}) {
        SCOPED_TRACE(ignore_signal ? "write fails" : "signal ends the painter");
        TempDir out;
        for (const std::string &name : Committed()) {
            std::ofstream(out.path() + "/" + name + ".png") << old;
        }
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (ignore_signal) {
                signal(SIGXFSZ, SIG_IGN);
            }
            const rlimit limit{16 * 1024, 16 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            freopen("/dev/null", "w", stderr);
            execl(ZORVIK_PAINTER, ZORVIK_PAINTER, out.path().c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        const int status = WaitProgram(pid, 120 * 1000);
        ASSERT_GE(status, 0) << "the painter did not end";
        EXPECT_EQ(status, ignore_signal ? 1 : 128 + SIGXFSZ);
        int kept = 0, replaced = 0;
        for (const std::string &name : Committed()) {
            const std::string now = ReadFile(out.path() + "/" + name + ".png");
            if (now == old) {
                ++kept;
            } else {
                EXPECT_EQ(now, ReadFile(CommittedPath(name))) << name << " is damaged";
                ++replaced;
            }
        }
        // Some writes went through and some were cut off: the limit fell partway.
        EXPECT_GT(kept, 0);
        EXPECT_GT(replaced, 0);
        std::vector<std::string> files;
        for (const std::string &name : Committed()) {
            files.push_back(name + ".png");
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(FileNames(out.path()), files) << "a temporary file was left behind";
    }
}

// Without an output folder, or with one whose parent does not exist, the painter fails
// cleanly; a new folder under an existing one is made.
TEST(PainterTest, RefusesMissingOrUnwritableFolder) {
    RunResult none = RunProgram({ZORVIK_PAINTER}, {}, ZORVIK_SOURCE_DIR);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("usage: zorvik-painter OUTDIR"), std::string::npos) << none.err;
    TempDir out;
    RunResult missing =
        RunProgram({ZORVIK_PAINTER, out.path() + "/no/such/dir"}, {}, ZORVIK_SOURCE_DIR);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot make"), std::string::npos) << missing.err;
    RunResult fresh = RunProgram({ZORVIK_PAINTER, out.path() + "/new"}, {}, ZORVIK_SOURCE_DIR);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(ReadFile(out.path() + "/new/zorvik.png"), ReadFile(CommittedPath("zorvik")));
}

// Every committed picture is an 8-bit RGB PNG without alpha, which the display format keeps whole.
TEST(PainterTest, PicturesAreOpaqueRgbPng) {
    for (const std::string &name : Committed()) {
        std::string png = ReadFile(CommittedPath(name));
        ASSERT_GT(png.size(), 33u) << name;
        EXPECT_EQ(png.substr(1, 3), "PNG") << name;
        EXPECT_EQ(png.substr(12, 4), "IHDR") << name;
        EXPECT_EQ(png[24], 8) << name << ": bit depth";
        EXPECT_EQ(png[25], 2) << name << ": colour type (2 is RGB)";
    }
}

struct SizeCase {
    const char *name;
    int min_w, max_w, min_h, max_h;
};

void PrintTo(const SizeCase &c, std::ostream *os) {
    *os << c.name;
}

class PainterSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Each picture has the size its scene leaves room for (the four ornaments exactly
// the rectangles their painters write).
TEST_P(PainterSizeTest, FitsItsPlace) {
    const SizeCase &c = GetParam();
    Surface s = LoadGfx(c.name);
    ASSERT_TRUE(s) << c.name << ": " << IMG_GetError();
    EXPECT_GE(s->w, c.min_w) << c.name;
    EXPECT_LE(s->w, c.max_w) << c.name;
    EXPECT_GE(s->h, c.min_h) << c.name;
    EXPECT_LE(s->h, c.max_h) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PainterSizeTest,
    ::testing::Values(
        SizeCase{"obr1_p1", 40, 40, 36, 36}, SizeCase{"obr1_p2", 84, 84, 44, 44},
        SizeCase{"obr2_p1", 28, 28, 32, 32}, SizeCase{"obr3_p1", 58, 58, 119, 119},
        // Glasses stand from y 150 on the screen; the bubble is a small round one.
        SizeCase{"obr2_pivo1", 120, 150, 150, 330}, SizeCase{"obr2_pivo2", 120, 150, 150, 330},
        SizeCase{"bublina", 30, 48, 30, 48}, SizeCase{"obr2_moucha", 16, 64, 12, 64},
        // The bill from (271, 0) over the orange block (rows 0-354); marks 38 px apart.
        SizeCase{"obr3_ucet", 183, 369, 300, 355}, SizeCase{"obr3_cary", 8, 38, 20, 120},
        // The face at (94, 18) inside the orange band (columns 80-422), above the
        // ornament at row 436.
        SizeCase{"obr1_oblicej1", 200, 329, 250, 418},
        SizeCase{"obr1_oblicej5", 200, 329, 250, 418}, SizeCase{"zorvik", 200, 420, 30, 100},
        SizeCase{"text1", 300, 900, 16, 60},
        // text2 runs 22 rows above text1 and must not cover it.
        SizeCase{"text2", 100, 300, 12, 22}, SizeCase{"credits3", 150, 246, 480, 1000}),
    [](const ::testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

// All five faces share one size, so the cut between rounds keeps the framing.
TEST(PainterTest, FacesShareOneFrame) {
    Surface first = LoadGfx("obr1_oblicej1");
    ASSERT_TRUE(first);
    for (int k = 2; k <= 5; ++k) {
        Surface face = LoadGfx("obr1_oblicej" + std::to_string(k));
        ASSERT_TRUE(face);
        EXPECT_EQ(face->w, first->w) << k;
        EXPECT_EQ(face->h, first->h) << k;
    }
}

// The nose and the cheeks grow redder every round.
TEST(PainterTest, FaceReddensEachRound) {
    const int spots[][2] = {{157, 204}, {92, 216}, {223, 216}}; // nose, cheeks
    for (const auto &spot : spots) {
        int last = -256;
        for (int k = 1; k <= 5; ++k) {
            Surface face = LoadGfx("obr1_oblicej" + std::to_string(k));
            ASSERT_TRUE(face);
            Uint32 c = Pixel(face.get(), spot[0], spot[1]);
            int redness = static_cast<int>(c >> 16 & 255) - static_cast<int>(c >> 8 & 255);
            EXPECT_GT(redness, last) << "round " << k << " at " << spot[0] << "," << spot[1];
            last = redness;
        }
    }
}

class PainterKeyTest : public ::testing::TestWithParam<const char *> {};

// The top-left colour keys out the background and nothing else, at 24 and at 16
// bits per pixel, and no edge is tinted toward it.
TEST_P(PainterKeyTest, KeyIsUniqueAndLeavesNoFringe) {
    Surface rgb = LoadGfx(GetParam(), 32), rgb565 = LoadGfx(GetParam(), 16);
    ASSERT_TRUE(rgb && rgb565);
    const Uint32 key = Pixel(rgb.get(), 0, 0), key565 = Pixel(rgb565.get(), 0, 0);
    int keyed = 0, fringe = 0, collisions = 0;
    for (int y = 0; y < rgb->h; ++y) {
        for (int x = 0; x < rgb->w; ++x) {
            Uint32 c = Pixel(rgb.get(), x, y);
            bool is_key = c == key;
            keyed += is_key;
            collisions += is_key != (Pixel(rgb565.get(), x, y) == key565);
            int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
            fringe += !is_key && r - g > 100 && b - g > 100;
        }
    }
    EXPECT_GT(keyed, rgb->w * rgb->h / 10) << "hardly anything is transparent";
    EXPECT_LT(keyed, rgb->w * rgb->h * 9 / 10) << "hardly anything is drawn";
    EXPECT_EQ(collisions, 0) << "pixels that become the key in RGB565";
    EXPECT_EQ(fringe, 0) << "pixels tinted toward the magenta key";
}

INSTANTIATE_TEST_SUITE_P(Sprites, PainterKeyTest,
                         ::testing::Values("bublina", "obr2_pivo1", "obr2_pivo2", "obr2_moucha"));

// The glasses meet at the clink (left at x 63, right at x 199) and at no point overlap.
TEST(PainterTest, GlassesTouchAtTheClink) {
    Surface left = LoadGfx("obr2_pivo1"), right = LoadGfx("obr2_pivo2");
    ASSERT_TRUE(left && right);
    EXPECT_EQ(63 + left->w, 199);
    const Uint32 lkey = Pixel(left.get(), 0, 0), rkey = Pixel(right.get(), 0, 0);
    int touching = 0;
    for (int y = 0; y < left->h && y < right->h; ++y) {
        touching += Pixel(left.get(), left->w - 1, y) != lkey && Pixel(right.get(), 0, y) != rkey;
    }
    EXPECT_GT(touching, left->h / 2) << "rows where the two glasses meet";
}

struct SeamCase {
    const char *name;
    int x, y;                           // where the scene shows it
    std::function<Uint32(int, int)> bg; // what the scene has around it
    bool top, bottom, left, right;      // edges that meet the scene on screen
};

void PrintTo(const SeamCase &c, std::ostream *os) {
    *os << c.name;
}

class PainterSeamTest : public ::testing::TestWithParam<SeamCase> {};

// An opaque picture's edges repeat the bands behind it, so its rectangle does not show.
TEST_P(PainterSeamTest, EdgesMatchTheScene) {
    const SeamCase &c = GetParam();
    Surface s = LoadGfx(c.name, 16);
    ASSERT_TRUE(s);
    int wrong = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            bool edge = (c.top && y == 0) || (c.bottom && y == s->h - 1) || (c.left && x == 0) ||
                        (c.right && x == s->w - 1);
            if (edge && Pixel(s.get(), x, y) != Map565(c.bg(c.x + x, c.y + y))) {
                if (wrong++ == 0) {
                    first_x = x;
                    first_y = y;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << c.name << ", first at " << first_x << "," << first_y;
}

INSTANTIATE_TEST_SUITE_P(Pictures, PainterSeamTest,
                         ::testing::Values(
                             // The face scene's ornaments end on the screen's last row.
                             SeamCase{"obr1_p1", 79, 444, FaceScene, true, false, true, true},
                             SeamCase{"obr1_p2", 374, 436, FaceScene, true, false, true, true},
                             SeamCase{"obr2_p1", 541, 304, GlassesScene, true, true, true, true},
                             SeamCase{"obr3_p1", 126, 318, BillScene, true, true, true, true},
                             SeamCase{"obr1_oblicej1", 94, 18, FaceScene, true, true, true, true},
                             SeamCase{"obr1_oblicej3", 94, 18, FaceScene, true, true, true, true},
                             SeamCase{"obr1_oblicej5", 94, 18, FaceScene, true, true, true, true},
                             // The bill hangs from the screen's top edge.
                             SeamCase{"obr3_ucet", 271, 0, BillScene, false, true, true, true},
                             SeamCase{"zorvik", 220, 379, OpeningScene, true, true, true, true},
                             SeamCase{"text1", 0, 0, ClosingPanel, true, true, true, true},
                             SeamCase{"text2", 0, 0, ClosingPanel, true, true, true, true},
                             SeamCase{"credits3", 250, 0, ClosingPanel, true, true, true, true}),
                         [](const ::testing::TestParamInfo<SeamCase> &info) {
                             return std::string(info.param.name);
                         });

// Under each of the four tally marks the bill is plain paper of the mark's own colour.
TEST(PainterTest, TallyMarksSitOnBlankPaper) {
    Surface bill = LoadGfx("obr3_ucet"), mark = LoadGfx("obr3_cary");
    ASSERT_TRUE(bill && mark);
    const Uint32 paper = Pixel(mark.get(), 0, 0);
    for (int n = 0; n < 4; ++n) {
        // Mark n+1 stands at screen (301 + 38 n, 249); the bill at (271, 0).
        const int bx = 30 + 38 * n, by = 249;
        ASSERT_LE(bx + mark->w, bill->w);
        ASSERT_LE(by + mark->h, bill->h);
        int printed = 0;
        for (int y = 0; y < mark->h; ++y) {
            for (int x = 0; x < mark->w; ++x) {
                printed += Pixel(bill.get(), bx + x, by + y) != paper;
            }
        }
        EXPECT_EQ(printed, 0) << "mark " << n + 1;
        for (int x = 0; x < mark->w; ++x) {
            EXPECT_EQ(Pixel(mark.get(), x, 0), paper);
            EXPECT_EQ(Pixel(mark.get(), x, mark->h - 1), paper);
        }
    }
}
