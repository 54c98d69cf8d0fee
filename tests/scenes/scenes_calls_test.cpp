// The exact fills and blits of the scene painters and of Render, in order, with the
// rectangle each call was handed. The program is linked with SDL_FillRect and
// SDL_UpperBlit wrapped, so every call is written down here before SDL sees it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/sprite.h"
#include "assets/assets.h"
#include "scenes/painters.h"
#include "scenes/schedule.h"
#include "shell/shell.h"
#include "support/screen.h"

namespace {

// The calls seen since the last Clear, one line each.
std::vector<std::string> calls;

std::string Hex(Uint32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
    return buf;
}

// A surface by the name the program gives it.
std::string SurfaceName(const SDL_Surface *s) {
    if (s == nullptr) {
        return "null";
    }
    if (s == screen) {
        return "screen";
    }
    const std::pair<SDL_Surface *, const char *> named[] = {
        {o1p1, "o1p1"},        {o1p2, "o1p2"},        {o2p1, "o2p1"},        {o3p1, "o3p1"},
        {ucet, "ucet"},        {cary, "cary"},        {oblicej[0], "face0"}, {oblicej[1], "face1"},
        {oblicej[2], "face2"}, {oblicej[3], "face3"}, {oblicej[4], "face4"},
    };
    for (const auto &n : named) {
        if (s == n.first) {
            return n.second;
        }
    }
    return "other";
}

std::string ColourName(Uint32 c) {
    if (c == modra) {
        return "modra";
    }
    if (c == bila) {
        return "bila";
    }
    if (c == oranz) {
        return "oranz";
    }
    return Hex(c);
}

// The rectangle as handed over, before SDL writes the clipped one back into it.
std::string RectText(const SDL_Rect *r) {
    if (r == nullptr) {
        return "whole";
    }
    return std::to_string(r->x) + " " + std::to_string(r->y) + " " + std::to_string(r->w) + " " +
           std::to_string(r->h);
}

} // namespace

extern "C" {
int __real_SDL_FillRect(SDL_Surface *dst, SDL_Rect *rect, Uint32 colour);
int __real_SDL_UpperBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect);

int __wrap_SDL_FillRect(SDL_Surface *dst, SDL_Rect *rect, Uint32 colour) {
    calls.push_back("fill " + SurfaceName(dst) + " " + ColourName(colour) + " " + RectText(rect));
    return __real_SDL_FillRect(dst, rect, colour);
}

int __wrap_SDL_UpperBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect) {
    calls.push_back("blit " + SurfaceName(src) + (srcrect ? " part" : "") + " to " +
                    SurfaceName(dst) + " " + RectText(dstrect));
    return __real_SDL_UpperBlit(src, srcrect, dst, dstrect);
}
}

namespace {

using Calls = std::vector<std::string>;

// Each painter's calls with every picture loaded.
const Calls kObr1 = {
    "fill screen modra whole",          "fill screen bila 0 0 80 480",
    "fill screen oranz 80 0 344 480",   "fill screen bila 423 0 35 480",
    "blit o1p1 to screen 79 444 40 36", "blit o1p2 to screen 374 436 84 44",
};
const Calls kObr2 = {
    "fill screen modra whole",         "fill screen bila 0 78 36 402",
    "fill screen oranz 36 78 422 402", "fill screen bila 458 78 84 402",
    "fill screen bila 542 222 98 83",  "blit o2p1 to screen 541 304 28 32",
};
const Calls kObr3 = {
    "fill screen modra whole",
    "fill screen bila 126 0 26 437",
    "fill screen oranz 152 0 488 355",
    "fill screen bila 152 355 488 82",
    "blit o3p1 to screen 126 318 58 119",
};
const Calls kObr4 = {"fill screen modra whole", "fill screen oranz 82 0 415 480"};
const Calls kObr4Post = {
    "fill screen bila 44 0 38 480",
    "fill screen bila 497 0 103 480",
    "fill screen modra 0 0 44 480",
    "fill screen modra 600 0 40 480",
};
const Calls kOpening = {"fill screen oranz whole", "fill screen bila 0 418 640 62"};

// Sizes that differ from the ones the painters write into their rectangles, so the
// recorded sizes show where they came from.
const int kCaryW = 7, kCaryH = 9;
const int kUcetW = 123, kUcetH = 45;
const int kFaceW = 11, kFaceH = 13;

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls &p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Only the fills of a sequence: what is left with every picture missing.
Calls FillsOf(const Calls &c) {
    Calls fills;
    for (const std::string &line : c) {
        if (line.rfind("fill", 0) == 0) {
            fills.push_back(line);
        }
    }
    return fills;
}

std::string Face(int k) {
    return "blit face" + std::to_string(k) + " to screen 94 18 " + std::to_string(kFaceW) + " " +
           std::to_string(kFaceH);
}

const std::string kBill =
    "blit ucet to screen 271 0 " + std::to_string(kUcetW) + " " + std::to_string(kUcetH);

std::string Mark(int n) {
    return "blit cary to screen " + std::to_string(301 + 38 * (n - 1)) + " 249 " +
           std::to_string(kCaryW) + " " + std::to_string(kCaryH);
}

class ScenesCallsTest : public ScreenTest {
  protected:
    void TearDown() override {
        Forget();
        ScreenTest::TearDown();
    }

