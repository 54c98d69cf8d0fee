// Scene painters and the scene schedule, painted onto an in-memory 640x480 16-bit screen
// with small solid pictures made here.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "anim/sprite.h"
#include "anim/waypoint.h"
#include "assets/assets.h"
#include "scenes/painters.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/shell.h"
#include "support/screen.h"

namespace {

// Every colour a test expects, by role. Picture colours are exact in RGB565 and
// differ from the show's three colours and from each other.
enum Colour {
    kBlue,
    kWhite,
    kOrange,
    kStray, // what the screen held before the painter ran
    kO1p1,
    kO1p2,
    kO2p1,
    kO3p1,
    kUcet,
    kCary,
    kFace0, // kFace0 + k is oblicej entry k
    kFace1,
    kFace2,
    kFace3,
    kFace4,
    kSpriteA,
    kSpriteB,
    kSpriteC,
    kColourCount
};

const Uint8 kRgb[kColourCount][3] = {
    {38, 115, 201}, {255, 255, 255}, {238, 196, 0},   {16, 16, 16}, {248, 0, 0},  {0, 252, 0},
    {248, 0, 248},  {0, 252, 248},   {128, 128, 128}, {0, 0, 0},    {8, 64, 32},  {16, 72, 40},
    {24, 80, 48},   {32, 88, 56},    {40, 96, 64},    {200, 40, 0}, {0, 200, 80}, {80, 0, 200},
};

// An inclusive block of pixels, x0..x1 by y0..y1, expected in one colour.
struct Region {
    int x0, y0, x1, y1;
    Colour colour;
};

// Picture sizes: the painters' ornaments at the sizes their rectangles are written
// for; the bill large enough to lie under every tally mark.
const int kCaryW = 10, kCaryH = 20;
const int kFaceW = 30, kFaceH = 40;
const int kUcetW = 200, kUcetH = 300;

class ScenesTest : public ScreenTest {
  protected:
    void TearDown() override {
        ForgetPictures();
        ScreenTest::TearDown();
    }

    // Puts the show back to its start, empties every picture handle and frees the
    // pictures made so far.
    void ForgetPictures() {
        ResetShow();
        o1p1 = o1p2 = o2p1 = o3p1 = ucet = cary = nullptr;
        for (SDL_Surface *&face : oblicej) {
            face = nullptr;
        }
        for (SDL_Surface *s : made_) {
            SDL_FreeSurface(s);
        }
        made_.clear();
    }

    // A w x h picture in one colour, freed after the test.
    SDL_Surface *Make(int w, int h, Colour c) {
        SDL_Surface *s = SolidPicture(w, h, kRgb[c][0], kRgb[c][1], kRgb[c][2]);
        EXPECT_NE(s, nullptr);
        made_.push_back(s);
        return s;
    }

    // Gives every picture the painters and the schedule use a colour of its own.
    void LoadPictures() {
        o1p1 = Make(40, 36, kO1p1);
        o1p2 = Make(84, 44, kO1p2);
        o2p1 = Make(28, 32, kO2p1);
        o3p1 = Make(58, 119, kO3p1);
        ucet = Make(kUcetW, kUcetH, kUcet);
        cary = Make(kCaryW, kCaryH, kCary);
        for (int k = 0; k < 5; ++k) {
            oblicej[k] = Make(kFaceW, kFaceH, static_cast<Colour>(kFace0 + k));
        }
    }

    // Arms slot i to draw picture once, opaque, standing still at (x, y).
    void ArmStill(int i, SDL_Surface *picture, int x, int y) {
        CWP &point = pt[150 + i];
        point.Set(x, y, 0, 0, nullptr);
        tt[i].image = picture;
        tt[i].alpha = 0;
        tt[i].Activate(&point, 1, false);
    }

    Uint32 Rgb(Colour c) const { return ScreenRgb(kRgb[c][0], kRgb[c][1], kRgb[c][2]); }

    bool Is(int x, int y, Colour c) const { return RgbAt(screen, x, y) == Rgb(c); }

    void Prefill(Colour c) {
        SDL_FillRect(screen, nullptr,
                     SDL_MapRGB(screen->format, kRgb[c][0], kRgb[c][1], kRgb[c][2]));
    }

