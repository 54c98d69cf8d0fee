// The offline kit: files that appear only when complete, and the Y4M colours.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framekit/framing.h"
#include "framekit/image.h"
#include "framekit/output.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

// Names in a folder.
std::vector<std::string> Listing(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename());
    }
    return names;
}

// A w x h 16-bit RGB565 surface filled with one colour.
SDL_Surface *Solid565(int w, int h, Uint8 r, Uint8 g, Uint8 b) {
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 16, 0xF800, 0x07E0, 0x001F, 0);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, r, g, b));
    return s;
}

} // namespace

// Until Commit the data lives under a temporary name only; Commit moves it into
// place, and an abandoned file leaves nothing behind.
TEST(FramekitTest, SafeOutputAppearsOnlyWhenCommitted) {
    TempDir dir;
    const std::string target = dir.path() + "/out.bin";
    std::string error;
    {
        framekit::SafeOutput out;
        ASSERT_TRUE(out.Open(target, error)) << error;
        std::fputs("half", out.file());
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(Listing(dir.path()).size(), 1u);
    }
    EXPECT_TRUE(Listing(dir.path()).empty());

    framekit::SafeOutput out;
    ASSERT_TRUE(out.Open(target, error)) << error;
    std::fputs("whole", out.file());
    ASSERT_TRUE(out.Commit(error)) << error;
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "whole");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.bin"});
}

// A device is written in place, never replaced by a renamed file.
TEST(FramekitTest, SafeOutputWritesDevicesInPlace) {
    std::string error;
    framekit::SafeOutput out;
    ASSERT_TRUE(out.Open("/dev/null", error)) << error;
    std::fputs("gone", out.file());
    ASSERT_TRUE(out.Commit(error)) << error;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(out.Open("/nonexistent/folder/out.bin", error));
    EXPECT_NE(error.find("/nonexistent/folder/out.bin"), std::string::npos) << error;
}

// BT.601 limited-range codes of 8-bit R, G, B, from the reference formulas.
struct Yuv {
    long y, cb, cr;
};
Yuv Bt601(double r, double g, double b) {
    return {std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
            std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
            std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

// The Y4M samples of known colours agree with BT.601 limited range within one step,
// in both chroma layouts; a 2x2 block of two colours gets the mean of their chroma.
TEST(FramekitTest, Y4mColoursAreLimitedRangeBt601) {
    const Uint8 colours[][3] = {
        {255, 255, 255}, {0, 0, 0},      {255, 0, 0},   {0, 255, 0},
        {0, 0, 255},     {38, 115, 201}, {238, 196, 0}, {128, 128, 128},
    };
    for (const Uint8 *c : colours) {
        SDL_Surface *s = Solid565(4, 2, c[0], c[1], c[2]);
        Uint8 r, g, b; // the colour as RGB565 keeps it
        SDL_GetRGB(static_cast<Uint16 *>(s->pixels)[0], s->format, &r, &g, &b);
        const Yuv want = Bt601(r, g, b);
        for (framekit::Chroma chroma : {framekit::Chroma::k420jpeg, framekit::Chroma::k444}) {
            framekit::Y4mEncoder enc(chroma);
            std::vector<std::uint8_t> frame;
            enc.Encode(framekit::PictureOf(s), frame);
            ASSERT_EQ(frame.size(), enc.FrameBytes(4, 2));
            const std::size_t luma = 8, chroma_size = chroma == framekit::Chroma::k444 ? 8 : 2;
            EXPECT_NEAR(frame[6 + 3], want.y, 1.0) << int(r) << "," << int(g) << "," << int(b);
            EXPECT_NEAR(frame[6 + luma], want.cb, 1.0) << int(r) << "," << int(g) << "," << int(b);
            EXPECT_NEAR(frame[6 + luma + chroma_size], want.cr, 1.0)
                << int(r) << "," << int(g) << "," << int(b);
        }
        SDL_FreeSurface(s);
    }
    // One column blue, one red: chroma is the mean of the two, luma stays per pixel.
    SDL_Surface *s = Solid565(2, 2, 255, 0, 0);
    SDL_Rect left{0, 0, 1, 2};
    SDL_FillRect(s, &left, SDL_MapRGB(s->format, 0, 0, 255));
    framekit::Y4mEncoder enc(framekit::Chroma::k420jpeg);
    std::vector<std::uint8_t> frame;
    enc.Encode(framekit::PictureOf(s), frame);
    const Yuv red = Bt601(255, 0, 0), blue = Bt601(0, 0, 255);
    EXPECT_NEAR(frame[6], blue.y, 1.0);
    EXPECT_NEAR(frame[7], red.y, 1.0);
    EXPECT_NEAR(frame[6 + 4], (red.cb + blue.cb) / 2.0, 1.0);
    EXPECT_NEAR(frame[6 + 5], (red.cr + blue.cr) / 2.0, 1.0);
    SDL_FreeSurface(s);
}

// The fitted picture is centred on the frame, its corner on even pixels, at the
// largest whole factor that fits.
TEST(FramekitTest, FittedFramingCentresTheLargestWholeFactor) {
    struct Case {
        int frame_w, frame_h;
        int factor, x, y;
    };
    const Case cases[] = {
        {1920, 1080, 2, 320, 60}, // height limits: 960 of 1080
        {2560, 1440, 3, 320, 0},  // exactly three heights
        {1280, 960, 2, 0, 0},     // exactly twice
        {1366, 768, 1, 362, 144}, // (1366 - 640) / 2 = 363, down to an even column
        {3840, 2160, 4, 640, 120}, {638, 480, 0, 0, 0}, // too narrow for the picture itself
    };
    for (const Case &c : cases) {
        framekit::Framing f = framekit::FittedFraming(640, 480, c.frame_w, c.frame_h);
        EXPECT_EQ(f.factor, c.factor) << c.frame_w << "x" << c.frame_h;
        if (c.factor > 0) {
            EXPECT_EQ(f.width, c.frame_w);
            EXPECT_EQ(f.height, c.frame_h);
            EXPECT_EQ(f.x, c.x) << c.frame_w << "x" << c.frame_h;
            EXPECT_EQ(f.y, c.y) << c.frame_w << "x" << c.frame_h;
        }
    }
}