    SDL_Surface *Make(int w, int h) {
        SDL_Surface *s = SolidPicture(w, h, 200, 0, 0);
        EXPECT_NE(s, nullptr);
        made_.push_back(s);
        return s;
    }

    void LoadPictures() {
        o1p1 = Make(3, 5);
        o1p2 = Make(3, 5);
        o2p1 = Make(3, 5);
        o3p1 = Make(3, 5);
        ucet = Make(kUcetW, kUcetH);
        cary = Make(kCaryW, kCaryH);
        for (SDL_Surface *&face : oblicej) {
            face = Make(kFaceW, kFaceH);
        }
    }

    void Forget() {
        o1p1 = o1p2 = o2p1 = o3p1 = ucet = cary = nullptr;
        for (SDL_Surface *&face : oblicej) {
            face = nullptr;
        }
        for (SDL_Surface *s : made_) {
            SDL_FreeSurface(s);
        }
        made_.clear();
    }

    // The calls that paint makes.
    template <typename F> Calls Record(F paint) {
        calls.clear();
        paint();
        Calls seen = calls;
        calls.clear();
        return seen;
    }

  private:
    std::vector<SDL_Surface *> made_;
};

struct PainterCase {
    const char *name;
    void (*paint)();
    Calls expected; // with every picture loaded
};

const PainterCase kPainters[] = {
    {"DrawObr1", DrawObr1, kObr1},
    {"DrawObr2", DrawObr2, kObr2},
    {"DrawObr3", DrawObr3, kObr3},
    {"DrawObr4", DrawObr4, kObr4},
    {"DrawObr4Post", DrawObr4Post, kObr4Post},
};

// Each painter makes its fills and blits in order with the rectangles of its table,
// whole pictures only; without pictures it makes the same fills and no blit.
TEST_F(ScenesCallsTest, PaintersCallInTheirOrder) {
    for (const PainterCase &c : kPainters) {
        SCOPED_TRACE(c.name);
        LoadPictures();
        EXPECT_EQ(Record(c.paint), c.expected);
        Forget();
        EXPECT_EQ(Record(c.paint), FillsOf(c.expected));
    }
}

struct CaraCase {
    int x, y;
    const char *rect; // as handed to the blit: position, then the picture's size
};

// DrawCara hands over its position's low 16 bits and the size of cary, clipped or not;
// without cary it makes no call.
TEST_F(ScenesCallsTest, DrawCaraBlitsCaryAtItsPosition) {
    const CaraCase cases[] = {
        {301, 249, "301 249 7 9"},
        {635, 475, "635 475 7 9"},
        {-3, -4, "-3 -4 7 9"},
        {65536 + 5, -65536 - 7, "5 -7 7 9"},
    };
    LoadPictures();
    for (const CaraCase &c : cases) {
        SCOPED_TRACE(c.rect);
        EXPECT_EQ(Record([&] { DrawCara(c.x, c.y); }),
                  Calls{std::string("blit cary to screen ") + c.rect});
    }
    Forget();
    EXPECT_EQ(Record([] { DrawCara(301, 249); }), Calls{});
}

struct FrameCase {
    int frame;
    Calls expected; // with every picture loaded and no slot active
};

// Render makes the calls of its frame's background, face or bill and marks, and the
// closing bars, and nothing else; with every picture missing, only the fills.
TEST_F(ScenesCallsTest, RenderCallsTheSceneOfItsFrame) {
    const FrameCase cases[] = {
        {0, kOpening},
        {1899, kOpening},
        {1900, Join({kObr1, {Face(0)}})},
        {2200, kObr2},
        {2599, Join({kObr3, {kBill}})},
        {2600, Join({kObr3, {kBill, Mark(1)}})},
        {2800, Join({kObr1, {Face(1)}})},
        {3499, Join({kObr3, {kBill, Mark(1)}})},
        {3500, Join({kObr3, {kBill, Mark(1), Mark(2)}})},
        {3700, Join({kObr1, {Face(2)}})},
        {4400, Join({kObr3, {kBill, Mark(1), Mark(2), Mark(3)}})},
        {4590, Join({kObr1, {Face(3)}})},
        {5269, Join({kObr3, {kBill, Mark(1), Mark(2), Mark(3)}})},
        {5270, Join({kObr3, {kBill, Mark(1), Mark(2), Mark(3), Mark(4)}})},
        {6049, Join({kObr1, {Face(4)}})},
        {6050, Join({kObr4, kObr4Post})},
        {11200, Join({kObr4, kObr4Post})},
        {-1, kObr4},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.frame);
        LoadPictures();
        EXPECT_EQ(Record([&] { Render(c.frame); }), c.expected);
        Forget();
        EXPECT_EQ(Record([&] { Render(c.frame); }), FillsOf(c.expected));
    }
}

} // namespace
