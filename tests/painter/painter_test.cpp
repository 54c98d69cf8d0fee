// The show's pictures: the painter regenerates the committed files exactly, and
// the committed files fit the scenes they are shown in, as the show's own
// painters, schedule and script place them.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "anim/sprite.h"
#include "anim/waypoint.h"
#include "assets/assets.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/shell.h"
#include "support/process.h"
#include "support/screen.h"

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

// The show as it runs on an in-memory 640x480 16-bit screen: its painters, schedule
// and script, with the picture handles set by the test. Every handle starts empty
// and every slot off; both are put back that way afterwards.
class ShowScreen : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        Reset();
    }
    void TearDown() override {
        Reset();
        ScreenTest::TearDown();
    }
    void Reset() {
        for (SDL_Surface **h : Handles()) {
            *h = nullptr;
        }
        ResetShow();
    }
    static std::vector<SDL_Surface **> Handles() {
        std::vector<SDL_Surface **> all = {&o1p1,   &o1p2,  &o2p1,   &o3p1,   &bublina,
                                           &lpivo,  &ppivo, &moucha, &ucet,   &cary,
                                           &zorvik, &text1, &text2,  &credits};
        for (SDL_Surface *&face : oblicej) {
            all.push_back(&face);
        }
        return all;
    }
    // The screen's pixels.
    std::vector<Uint16> Pixels() const {
        std::vector<Uint16> v(kScreenWidth * kScreenHeight);
        for (int y = 0; y < kScreenHeight; ++y) {
            std::memcpy(&v[y * kScreenWidth],
                        static_cast<Uint8 *>(screen->pixels) + y * screen->pitch, kScreenWidth * 2);
        }
        return v;
    }
};

// A rectangle on the screen; empty when w is 0.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The smallest rectangle holding every pixel of value v.
Rect BoxOf(const std::vector<Uint16> &pixels, Uint16 v) {
    int x0 = kScreenWidth, y0 = kScreenHeight, x1 = -1, y1 = -1;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            if (pixels[y * kScreenWidth + x] == v) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    }
    return x1 < 0 ? Rect{} : Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// A colour no picture and no scene of the show uses, in RGB565.
