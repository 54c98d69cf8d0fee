// The show's pictures: the painter regenerates the committed files exactly, and
// the committed files fit the scenes they are shown in, as the show's own
// painters, schedule and script place them.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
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

// The versions of the libraries that painted the committed pictures, as the
// painter's --versions prints them.
std::string RecordedVersions() {
    return ReadFile(std::string(ZORVIK_SOURCE_DIR) + "/gfx/painted-with.txt");
}

// The versions of the libraries the painter paints with here.
std::string PainterVersions() {
    RunResult r = RunProgram({ZORVIK_PAINTER, "--versions"}, {}, ZORVIK_SOURCE_DIR);
    return r.status == 0 ? r.out : "";
}

// The pictures as the painter paints them here, in one run left to finish; empty
// when that run failed.
const std::string &Painted() {
    static TempDir dir;
    static const std::string path =
        RunProgram({ZORVIK_PAINTER, dir.path()}, {}, ZORVIK_SOURCE_DIR, 120).status == 0
            ? dir.path()
            : "";
    return path;
}

// Other releases of cairo, pixman and FreeType place the edges of letters a
// fraction of a pixel elsewhere. Moving an edge by a share f of a pixel changes
// each pixel by at most f of the contrast there (the largest difference of a
// channel within its 3x3 neighbourhood in the committed picture), and each 2x2
// block by at most f of twice the contrast there; moving it by a whole pixel
// changes some pixel or block by all of that, whatever the edge's place within
// its pixels, and a wrong colour changes pixels where the picture is flat. How a
// picture painted afresh differs from the committed one:
struct PictureDiff {
    bool same_size = false;
    int differing = 0;    // pixels that differ at all
    int flat_changed = 0; // of them, where the contrast is 0
    // The largest change of a pixel or a block, against the contrast there, and
    // where it is.
    double worst_share = 0;
    int worst_x = -1, worst_y = -1;
    // Summed over every channel of every pixel: the changes, and their sizes.
    // Moving an edge lightens on one side as much as it darkens on the other; a
    // changed colour, or letters drawn heavier, moves the sum one way.
    long long sum = 0, size = 0;
};

PictureDiff Compare(SDL_Surface *fresh, SDL_Surface *committed) {
    PictureDiff d;
    d.same_size = fresh->w == committed->w && fresh->h == committed->h;
    if (!d.same_size) {
        return d;
    }
    const int w = committed->w, h = committed->h;
    auto channel = [](Uint32 c, int k) { return int(c >> (8 * k) & 255); };
    // Per channel: the signed change and the committed picture's 3x3 range.
    std::vector<int> change(std::size_t(w) * h * 3), range(std::size_t(w) * h * 3);
    auto at = [w](int x, int y, int k) { return (std::size_t(y) * w + x) * 3 + k; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Uint32 a = Pixel(fresh, x, y), b = Pixel(committed, x, y);
            d.differing += a != b;
            for (int k = 0; k < 3; ++k) {
                int lo = 255, hi = 0;
                for (int v = std::max(y - 1, 0); v <= std::min(y + 1, h - 1); ++v) {
                    for (int u = std::max(x - 1, 0); u <= std::min(x + 1, w - 1); ++u) {
                        lo = std::min(lo, channel(Pixel(committed, u, v), k));
                        hi = std::max(hi, channel(Pixel(committed, u, v), k));
                    }
                }
                range[at(x, y, k)] = hi - lo;
                change[at(x, y, k)] = channel(a, k) - channel(b, k);
                d.sum += change[at(x, y, k)];
                d.size += std::abs(change[at(x, y, k)]);
            }
        }
    }
    auto weigh = [&](int x, int y, int changed, int contrast) {
        if (changed == 0) {
            return;
        }
        const double share = contrast == 0 ? INFINITY : double(changed) / contrast;
        if (share > d.worst_share) {
            d.worst_share = share;
            d.worst_x = x;
            d.worst_y = y;
        }
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool flat = true;
            for (int k = 0; k < 3; ++k) {
                const int c = change[at(x, y, k)], r = range[at(x, y, k)];
                flat = flat && (c == 0 || r > 0);
                weigh(x, y, std::abs(c), r);
                if (x + 1 < w && y + 1 < h) {
                    // A 2x2 block: an edge crossing it sweeps at most 2 pixels' area
                    // per pixel it moves.
                    const int block = c + change[at(x + 1, y, k)] + change[at(x, y + 1, k)] +
                                      change[at(x + 1, y + 1, k)];
                    const int most = std::max({r, range[at(x + 1, y, k)], range[at(x, y + 1, k)],
                                               range[at(x + 1, y + 1, k)]});
                    weigh(x, y, std::abs(block), 2 * most);
                }
            }
            d.flat_changed += !flat;
        }
    }
    return d;
}

