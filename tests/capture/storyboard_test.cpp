// The storyboard: its contact sheet shows one frame per scene, in show order.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace fs = std::filesystem;

namespace {

RunResult Storyboard(const std::vector<std::string> &args, const std::string &cwd) {
    std::vector<std::string> argv{ZORVIK_STORYBOARD};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {"SDL_VIDEODRIVER=dummy"}, cwd, 300);
}

// The colour at (x, y) of a picture as 0xRRGGBB.
Uint32 RgbOf(SDL_Surface *s, int x, int y) {
    const Uint8 *p = static_cast<Uint8 *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    Uint32 v = 0;
    std::memcpy(&v, p, s->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(v, s->format, &r, &g, &b);
    return (Uint32(r) << 16) | (Uint32(g) << 8) | b;
}

// Whether two colours lie within a few levels of each other in every channel.
bool Near(Uint32 a, Uint32 b) {
    for (int shift : {0, 8, 16}) {
        int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d < -8 || d > 8) {
            return false;
        }
    }
    return true;
}

} // namespace

// The sheet holds nine half-size panels in a 3x3 grid; a spot of background that
// no sprite reaches shows each panel's scene: opening, face, glasses, glasses,
// glasses, bill, face, closing, closing.
TEST(StoryboardTest, ContactSheetShowsEachSceneInOrder) {
    if (!fs::exists(std::string(ZORVIK_SOURCE_DIR) + "/gfx")) {
        GTEST_SKIP() << "the show's pictures are not in the repository yet";
    }
    TempDir out;
    RunResult r = Storyboard({"--sheet", out.path() + "/sheet.png"}, ZORVIK_SOURCE_DIR);
    ASSERT_EQ(r.status, 0) << r.err;
    SDL_Surface *sheet = IMG_Load((out.path() + "/sheet.png").c_str());
    ASSERT_NE(sheet, nullptr) << IMG_GetError();
    EXPECT_EQ(sheet->w, 3 * 320 + 4 * 16);
    const Uint32 orange = 0xEEC400, white = 0xFFFFFF, blue = 0x2673C9;
    // Screen spots (full-size coordinates) that only the background paints.
    struct Spot {
        int x, y;
        Uint32 colour;
    };
    const Spot opening{600, 20, orange}, face{20, 240, white}, glasses{320, 20, blue},
        bill{60, 240, blue}, closing{20, 240, blue};
    const Spot panels[] = {opening, face, glasses, glasses, glasses, bill, face, closing, closing};
    for (int i = 0; i < 9; ++i) {
        int x = 16 + (i % 3) * (320 + 16) + panels[i].x / 2;
        int y = 44 + (i / 3) * (240 + 26 + 16) + panels[i].y / 2;
        EXPECT_TRUE(Near(RgbOf(sheet, x, y), panels[i].colour))
            << "panel " << i << ": " << std::hex << RgbOf(sheet, x, y);
    }
    SDL_FreeSurface(sheet);
}

// Anything but a frame number 0-11200 or a known option is refused with a message.
TEST(StoryboardTest, BadArgumentsAreRefused) {
    TempDir out;
    for (const char *bad : {"abc", "11201", "-5", "12.5", "--frames"}) {
        RunResult r = Storyboard({"--out", out.path(), bad}, out.path());
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
}