    // Compares the whole screen with a picture made of base overlaid by regions in
    // order (a later region covers an earlier one); reports the first wrong pixel.
    void ExpectScreen(Colour base, const std::vector<Region> &regions) {
        std::vector<Colour> want(kScreenWidth * kScreenHeight, base);
        for (const Region &r : regions) {
            for (int y = r.y0; y <= r.y1; ++y) {
                for (int x = r.x0; x <= r.x1; ++x) {
                    want[y * kScreenWidth + x] = r.colour;
                }
            }
        }
        int wrong = 0;
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                Colour c = want[y * kScreenWidth + x];
                if (RgbAt(screen, x, y) != Rgb(c)) {
                    if (wrong == 0) {
                        ADD_FAILURE()
                            << "first wrong pixel (" << x << ", " << y << "): 0x" << std::hex
                            << RgbAt(screen, x, y) << ", want 0x" << Rgb(c) << std::dec;
                    }
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }

  private:
    std::vector<SDL_Surface *> made_;
};

struct PainterCase {
    const char *name;
    void (*paint)();
    bool pictures;               // the pictures are loaded (otherwise every handle is null)
    std::vector<Region> regions; // over a screen left holding kStray
};

const std::vector<PainterCase> kPainterCases = {
    {"DrawOpening", DrawOpening, true, {{0, 0, 639, 417, kOrange}, {0, 418, 639, 479, kWhite}}},
    {"DrawObr1",
     DrawObr1,
     true,
     {{0, 0, 79, 479, kWhite},
      {80, 0, 422, 479, kOrange},
      {423, 0, 457, 479, kWhite},
      {458, 0, 639, 479, kBlue},
      {79, 444, 118, 479, kO1p1},
      {374, 436, 457, 479, kO1p2}}},
    {"DrawObr1 without pictures",
     DrawObr1,
     false,
     {{0, 0, 79, 479, kWhite},
      {80, 0, 422, 479, kOrange},
      {423, 0, 457, 479, kWhite},
      {458, 0, 639, 479, kBlue}}},
    {"DrawObr2",
     DrawObr2,
     true,
     {{0, 0, 639, 77, kBlue},
      {0, 78, 35, 479, kWhite},
      {36, 78, 457, 479, kOrange},
      {458, 78, 541, 479, kWhite},
      {542, 78, 639, 479, kBlue},
      {542, 222, 639, 304, kWhite},
      {541, 304, 568, 335, kO2p1}}},
    {"DrawObr2 without pictures",
     DrawObr2,
     false,
     {{0, 0, 639, 77, kBlue},
      {0, 78, 35, 479, kWhite},
      {36, 78, 457, 479, kOrange},
      {458, 78, 541, 479, kWhite},
      {542, 78, 639, 479, kBlue},
      {542, 222, 639, 304, kWhite}}},
    {"DrawObr3",
     DrawObr3,
     true,
     {{0, 0, 639, 479, kBlue},
      {126, 0, 151, 436, kWhite},
      {152, 0, 639, 354, kOrange},
      {152, 355, 639, 436, kWhite},
      {126, 318, 183, 436, kO3p1}}},
    {"DrawObr3 without pictures",
     DrawObr3,
     false,
     {{0, 0, 639, 479, kBlue},
      {126, 0, 151, 436, kWhite},
      {152, 0, 639, 354, kOrange},
      {152, 355, 639, 436, kWhite}}},
    {"DrawObr4", DrawObr4, true, {{0, 0, 639, 479, kBlue}, {82, 0, 496, 479, kOrange}}},
    // The side bars leave the panel's columns as they were.
    {"DrawObr4Post",
     DrawObr4Post,
     true,
     {{0, 0, 43, 479, kBlue},
      {44, 0, 81, 479, kWhite},
      {497, 0, 599, 479, kWhite},
      {600, 0, 639, 479, kBlue}}},
    {"DrawCara on the bill", [] { DrawCara(301, 249); }, true, {{301, 249, 310, 268, kCary}}},
    {"DrawCara past the bottom right corner",
     [] { DrawCara(635, 470); },
     true,
     {{635, 470, 639, 479, kCary}}},
    {"DrawCara past the top left corner", [] { DrawCara(-4, -6); }, true, {{0, 0, 5, 13, kCary}}},
    {"DrawCara wholly off the screen", [] { DrawCara(700, -100); }, true, {}},
    // Positions keep their low 16 bits: 65536 + 5 is column 5, -65536 - 7 is row -7.
    {"DrawCara beyond 16 bits",
     [] { DrawCara(65536 + 5, -65536 - 7); },
     true,
     {{5, 0, 14, 12, kCary}}},
    {"DrawCara without its picture", [] { DrawCara(301, 249); }, false, {}},
};

// Each painter leaves exactly its layout, whatever the screen held, with or without
// its pictures; a missing picture is left out and everything else painted.
TEST_F(ScenesTest, PaintersLeaveTheirLayout) {
    for (const PainterCase &c : kPainterCases) {
        SCOPED_TRACE(c.name);
        if (c.pictures) {
            LoadPictures();
        }
        Prefill(kStray);
        c.paint();
        ExpectScreen(kStray, c.regions);
        ForgetPictures();
    }
}

// Between DrawObr4 and DrawObr4Post a sprite stays visible only inside columns 82-496.
TEST_F(ScenesTest, ClosingBarsCoverASpriteOutsideThePanel) {
    SDL_Surface *wide = Make(600, 50, kSpriteA);
    DrawObr4();
    SDL_Rect r{20, 100, 600, 50};
    SDL_UpperBlit(wide, nullptr, screen, &r);
    DrawObr4Post();
    ExpectScreen(kBlue, {{44, 0, 81, 479, kWhite},
                         {82, 0, 496, 479, kOrange},
                         {497, 0, 599, 479, kWhite},
                         {82, 100, 496, 149, kSpriteA}});
}

enum Scene { kOpening, kFace, kGlasses, kBill, kClosing, kNoScene };

const char *const kSceneNames[] = {"opening", "face", "glasses", "bill", "closing", "none"};

struct Probe {
    int x, y;
    Colour colour;
};

// Background pixels that tell the scenes apart, clear of the face, the bill, the marks
// and the closing bars.
const std::vector<Probe> kSceneProbes[] = {
    {{0, 0, kOrange}, {639, 417, kOrange}, {0, 418, kWhite}, {639, 479, kWhite}},
    {{0, 0, kWhite}, {80, 0, kOrange}, {423, 0, kWhite}, {458, 0, kBlue}, {639, 479, kBlue}},
    {{0, 77, kBlue}, {0, 78, kWhite}, {36, 78, kOrange}, {600, 222, kWhite}, {600, 305, kBlue}},
    {{0, 0, kBlue}, {126, 0, kWhite}, {152, 0, kOrange}, {200, 355, kWhite}, {126, 437, kBlue}},
    {{0, 0, kBlue}, {82, 0, kOrange}, {496, 479, kOrange}, {639, 479, kBlue}},
};

struct FrameCase {
    int frame;
    Scene scene;
    int face;  // oblicej entry shown at (94, 18), or -1
    int marks; // tally marks shown
    bool mask; // closing bars drawn
};

const FrameCase kFrames[] = {
    {0, kOpening, -1, 0, false},    {1899, kOpening, -1, 0, false}, {1900, kFace, 0, 0, false},
    {2199, kFace, 0, 0, false},     {2200, kGlasses, -1, 0, false}, {2500, kBill, -1, 0, false},
    {2599, kBill, -1, 0, false},    {2600, kBill, -1, 1, false},    {2800, kFace, 1, 0, false},
    {3100, kGlasses, -1, 0, false}, {3400, kBill, -1, 1, false},    {3499, kBill, -1, 1, false},
    {3500, kBill, -1, 2, false},    {3700, kFace, 2, 0, false},     {4000, kGlasses, -1, 0, false},
    {4300, kBill, -1, 2, false},    {4399, kBill, -1, 2, false},    {4400, kBill, -1, 3, false},
    {4589, kBill, -1, 3, false},    {4590, kFace, 3, 0, false},     {4880, kGlasses, -1, 0, false},
    {5169, kGlasses, -1, 0, false}, {5170, kBill, -1, 3, false},    {5269, kBill, -1, 3, false},
    {5270, kBill, -1, 4, false},    {5449, kBill, -1, 4, false},    {5450, kFace, 4, 0, false},
    {6049, kFace, 4, 0, false},     {6050, kClosing, -1, 0, true},  {11200, kClosing, -1, 0, true},
    {-1, kClosing, -1, 0, false},
};

class ScenesScheduleTest : public ScenesTest {
  protected:
    // The one scene whose probes all match, or kNoScene.
    Scene SceneShown() const {
        Scene found = kNoScene;
        for (int s = kOpening; s <= kClosing; ++s) {
            bool all = true;
            for (const Probe &p : kSceneProbes[s]) {
                all = all && Is(p.x, p.y, p.colour);
            }
            if (all) {
                EXPECT_EQ(found, kNoScene) << "two scenes match";
                found = static_cast<Scene>(s);
            }
        }
        return found;
    }

