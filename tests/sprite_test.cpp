// Sprite slots: defaults, arming, and the trail of copies Draw puts on a real
// in-memory 640x480 RGB565 screen, watched through the two SDL calls it makes.
#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "anim/sprite.h"
#include "anim/waypoint.h"
#include "shell/shell.h"
#include "support/screen.h"

namespace {

// One copy as SDL was asked to draw it: destination position and our alpha
// (0 opaque, 255 invisible).
struct Copy {
    int x;
    int y;
    int alpha;
};

bool operator==(const Copy &a, const Copy &b) {
    return a.x == b.x && a.y == b.y && a.alpha == b.alpha;
}

std::ostream &operator<<(std::ostream &os, const Copy &c) {
    return os << "{" << c.x << ", " << c.y << ", alpha " << c.alpha << "}";
}

// One call Draw made, recorded before it is passed on to SDL.
struct Call {
    bool blit;            // SDL_UpperBlit; otherwise SDL_SetAlpha
    SDL_Surface *surface; // the picture
    Uint32 flag;          // SetAlpha's flag
    int opacity;          // SetAlpha's value
    bool whole;           // Blit had no source rectangle
    SDL_Surface *target;  // Blit's destination surface
    int x;                // Blit's destination position
    int y;
};

std::vector<Call> calls;

int RecordAlpha(SDL_Surface *surface, Uint32 flag, Uint8 value) {
    calls.push_back(Call{false, surface, flag, value, false, nullptr, 0, 0});
    return SDL_SetAlpha(surface, flag, value);
}

int RecordBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect) {
    calls.push_back(Call{true, src, 0, 0, srcrect == nullptr, dst, dstrect ? dstrect->x : -1,
                         dstrect ? dstrect->y : -1});
    return SDL_UpperBlit(src, srcrect, dst, dstrect);
}

// A slot drawing a 1x1 white picture onto a black screen; every SDL call it makes
// is recorded and passed on.
class SpriteTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        SDL_FillRect(screen, nullptr, 0);
        picture = SolidPicture(1, 1, 255, 255, 255);
        ASSERT_NE(picture, nullptr);
        slot.active = false;
        slot.copies = 0;
        slot.image = picture;
        calls.clear();
        SpriteSetAlpha = RecordAlpha;
        SpriteBlit = RecordBlit;
    }

    void TearDown() override {
        SpriteSetAlpha = SDL_SetAlpha;
        SpriteBlit = SDL_UpperBlit;
        slot.image = nullptr;
        SDL_FreeSurface(picture);
        ScreenTest::TearDown();
    }

    // The copies drawn since the last call, checking that each one is an alpha
    // change followed by a blit of the whole picture onto the screen.
    std::vector<Copy> Drawn() {
        std::vector<Copy> out;
        for (size_t i = 0; i < calls.size(); i += 2) {
            const Call &a = calls[i];
            EXPECT_FALSE(a.blit) << "call " << i << " should set the alpha";
            EXPECT_EQ(a.surface, picture);
            EXPECT_EQ(a.flag, static_cast<Uint32>(SDL_SRCALPHA));
            if (i + 1 >= calls.size()) {
                ADD_FAILURE() << "alpha change without a blit";
                break;
            }
            const Call &b = calls[i + 1];
            EXPECT_TRUE(b.blit) << "call " << i + 1 << " should blit";
            EXPECT_EQ(b.surface, picture);
            EXPECT_TRUE(b.whole);
            EXPECT_EQ(b.target, screen);
            out.push_back(Copy{b.x, b.y, 255 - a.opacity});
        }
        calls.clear();
        return out;
    }

    // Checks the copies drawn and the screen: it must match a black screen onto
    // which SDL itself blitted a white pixel for each expected copy, in order, with
    // opacity 255 - alpha. Also checks the picture keeps the last copy's alpha.
    void ExpectCopies(const std::vector<Copy> &expected) {
        EXPECT_EQ(Drawn(), expected);
        SDL_Surface *ref = SDL_CreateRGBSurface(SDL_SWSURFACE, kScreenWidth, kScreenHeight, 16,
                                                0xF800, 0x07E0, 0x001F, 0);
        SDL_Surface *white = SolidPicture(1, 1, 255, 255, 255);
        ASSERT_TRUE(ref && white);
        SDL_FillRect(ref, nullptr, 0);
        for (const Copy &c : expected) {
            SDL_SetAlpha(white, SDL_SRCALPHA, static_cast<Uint8>(255 - c.alpha));
            SDL_Rect r{static_cast<Sint16>(c.x), static_cast<Sint16>(c.y), 1, 1};
            SDL_UpperBlit(white, nullptr, ref, &r);
        }
        int wrong = 0;
        for (int y = 0; y < kScreenHeight && wrong < 5; ++y) {
            for (int x = 0; x < kScreenWidth && wrong < 5; ++x) {
                if (PixelAt(screen, x, y) != PixelAt(ref, x, y)) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                                  << RgbAt(screen, x, y) << ", SDL blends " << RgbAt(ref, x, y);
                    ++wrong;
                }
            }
        }
        SDL_FreeSurface(white);
        SDL_FreeSurface(ref);
        if (!expected.empty()) {
            EXPECT_TRUE(picture->flags & SDL_SRCALPHA);
            EXPECT_EQ(picture->format->alpha, 255 - expected.back().alpha);
        }
    }

    SDL_Surface *picture = nullptr;
    CIB slot;
};

