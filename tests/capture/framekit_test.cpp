// The offline kit: files that appear only when complete, and the Y4M colours.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The Y4M samples of pure colours are the BT.601 studio-range values, and a 2x2
// block of two colours gets the mean of their chroma.
TEST(FramekitTest, Y4mColoursAreStudioRangeBt601) {
    struct Case {
        Uint8 r, g, b;
        int y, cb, cr;
    };
    const Case cases[] = {
        {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},   {255, 0, 0, 81, 90, 240},
        {0, 255, 0, 145, 54, 34},       {0, 0, 255, 41, 240, 110},
    };
    for (const Case &c : cases) {
        SDL_Surface *s = Solid565(4, 2, c.r, c.g, c.b);
        for (framekit::Chroma chroma : {framekit::Chroma::k420jpeg, framekit::Chroma::k444}) {
            framekit::Y4mEncoder enc(s->format, chroma);
            std::vector<std::uint8_t> frame;
            enc.Encode(s, frame);
            ASSERT_EQ(frame.size(), enc.FrameBytes(4, 2));
            const std::size_t luma = 8, chroma_size = chroma == framekit::Chroma::k444 ? 8 : 2;
            EXPECT_EQ(frame[6 + 3], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ(frame[6 + luma], c.cb);
            EXPECT_EQ(frame[6 + luma + chroma_size], c.cr);
        }
        SDL_FreeSurface(s);
    }
    // Left 2x2 block: one column white, one black; chroma stays neutral, luma per pixel.
    SDL_Surface *s = Solid565(2, 2, 255, 0, 0);
    SDL_Rect left{0, 0, 1, 2};
    SDL_FillRect(s, &left, SDL_MapRGB(s->format, 0, 0, 255));
    framekit::Y4mEncoder enc(s->format, framekit::Chroma::k420jpeg);
    std::vector<std::uint8_t> frame;
    enc.Encode(s, frame);
    EXPECT_EQ(frame[6], 41);
    EXPECT_EQ(frame[7], 81);
    EXPECT_EQ(frame[6 + 4], (240 + 90 + 1) / 2);
    EXPECT_EQ(frame[6 + 5], (110 + 240 + 1) / 2);
    SDL_FreeSurface(s);
}