// The bound a picture painted with other releases of the libraries keeps: the same
// size, nothing changed where the committed picture is flat, no pixel and no block
// changed by more than kMostShare of the contrast there, and the changes lighten
// about as much as they darken (their sum at most kMostImbalance of their sizes,
// or within kImbalanceFloor, three pixels' worth of a whole channel, when there are
// only a few). Debian 13's cairo 1.18, pixman 0.44 and FreeType 2.13 change up to
// 0.85 of the contrast (the bill's letters), and sum to at most 0.03 of the sizes
// in pictures with more than a few changes; a letter moved by a pixel changes 1.
const double kMostShare = 0.9;
const double kMostImbalance = 0.25;
const long long kImbalanceFloor = 3 * 255;

// Empty when fresh keeps the bound against committed, otherwise what broke it.
std::string OutsideTheBound(SDL_Surface *fresh, SDL_Surface *committed) {
    const PictureDiff d = Compare(fresh, committed);
    std::ostringstream why;
    if (!d.same_size) {
        why << "painted " << fresh->w << "x" << fresh->h << ", committed " << committed->w << "x"
            << committed->h;
    } else if (d.flat_changed > 0) {
        why << d.flat_changed << " pixels changed where the picture is flat";
    } else if (d.worst_share > kMostShare) {
        why << "a change of " << d.worst_share << " of the contrast at (" << d.worst_x << ", "
            << d.worst_y << ")";
    } else if (std::llabs(d.sum) > kImbalanceFloor &&
               double(std::llabs(d.sum)) > kMostImbalance * double(d.size)) {
        why << "the changes go one way: they sum to " << d.sum << " of " << d.size;
    }
    return why.str();
}

} // namespace

// The painter writes all 19 pictures as they are committed in gfx/: exactly, with
// the versions of cairo, pixman and FreeType that painted them (gfx/painted-with.txt),
// and within the bound of OutsideTheBound with others. The test says which it checked.
TEST(PainterTest, RegeneratesTheCommittedPictures) {
    const std::string recorded = RecordedVersions(), here = PainterVersions();
    ASSERT_FALSE(recorded.empty()) << "gfx/painted-with.txt is missing";
    ASSERT_FALSE(here.empty()) << "zorvik-painter --versions failed";
    const bool exact = here == recorded;
    RecordProperty("check", exact ? "exact" : "bound");
    std::printf("[ checking ] %s\n",
                exact ? "exactly: painted with the libraries that made gfx/"
                      : "within the bound: gfx/ was painted with other libraries");
    if (!exact) {
        std::printf("gfx/ painted with:\n%shere:\n%s", recorded.c_str(), here.c_str());
    }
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
        if (fresh == committed) {
            continue;
        }
        Surface a = Load(out.path() + "/" + name + ".png", 32), b = LoadGfx(name);
        ASSERT_TRUE(a && b) << name;
        const PictureDiff d = Compare(a.get(), b.get());
        if (exact) {
            // Say whether the picture itself changed or only its encoding.
            ADD_FAILURE() << name << ".png differs from the committed file"
                          << (d.same_size && d.differing == 0 ? " (same pixels, different encoding)"
                                                              : " (different pixels)");
            continue;
        }
        std::printf("%s: %d pixels differ (%d where flat), at most %.3f of the contrast, "
                    "sum %lld of %lld\n",
                    name.c_str(), d.differing, d.flat_changed, d.worst_share, d.sum, d.size);
        const std::string why = OutsideTheBound(a.get(), b.get());
        EXPECT_EQ(why, "") << name << ".png is not the committed picture";
    }
}

// A letter of a picture: the pixels, 8-connected, that differ from the background
// (the top-left pixel), from the first such pixel at or below row from_y.
std::vector<std::pair<int, int>> LetterAt(SDL_Surface *s, int from_y) {
    const Uint32 background = Pixel(s, 0, 0);
    std::vector<bool> seen(std::size_t(s->w) * s->h);
    std::vector<std::pair<int, int>> letter, todo;
    for (int y = from_y; y < s->h && todo.empty(); ++y) {
        for (int x = 0; x < s->w && todo.empty(); ++x) {
            if (Pixel(s, x, y) != background) {
                todo.push_back({x, y});
                seen[std::size_t(y) * s->w + x] = true;
            }
        }
    }
    while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        letter.push_back({x, y});
        for (int v = std::max(y - 1, 0); v <= std::min(y + 1, s->h - 1); ++v) {
            for (int u = std::max(x - 1, 0); u <= std::min(x + 1, s->w - 1); ++u) {
                if (!seen[std::size_t(v) * s->w + u] && Pixel(s, u, v) != background) {
                    seen[std::size_t(v) * s->w + u] = true;
                    todo.push_back({u, v});
                }
            }
        }
    }
    return letter;
}

void SetPixel(SDL_Surface *s, int x, int y, Uint32 c) {
    Uint8 *row = static_cast<Uint8 *>(s->pixels) + y * s->pitch;
    reinterpret_cast<Uint32 *>(row)[x] = c;
}