// The bubble path at frame 3150: four fading copies 12, 9, 6 and 3 frames behind,
// oldest first; at 3398 the two oldest are capped at 250. Drawing the same frame
// again gives the same copies and the same picture.
TEST_F(SpriteTest, FadingBubbleWorkedExamples) {
    PohybBublina(90, 3100, 100, 460, 70, 300);
    slot.Activate(&pt[90], 4, true);
    slot.Draw(3150);
    ExpectCopies({{100, 411, 211}, {100, 407, 164}, {100, 403, 118}, {100, 399, 71}});
    SDL_FillRect(screen, nullptr, 0);
    slot.Draw(3150);
    ExpectCopies({{100, 411, 211}, {100, 407, 164}, {100, 403, 118}, {100, 399, 71}});

    SDL_FillRect(screen, nullptr, 0);
    slot.Draw(3398);
    ExpectCopies({{100, 89, 250}, {100, 85, 250}, {100, 81, 242}, {100, 77, 195}});
}

// The logo's entrance at frame 240: six copies with the slot's fixed alpha, 18 down
// to 3 frames behind, oldest first.
TEST_F(SpriteTest, SixCopyLogoAtFrame240) {
    CWP path[2];
    path[0].Set(-200, 379, 0, 220, &path[1]);
    path[1].Set(233, 379, 0, 240, nullptr);
    slot.Activate(&path[0], 6, false);
    slot.Draw(240);
    ExpectCopies({{-157, 379, 200},
                  {-92, 379, 200},
                  {-27, 379, 200},
                  {38, 379, 200},
                  {103, 379, 200},
                  {168, 379, 200}});
}

struct RampCase {
    int copies;
    Uint8 pathAlpha;
    std::vector<int> alphas; // oldest copy first
};

void PrintTo(const RampCase &c, std::ostream *os) {
    *os << c.copies << " copies over path alpha " << static_cast<int>(c.pathAlpha);
}

class SpriteRampTest : public SpriteTest, public ::testing::WithParamInterface<RampCase> {};

// A fading copy of age k takes the path's alpha plus k * (240 / (copies + 1)),
// the sum formed without wrapping and capped at 250; from 240 copies the step is 0
// and the path's alpha is used as it is, still capped.
TEST_P(SpriteRampTest, AgeRampAndCap) {
    const RampCase &c = GetParam();
    CWP still;
    still.Set(5, 6, c.pathAlpha, 0, nullptr);
    slot.alpha = 17; // not used while fading
    slot.Activate(&still, c.copies, true);
    slot.Draw(1000);
    std::vector<Copy> expected;
    for (int a : c.alphas) {
        expected.push_back(Copy{5, 6, a});
    }
    ExpectCopies(expected);
}