    // Whether the closing bars stand on both sides of the panel, top and bottom row.
    bool MaskShown() const {
        for (int y : {0, 479}) {
            if (!(Is(0, y, kBlue) && Is(43, y, kBlue) && Is(44, y, kWhite) && Is(81, y, kWhite) &&
                  Is(497, y, kWhite) && Is(599, y, kWhite) && Is(600, y, kBlue) &&
                  Is(639, y, kBlue))) {
                return false;
            }
        }
        return true;
    }

    // The oblicej entry shown with its corners at (94, 18) and (123, 57), or -1.
    int FaceShown() const {
        for (int k = 0; k < 5; ++k) {
            Colour c = static_cast<Colour>(kFace0 + k);
            if (Is(94, 18, c) && Is(94 + kFaceW - 1, 18 + kFaceH - 1, c)) {
                EXPECT_FALSE(Is(93, 18, c) || Is(94, 17, c)) << "face drawn off (94, 18)";
                return k;
            }
        }
        return -1;
    }

    // Whether tally mark n (1 to 4) covers its place on the bill.
    bool MarkShown(int n) const {
        int x = 301 + 38 * (n - 1);
        return Is(x, 249, kCary) && Is(x + kCaryW - 1, 249 + kCaryH - 1, kCary);
    }

    // Whether the bill stands with its top-left corner at (271, 0).
    bool BillShown() const { return Is(271, 0, kUcet) && !Is(270, 0, kUcet); }
};

// Each frame of the boundary table shows its scene, face, bill, marks and mask.
TEST_F(ScenesScheduleTest, BoundaryFramesShowTheirScene) {
    LoadPictures();
    for (const FrameCase &c : kFrames) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.frame);
        Prefill(kStray);
        Render(c.frame);
        EXPECT_STREQ(kSceneNames[SceneShown()], kSceneNames[c.scene]);
        EXPECT_EQ(FaceShown(), c.face);
        EXPECT_EQ(BillShown(), c.scene == kBill);
        int marks = 0;
        for (int n = 1; n <= 4; ++n) {
            if (MarkShown(n)) {
                EXPECT_EQ(n, marks + 1) << "marks come in order from the first";
                marks = n;
            }
        }
        EXPECT_EQ(marks, c.marks);
        EXPECT_EQ(MaskShown(), c.mask);
    }
}

