// The site's pictures: each holds the colours the show's 16-bit screen keeps of
// the original, and nothing more.
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace fs = std::filesystem;

namespace {

RunResult Screenpics(const std::vector<std::string> &args) {
    std::vector<std::string> argv{ZORVIK_SCREENPICS};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {"SDL_VIDEODRIVER=dummy"}, ZORVIK_SOURCE_DIR, 120);
}

// The picture file as 8-bit R, G, B, whatever its own format; null when it does not load.
SDL_Surface *LoadRgb(const std::string &path) {
    SDL_Surface *loaded = IMG_Load(path.c_str());
    if (loaded == nullptr) {
        return nullptr;
    }
    SDL_Surface *rgb = SDL_CreateRGBSurface(SDL_SWSURFACE, loaded->w, loaded->h, 32, 0xFF0000,
                                            0x00FF00, 0x0000FF, 0);
    SDL_BlitSurface(loaded, nullptr, rgb, nullptr);
    SDL_FreeSurface(loaded);
    return rgb;
}

Uint32 At(const SDL_Surface *s, int x, int y) {
    return reinterpret_cast<const Uint32 *>(static_cast<const Uint8 *>(s->pixels) +
                                            y * s->pitch)[x];
}

} // namespace

// Every picture of the show: the copy has its size, and each pixel is the
// original's with the bits RGB565 drops cleared (3 of red and blue, 2 of green).
TEST(ScreenpicsTest, CopiesKeepTheScreensColoursOfEveryPicture) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(std::string(ZORVIK_SOURCE_DIR) + "/gfx")) {
        if (e.path().extension() == ".png") {
            names.push_back(e.path().stem());
        }
    }
    ASSERT_FALSE(names.empty());
    TempDir out;
    std::vector<std::string> args{out.path()};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = Screenpics(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        SDL_Surface *original = LoadRgb(std::string(ZORVIK_SOURCE_DIR) + "/gfx/" + name + ".png");
        SDL_Surface *copy = LoadRgb(out.path() + "/" + name + ".png");
        ASSERT_NE(original, nullptr);
        ASSERT_NE(copy, nullptr) << IMG_GetError();
        ASSERT_EQ(copy->w, original->w);
        ASSERT_EQ(copy->h, original->h);
        int wrong = 0;
        for (int y = 0; y < copy->h; ++y) {
            for (int x = 0; x < copy->w; ++x) {
                wrong += At(copy, x, y) != (At(original, x, y) & 0xF8FCF8);
            }
        }
        EXPECT_EQ(wrong, 0);
        SDL_FreeSurface(original);
        SDL_FreeSurface(copy);
    }
}

// A patch over another picture: transparent exactly where the two agree on the
// screen, the kept colours elsewhere; laid over its base (as the browser's loader
// lays it), the picture itself.
TEST(ScreenpicsTest, PatchOverItsBaseGivesThePicture) {
    TempDir out;
    RunResult r = Screenpics({out.path(), "obr1_oblicej1", "obr1_oblicej3=obr1_oblicej1"});
    ASSERT_EQ(r.status, 0) << r.err;
    SDL_Surface *picture = LoadRgb(std::string(ZORVIK_SOURCE_DIR) + "/gfx/obr1_oblicej3.png");
    SDL_Surface *base = LoadRgb(out.path() + "/obr1_oblicej1.png");
    SDL_Surface *patch = IMG_Load((out.path() + "/obr1_oblicej3.png").c_str());
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(patch, nullptr) << IMG_GetError();
    ASSERT_EQ(patch->format->BytesPerPixel, 4);
    ASSERT_EQ(patch->w, picture->w);
    ASSERT_EQ(patch->h, picture->h);
    int wrong = 0;
    int shown = 0;
    for (int y = 0; y < patch->h; ++y) {
        for (int x = 0; x < patch->w; ++x) {
            Uint8 r8, g8, b8, a8;
            SDL_GetRGBA(At(patch, x, y), patch->format, &r8, &g8, &b8, &a8);
            const Uint32 want = At(picture, x, y) & 0xF8FCF8;
            const Uint32 laid =
                a8 == 255 ? (Uint32(r8) << 16) | (Uint32(g8) << 8) | b8 : At(base, x, y);
            wrong +=
                laid != want || (a8 != 0 && a8 != 255) || (a8 == 255 && want == At(base, x, y));
            shown += a8 == 255;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The faces share most of their pixels: most of the patch is transparent.
    EXPECT_LT(shown, patch->w * patch->h / 2);
    SDL_FreeSurface(picture);
    SDL_FreeSurface(base);
    SDL_FreeSurface(patch);
}

// A picture that is not there, or a name with a folder in it: the tool stops
// there, says which, and writes nothing.
TEST(ScreenpicsTest, RefusesWhatItCannotLoad) {
    const struct {
        const char *name;
        const char *said;
    } cases[] = {
        {"no_such_picture", "gfx/no_such_picture.png"},
        {"../gfx/zorvik", "no folder"},
        {"obr1_oblicej2=no_such_base", "gfx/no_such_base.png"},
        {"obr1_oblicej2=zorvik", "sizes differ"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        RunResult r = Screenpics({out.path(), c.name, "zorvik"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(out.path()));
    }
}