INSTANTIATE_TEST_SUITE_P(
    SpriteTest, SpriteRampTest,
    ::testing::Values(RampCase{4, 0, {192, 144, 96, 48}}, RampCase{4, 150, {250, 250, 246, 198}},
                      RampCase{6, 0, {204, 170, 136, 102, 68, 34}}, RampCase{1, 0, {120}},
                      RampCase{1, 130, {250}}, RampCase{1, 131, {250}},
                      RampCase{1, 255, {250}}, // 375 must not wrap to 119
                      RampCase{2, 200, {250, 250}}, RampCase{240, 77, std::vector<int>(240, 77)},
                      RampCase{300, 255, std::vector<int>(300, 250)}));

// The copy of age k shows the path as it was 3k frames earlier: an armed slot stands
// on the first waypoint until F + 3k + 1 and reaches the last at T + 3k.
TEST_F(SpriteTest, CopiesLagThreeFramesPerAge) {
    // x runs from 0 at frame 1024 to 256 at frame 1280, one pixel per frame exactly.
    CWP path[2];
    path[0].Set(0, 10, 0, 1024, &path[1]);
    path[1].Set(256, 10, 0, 1280, nullptr);
    slot.alpha = 40;
    slot.Activate(&path[0], 3, false);
    struct {
        int frame;
        std::vector<Copy> copies;
    } cases[] = {
        {1024, {{0, 10, 40}, {0, 10, 40}, {0, 10, 40}}},
        {1027, {{0, 10, 40}, {0, 10, 40}, {0, 10, 40}}},
        {1028, {{0, 10, 40}, {0, 10, 40}, {1, 10, 40}}},
        {1034, {{1, 10, 40}, {4, 10, 40}, {7, 10, 40}}},
        {1100, {{67, 10, 40}, {70, 10, 40}, {73, 10, 40}}},
        {1283, {{250, 10, 40}, {253, 10, 40}, {256, 10, 40}}},
        {1288, {{255, 10, 40}, {256, 10, 40}, {256, 10, 40}}},
        {1289, {{256, 10, 40}, {256, 10, 40}, {256, 10, 40}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        SDL_FillRect(screen, nullptr, 0);
        slot.Draw(c.frame);
        ExpectCopies(c.copies);
    }
}

// A copy count of 0 or less draws nothing and leaves the picture's alpha setting
// as it was.
TEST_F(SpriteTest, NoCopiesDrawNothing) {
    SDL_SetAlpha(picture, SDL_SRCALPHA, 77);
    PohybBublina(90, 3100, 100, 460, 70, 300);
    for (int n : {0, -1, -4, INT_MIN}) {
        slot.Activate(&pt[90], n, true);
        slot.Draw(3150);
        ExpectCopies({});
        EXPECT_TRUE(picture->flags & SDL_SRCALPHA);
        EXPECT_EQ(picture->format->alpha, 77);
    }
}

// A slot without a picture hands nothing to SDL and leaves the screen alone.
TEST_F(SpriteTest, MissingPictureDrawsNothing) {
    PohybBublina(90, 3100, 100, 460, 70, 300);
    slot.image = nullptr;
    slot.Activate(&pt[90], 4, true);
    slot.Draw(3150);
    slot.Activate(nullptr, 3, false);
    slot.Draw(3150);
    ExpectCopies({});
}

// Without a path every copy stands at (0, 0): with the slot's alpha, or fading
// with the ramp alone.
TEST_F(SpriteTest, NoPathDrawsAtOrigin) {
    slot.alpha = 100;
    slot.Activate(nullptr, 3, false);
    slot.Draw(500);
    ExpectCopies({{0, 0, 100}, {0, 0, 100}, {0, 0, 100}});
    SDL_FillRect(screen, nullptr, 0);
    slot.Activate(nullptr, 3, true);
    slot.Draw(500);
    ExpectCopies({{0, 0, 180}, {0, 0, 120}, {0, 0, 60}});
}

// Alpha 0 draws the picture opaque and 255 leaves the screen as it was: SDL is
// given opacity, the inverse of the slot's transparency.
TEST_F(SpriteTest, AlphaIsTransparency) {
    CWP at;
    at.Set(30, 40, 0, 0, nullptr);
    slot.alpha = 0;
    slot.Activate(&at, 1, false);
    slot.Draw(100);
    EXPECT_EQ(RgbAt(screen, 30, 40), ScreenRgb(255, 255, 255));
    SDL_FillRect(screen, nullptr, 0);
    slot.alpha = 255;
    slot.Draw(100);
    EXPECT_EQ(RgbAt(screen, 30, 40), ScreenRgb(0, 0, 0));
    calls.clear();
}

// Positions beyond the 16-bit range keep their low 16 bits in the blit rectangle.
TEST_F(SpriteTest, PositionsCutTo16Bits) {
    CWP at;
    at.Set(65536 + 10, -65536 + 20, 0, 0, nullptr);
    slot.alpha = 0;
    slot.Activate(&at, 1, false);
    slot.Draw(100);
    ExpectCopies({{10, 20, 0}});
    at.Set(32768 + 100, 70000, 0, 0, nullptr);
    SDL_FillRect(screen, nullptr, 0);
    slot.Draw(100);
    ExpectCopies({{-32668, 4464, 0}});
}

// After Deactivate and a new Activate the slot draws its old picture with its old
// alpha along the new path; a path rewritten in place is followed at once.
TEST_F(SpriteTest, RearmedSlotFollowsNewPath) {
    CWP first;
    first.Set(10, 10, 0, 0, nullptr);
    slot.alpha = 60;
    slot.Activate(&first, 2, false);
    slot.Draw(50);
    ExpectCopies({{10, 10, 60}, {10, 10, 60}});

    slot.Deactivate();
    EXPECT_FALSE(slot.active);
    CWP second[2];
    second[0].Set(100, 200, 0, 0, &second[1]);
    second[1].Set(164, 200, 0, 64, nullptr);
    slot.Activate(&second[0], 2, false);
    EXPECT_TRUE(slot.active);
    EXPECT_EQ(slot.image, picture);
    EXPECT_EQ(slot.alpha, 60);
    SDL_FillRect(screen, nullptr, 0);
    slot.Draw(16);
    ExpectCopies({{110, 200, 60}, {113, 200, 60}});

    second[1].Set(100, 264, 0, 64, nullptr);
    SDL_FillRect(screen, nullptr, 0);
    slot.Draw(16);
    ExpectCopies({{100, 210, 60}, {100, 213, 60}});
}

// The slots the script never arms are as the constructor left them over zero-filled
// storage: off, 0 copies, no picture, no path, alpha 200, fade off.
TEST_F(SpriteTest, TableDefaults) {
    for (int i = 10; i < kSlotCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(tt[i].active);
        EXPECT_EQ(tt[i].copies, 0);
        EXPECT_EQ(tt[i].image, nullptr);
        EXPECT_EQ(tt[i].path, nullptr);
        EXPECT_EQ(tt[i].alpha, 200);
        EXPECT_FALSE(tt[i].fade);
    }
}

// Dispose forgets the picture without freeing or changing it.
TEST_F(SpriteTest, DisposeForgetsPicture) {
    SDL_Surface *pic = SDL_CreateRGBSurface(SDL_SWSURFACE, 2, 2, 16, 0xF800, 0x07E0, 0x001F, 0);
    ASSERT_NE(pic, nullptr);
    SDL_SetAlpha(pic, SDL_SRCALPHA, 33);
    {
        CIB c;
        c.image = pic;
        c.Dispose();
        EXPECT_EQ(c.image, nullptr);
        c.image = pic; // the destructor disposes again
    }
    EXPECT_EQ(pic->refcount, 1);
    EXPECT_EQ(pic->format->alpha, 33);
    SDL_FreeSurface(pic);
}

} // namespace