// With every picture missing, and a slot armed without one, each frame still shows
// its scene's background and mask and nothing else.
TEST_F(ScenesScheduleTest, MissingPicturesLeaveTheBackgrounds) {
    ArmStill(0, nullptr, 100, 100);
    for (const FrameCase &c : kFrames) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.frame);
        Prefill(kStray);
        Render(c.frame);
        EXPECT_STREQ(kSceneNames[SceneShown()], kSceneNames[c.scene]);
        EXPECT_EQ(MaskShown(), c.mask);
    }
}

// One missing overlay picture leaves out only itself.
TEST_F(ScenesScheduleTest, OneMissingOverlayLeavesTheRest) {
    LoadPictures();
    ucet = nullptr;
    Render(5270);
    EXPECT_FALSE(Is(271, 0, kUcet));
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(MarkShown(n)) << "mark " << n;
    }

    LoadPictures();
    cary = nullptr;
    Render(5270);
    EXPECT_TRUE(BillShown());
    EXPECT_FALSE(MarkShown(1));

    LoadPictures();
    oblicej[2] = nullptr;
    Render(3700);
    EXPECT_EQ(SceneShown(), kFace);
    EXPECT_EQ(FaceShown(), -1);
    EXPECT_TRUE(Is(94, 18, kOrange));
    Render(4590);
    EXPECT_EQ(FaceShown(), 3);
}