// Moves a letter of s by (dx, dy) pixels times share, as a renderer that puts it a
// fraction of a pixel elsewhere shades it: to each pixel goes that share of the
// difference between the letter's ink (over the background) a whole step back and
// here.
void MoveLetter(SDL_Surface *s, const std::vector<std::pair<int, int>> &letter, int dx, int dy,
                double share) {
    const Uint32 background = Pixel(s, 0, 0);
    const int w = s->w;
    std::vector<Uint32> was(std::size_t(w) * s->h, background);
    for (const auto &[x, y] : letter) {
        was[std::size_t(y) * w + x] = Pixel(s, x, y);
    }
    for (int y = 1; y + 1 < s->h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            const Uint32 here = was[std::size_t(y) * w + x];
            const Uint32 there = was[std::size_t(y - dy) * w + x - dx];
            if (here == there) {
                continue;
            }
            const Uint32 now = Pixel(s, x, y);
            Uint32 moved = 0;
            for (int k = 0; k < 3; ++k) {
                const double a = here >> (8 * k) & 255, b = there >> (8 * k) & 255;
                const double v = double(now >> (8 * k) & 255) + (b - a) * share;
                moved |= Uint32(std::clamp(std::lround(v), 0L, 255L)) << (8 * k);
            }
            SetPixel(s, x, y, moved);
        }
    }
}

// The bound lets letters moved by a third of a pixel through, and stops a letter
// moved by a whole pixel, a background or a letter in another colour: faults
// made on the committed credits, big letters and small ones.
TEST(PainterTest, BoundStopsAMovedLetterOrAWrongColour) {
    const Surface committed = LoadGfx("credits3");
    ASSERT_TRUE(committed);
    const Uint32 background = Pixel(committed.get(), 0, 0);
    // The title's first letter, and the first of the line below the title.
    const std::vector<std::pair<int, int>> big = LetterAt(committed.get(), 0);
    ASSERT_GT(big.size(), 200u);
    int title_bottom = 0;
    for (const auto &[x, y] : big) {
        title_bottom = std::max(title_bottom, y);
    }
    const std::vector<std::pair<int, int>> small = LetterAt(committed.get(), title_bottom + 1);
    ASSERT_GT(small.size(), 10u);
    ASSERT_LT(small.size(), big.size() / 4);
    struct Case {
        const char *fault;
        std::function<void(SDL_Surface *)> make;
        bool kept;
    };
    const Case cases[] = {
        {"none", [](SDL_Surface *) {}, true},
        {"the title's letter a third of a pixel right",
         [&](SDL_Surface *s) { MoveLetter(s, big, 1, 0, 1.0 / 3); }, true},
        {"a small letter a third of a pixel down",
         [&](SDL_Surface *s) { MoveLetter(s, small, 0, 1, 1.0 / 3); }, true},
        {"the title's letter a pixel right", [&](SDL_Surface *s) { MoveLetter(s, big, 1, 0, 1); },
         false},
        {"a small letter a pixel right", [&](SDL_Surface *s) { MoveLetter(s, small, 1, 0, 1); },
         false},
        {"a small letter a pixel down", [&](SDL_Surface *s) { MoveLetter(s, small, 0, 1, 1); },
         false},
        {"the background a little bluer",
         [&](SDL_Surface *s) {
             for (int y = 0; y < s->h; ++y) {
                 for (int x = 0; x < s->w; ++x) {
                     if (Pixel(s, x, y) == background) {
                         SetPixel(s, x, y, background + std::min(8u, 255 - (background & 255)));
                     }
                 }
             }
         },
         false},
        {"a small letter a little redder",
         [&](SDL_Surface *s) {
             for (const auto &[x, y] : small) {
                 const Uint32 c = Pixel(s, x, y);
                 SetPixel(s, x, y, (c & 0x00FFFF) | std::min(255u, (c >> 16) + 40) << 16);
             }
         },
         false},
    };
    for (const Case &c : cases) {
        Surface fresh(SDL_ConvertSurface(committed.get(), committed->format, SDL_SWSURFACE),
                      SDL_FreeSurface);
        ASSERT_TRUE(fresh);
        c.make(fresh.get());
        const std::string why = OutsideTheBound(fresh.get(), committed.get());
        if (c.kept) {
            EXPECT_EQ(why, "") << c.fault;
        } else {
            EXPECT_NE(why, "") << c.fault;
        }
        std::printf("%s: %s\n", c.fault, why.empty() ? "within the bound" : why.c_str());
    }
}

// A regeneration whose writes fail partway, cut off by a file size limit below the
// larger pictures, leaves every existing picture either as it was or replaced by the
// whole new one, and no temporary file behind. The painter turns the limit's signal
// into a failed write, whether or not it was ignored when the painter started.
TEST(PainterTest, FailedWriteLeavesExistingPicturesWhole) {
    const std::string old = "the picture as it was";
    ASSERT_FALSE(Painted().empty()) << "the painter fails even left to finish";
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
                EXPECT_EQ(now, ReadFile(Painted() + "/" + name + ".png")) << name << " is damaged";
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
    ASSERT_FALSE(Painted().empty());
    EXPECT_EQ(ReadFile(out.path() + "/new/zorvik.png"), ReadFile(Painted() + "/zorvik.png"));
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