const Uint16 kStandIn = 0x07E0;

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
// whole new one, and no temporary file behind. The painter turns the limit's signal
// into a failed write, whether or not it was ignored when the painter started.
TEST(PainterTest, FailedWriteLeavesExistingPicturesWhole) {
    const std::string old = "the picture as it was";
    for (bool ignore_signal : {false, true}) {
        SCOPED_TRACE(ignore_signal ? "signal ignored from the start" : "signal left as it was");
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
            // The painter's message about the cut-off write is expected; keep it out
            // of the test's output.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDERR_FILENO);
            }
            execl(ZORVIK_PAINTER, ZORVIK_PAINTER, out.path().c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        const int status = WaitProgram(pid, 120 * 1000);
        ASSERT_GE(status, 0) << "the painter did not end";
        EXPECT_EQ(status, 1) << "the cut-off write is reported as a failure";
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

// The icon is painted at the size asked for, as RGBA; a size out of range is refused.
TEST(PainterTest, IconAtTheSizeAskedFor) {
    TempDir out;
    struct Case {
        const char *size;
        int status;
    };
    for (const Case &c : {Case{"16", 0}, Case{"256", 0}, Case{"15", 2}, Case{"64x", 2}}) {
        const std::string file = out.path() + "/icon" + c.size + ".png";
        RunResult r = RunProgram({ZORVIK_PAINTER, "--icon", c.size, file}, {}, ZORVIK_SOURCE_DIR);
        EXPECT_EQ(r.status, c.status) << c.size << ": " << r.err;
        std::string png = ReadFile(file);
        if (c.status != 0) {
            EXPECT_EQ(png, "") << c.size;
            continue;
        }
        ASSERT_GT(png.size(), 33u) << c.size;
        const int size = std::atoi(c.size);
        EXPECT_EQ((std::uint8_t(png[18]) << 8) | std::uint8_t(png[19]), size) << "width";
        EXPECT_EQ((std::uint8_t(png[22]) << 8) | std::uint8_t(png[23]), size) << "height";
        EXPECT_EQ(png[25], 6) << c.size << ": colour type (6 is RGBA)";
    }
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

// The glasses meet at the clink, where the script brings them closest, and at no
// point overlap.
TEST_F(ShowScreen, GlassesTouchAtTheClink) {
    Surface left = LoadGfx("obr2_pivo1", 16), right = LoadGfx("obr2_pivo2", 16);
    ASSERT_TRUE(left && right);
    lpivo = left.get();
    ppivo = right.get();
    int gap = INT_MAX, clink = -1;
    for (int f = 0; f <= kLastFrame; ++f) {
        Compute(f);
        const CIB *l = nullptr, *r = nullptr;
        for (const CIB &slot : tt) {
            l = slot.active && slot.image == lpivo ? &slot : l;
            r = slot.active && slot.image == ppivo ? &slot : r;
        }
        if (l && r) {
            int lx = 0, ly = 0, rx = 0, ry = 0;
            Uint8 a = 0;
            KeyPos(f, l->path, lx, ly, a);
            KeyPos(f, r->path, rx, ry, a);
            if (rx - (lx + left->w) < gap) {
                gap = rx - (lx + left->w);
                clink = f;
            }
        }
    }
    ASSERT_GE(clink, 0) << "the script never shows both glasses";
    EXPECT_EQ(gap, 0) << "at frame " << clink;
    const Uint32 lkey = Pixel(left.get(), 0, 0), rkey = Pixel(right.get(), 0, 0);
    int touching = 0;
    for (int y = 0; y < left->h && y < right->h; ++y) {
        touching += Pixel(left.get(), left->w - 1, y) != lkey && Pixel(right.get(), 0, y) != rkey;
    }
    EXPECT_GT(touching, left->h / 2) << "rows where the two glasses meet";
}

// Where the show puts a picture and the frame it is looked at in.
struct Placement {
    int frame = -1;
    Rect rect;
};

// An opaque picture's edges repeat what the show paints behind them, so its rectangle
// does not show: painted with and without the picture, the screen is the same along
// the picture's edges, except where an edge runs along the screen's own border.
class PainterSeamTest : public ShowScreen {
  protected:
    // Where the scenes put the overlay picture of handle: a stand-in of its size is
    // looked for in frames across the show.
    Placement PlaceOverlay(SDL_Surface **handle, SDL_Surface *picture) {
        Placement place;
        SDL_Surface *stand_in = SDL_CreateRGBSurface(SDL_SWSURFACE, picture->w, picture->h, 16,
                                                     0xF800, 0x07E0, 0x001F, 0);
        SDL_FillRect(stand_in, nullptr, kStandIn);
        *handle = stand_in;
        for (int f = 0; f <= kLastFrame && place.frame < 0; f += 10) {
            Render(f);
            const Rect r = BoxOf(Pixels(), kStandIn);
            if (r.w > 0) {
                place.frame = f;
                place.rect = {r.x, r.y, picture->w, picture->h};
            }
        }
        *handle = nullptr;
        SDL_FreeSurface(stand_in);
        return place;
    }

    // Where the script moves the sprite picture of handle: the first frame at which
    // its slot's copies stand together and it shows at least half as much as it ever
    // could on the screen. The script has then run up to that frame.
    Placement PlaceSprite(SDL_Surface **handle, SDL_Surface *picture) {
        Placement place;
        *handle = picture;
        const int most = std::min(picture->w, kScreenWidth) * std::min(picture->h, kScreenHeight);
        for (int f = 0; f <= kLastFrame && place.frame < 0; ++f) {
            Compute(f);
            for (const CIB &slot : tt) {
                if (!slot.active || slot.image != picture) {
                    continue;
                }
                int x = 0, y = 0, x2 = 0, y2 = 0;
                Uint8 a = 0;
                KeyPos(f - 3, slot.path, x, y, a);
                KeyPos(f - 3 * slot.copies, slot.path, x2, y2, a);
                const int seen_w = std::min(x + picture->w, kScreenWidth) - std::max(x, 0);
                const int seen_h = std::min(y + picture->h, kScreenHeight) - std::max(y, 0);
                if (x == x2 && y == y2 && seen_w > 0 && seen_h > 0 && seen_w * seen_h * 2 >= most) {
                    place.frame = f;
                    place.rect = {x, y, picture->w, picture->h};
                }
            }
        }
        return place;
    }

    // Paints the frame with and without the picture and compares the edges; returns
    // the number of edge pixels compared.
    int CompareEdges(SDL_Surface **handle, SDL_Surface *picture, const Placement &place) {
        *handle = picture;
        for (CIB &slot : tt) {
            slot.image = slot.image != nullptr ? picture : nullptr;
        }
        Render(place.frame);
        const std::vector<Uint16> with = Pixels();
        for (CIB &slot : tt) {
            slot.image = nullptr;
        }
        *handle = nullptr;
        Render(place.frame);
        const std::vector<Uint16> without = Pixels();
        const Rect &r = place.rect;
        int compared = 0, wrong = 0;
        std::string first;
        for (int y = std::max(r.y, 1); y < std::min(r.y + r.h, kScreenHeight - 1); ++y) {
            for (int x = std::max(r.x, 1); x < std::min(r.x + r.w, kScreenWidth - 1); ++x) {
                const bool edge = y == r.y || y == r.y + r.h - 1 || x == r.x || x == r.x + r.w - 1;
                if (!edge) {
                    continue;
                }
                ++compared;
                const int i = y * kScreenWidth + x;
                if (with[i] != without[i] && wrong++ == 0) {
                    first = "(" + std::to_string(x - r.x) + ", " + std::to_string(y - r.y) + ")";
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "edge pixels that differ from the scene, first at " << first
                            << " of the picture, frame " << place.frame;
        return compared;
    }
};

struct SeamCase {
    const char *name;
    SDL_Surface **handle;
    bool sprite; // moved by a slot rather than painted by a scene
};

TEST_F(PainterSeamTest, EdgesMatchTheScene) {
    const SeamCase cases[] = {
        {"obr1_p1", &o1p1, false},
        {"obr1_p2", &o1p2, false},
        {"obr2_p1", &o2p1, false},
        {"obr3_p1", &o3p1, false},
        {"obr1_oblicej1", &oblicej[0], false},
        {"obr1_oblicej2", &oblicej[1], false},
        {"obr1_oblicej3", &oblicej[2], false},
        {"obr1_oblicej4", &oblicej[3], false},
        {"obr1_oblicej5", &oblicej[4], false},
        {"obr3_ucet", &ucet, false},
        {"zorvik", &zorvik, true},
        {"text1", &text1, true},
        {"text2", &text2, true},
        {"credits3", &credits, true},
    };
    for (const SeamCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Surface picture = LoadGfx(c.name, 16);
        ASSERT_TRUE(picture);
        const Placement place =
            c.sprite ? PlaceSprite(c.handle, picture.get()) : PlaceOverlay(c.handle, picture.get());
        ASSERT_GE(place.frame, 0) << "the show never shows it";
        EXPECT_GT(CompareEdges(c.handle, picture.get(), place), 0) << "no edge on the screen";
    }
}

// Under each tally mark the bill is plain paper of the mark's own colour, and the
// marks' top and bottom rows are paper too: looked at in the frame with the most
// marks, where the schedule puts the bill and the marks.
TEST_F(ShowScreen, TallyMarksSitOnBlankPaper) {
    Surface bill = LoadGfx("obr3_ucet", 16), mark = LoadGfx("obr3_cary", 16);
    ASSERT_TRUE(bill && mark);
    SDL_Surface *marks_stand_in =
        SDL_CreateRGBSurface(SDL_SWSURFACE, mark->w, mark->h, 16, 0xF800, 0x07E0, 0x001F, 0);
    SDL_FillRect(marks_stand_in, nullptr, kStandIn);
    cary = marks_stand_in;
    // The frame with the most marks, and the columns each of them covers.
    int best = -1;
    std::vector<Rect> marks;
    for (int f = 0; f <= kLastFrame; f += 10) {
        Render(f);
        const std::vector<Uint16> pixels = Pixels();
        std::vector<Rect> found;
        for (int x = 0; x < kScreenWidth; ++x) {
            int top = -1, bottom = -1;
            for (int y = 0; y < kScreenHeight; ++y) {
                if (pixels[y * kScreenWidth + x] == kStandIn) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
            if (top < 0) {
                continue;
            }
            if (!found.empty() && found.back().x + found.back().w == x) {
                ++found.back().w;
            } else {
                found.push_back({x, top, 1, bottom - top + 1});
            }
        }
        if (found.size() > marks.size()) {
            marks = found;
            best = f;
        }
    }
    cary = nullptr;
    SDL_FreeSurface(marks_stand_in);
    ASSERT_GE(best, 0) << "the show never shows a tally mark";
    // The bill's place in that frame.
    SDL_Surface *bill_stand_in =
        SDL_CreateRGBSurface(SDL_SWSURFACE, bill->w, bill->h, 16, 0xF800, 0x07E0, 0x001F, 0);
    SDL_FillRect(bill_stand_in, nullptr, kStandIn);
    ucet = bill_stand_in;
    Render(best);
    const Rect at = BoxOf(Pixels(), kStandIn);
    ucet = nullptr;
    SDL_FreeSurface(bill_stand_in);
    ASSERT_GT(at.w, 0) << "no bill under the marks at frame " << best;

    const Uint32 paper = Pixel(mark.get(), 0, 0);
    for (size_t n = 0; n < marks.size(); ++n) {
        const Rect &m = marks[n];
        ASSERT_EQ(m.w, mark->w) << "mark " << n + 1 << " is cut off";
        const int bx = m.x - at.x, by = m.y - at.y;
        ASSERT_TRUE(bx >= 0 && by >= 0 && bx + mark->w <= bill->w && by + mark->h <= bill->h)
            << "mark " << n + 1 << " is not on the bill";
        int printed = 0;
        for (int y = 0; y < mark->h; ++y) {
            for (int x = 0; x < mark->w; ++x) {
                printed += Pixel(bill.get(), bx + x, by + y) != paper;
            }
        }
        EXPECT_EQ(printed, 0) << "mark " << n + 1;
    }
    for (int x = 0; x < mark->w; ++x) {
        EXPECT_EQ(Pixel(mark.get(), x, 0), paper);
        EXPECT_EQ(Pixel(mark.get(), x, mark->h - 1), paper);
    }
    EXPECT_GE(marks.size(), 2u) << "marks seen together";
}