// Active slots are drawn over the background, the bill and its marks, a higher index
// over a lower one whatever the order of arming; an inactive slot is not drawn.
TEST_F(ScenesScheduleTest, SlotsDrawInIndexOrderOverTheScene) {
    LoadPictures();
    ArmStill(5, Make(40, 40, kSpriteB), 315, 260);
    ArmStill(2, Make(40, 40, kSpriteA), 295, 240);
    ArmStill(9, Make(10, 10, kSpriteC), 400, 100);
    tt[9].Deactivate();
    Render(2600);
    EXPECT_TRUE(Is(294, 240, kUcet));
    EXPECT_TRUE(Is(295, 240, kSpriteA));
    EXPECT_TRUE(Is(302, 250, kSpriteA)) << "slot over the tally mark";
    EXPECT_TRUE(Is(320, 265, kSpriteB)) << "slot 5 over slot 2";
    EXPECT_TRUE(Is(354, 299, kSpriteB));
    EXPECT_TRUE(Is(355, 299, kUcet));
    EXPECT_TRUE(Is(400, 100, kUcet)) << "inactive slot drawn";
    EXPECT_FALSE(MarkShown(1)) << "slot 2 covers mark 1";
}

struct MaskCase {
    int frame;
    int x; // a column on the sprite's rows
    Colour colour;
};

// From frame 6050 the closing bars cover a sprite outside columns 82-496; before
// that, and on a negative frame, the sprite shows across the screen.
TEST_F(ScenesScheduleTest, ClosingBarsCoverSpritesFromFrame6050) {
    ArmStill(4, Make(600, 50, kSpriteA), 20, 100);
    const MaskCase cases[] = {
        {6050, 43, kBlue},     {6050, 44, kWhite},    {6050, 81, kWhite},   {6050, 82, kSpriteA},
        {6050, 496, kSpriteA}, {6050, 497, kWhite},   {6050, 599, kWhite},  {6050, 619, kBlue},
        {11200, 81, kWhite},   {11200, 82, kSpriteA}, {11200, 497, kWhite}, {6049, 20, kSpriteA},
        {6049, 619, kSpriteA}, {-1, 20, kSpriteA},    {-1, 619, kSpriteA},  {-1, 19, kBlue},
    };
    for (const MaskCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.frame << " column " << c.x);
        Render(c.frame);
        EXPECT_TRUE(Is(c.x, 100, c.colour) && Is(c.x, 149, c.colour));
    }
}

// Painting a frame, then another, then the first again gives the first picture again.
TEST_F(ScenesScheduleTest, SameFramePaintsTheSamePicture) {
    LoadPictures();
    ArmStill(0, Make(300, 60, kSpriteA), 100, 380);
    // A fading trail of four copies rising along a path.
    pt[190].Set(200, 400, 0, 0, &pt[191]);
    pt[191].Set(200, 0, 150, 12000, nullptr);
    tt[7].image = Make(40, 40, kSpriteB);
    tt[7].Activate(&pt[190], 4, true);
    const size_t bytes = static_cast<size_t>(screen->pitch) * screen->h;
    for (int frame : {0, 1900, 2600, 5270, 6050, 11200}) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        Render(frame);
        std::vector<Uint8> first(static_cast<Uint8 *>(screen->pixels),
                                 static_cast<Uint8 *>(screen->pixels) + bytes);
        Render(frame == 0 ? 6050 : 0);
        Render(frame);
        EXPECT_EQ(std::memcmp(first.data(), screen->pixels, bytes), 0);
    }
}

} // namespace
