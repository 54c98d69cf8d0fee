// Picture loading, colour keys, the picture messages and release, in-process on a
// dummy video surface with pictures written for each test.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/assets.h"
#include "shell/shell.h"
#include "support/pictures.h"
#include "support/process.h"
#include "support/screen.h"

namespace {

namespace fs = std::filesystem;

// The handles in load order, matching kPictureNames.
std::vector<SDL_Surface **> Handles() {
    return {&o1p1,       &o1p2,   &o2p1,  &o3p1,       &bublina,    &lpivo,      &ppivo,
            &moucha,     &ucet,   &cary,  &oblicej[0], &oblicej[1], &oblicej[2], &oblicej[3],
            &oblicej[4], &zorvik, &text1, &text2,      &credits};
}

struct Rgb {
    Uint8 r, g, b;
};

// Key colour of the test pictures: only their border has it.
const Rgb kKey{255, 0, 255};
// Colour of the block inside the border.
const Rgb kBody{40, 200, 90};

Uint32 Crc32(const std::string &bytes) {
    Uint32 crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

void PutBe32(std::string &out, Uint32 v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void PutChunk(std::string &png, const char *type, const std::string &data) {
    PutBe32(png, static_cast<Uint32>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    PutBe32(png, Crc32(body));
}

// An RGB PNG of w x h whose pixels are the key colour except a block of the body
// colour from (2, 2) to (w - 3, h - 3); written with uncompressed deflate blocks.
std::string FramedPng(int w, int h) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0'; // filter: none
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 2 && x < w - 2 && y >= 2 && y < h - 2;
            const Rgb c = inside ? kBody : kKey;
            raw += static_cast<char>(c.r);
            raw += static_cast<char>(c.g);
            raw += static_cast<char>(c.b);
        }
    }
    std::string z = "\x78\x01";
    for (size_t at = 0; at < raw.size(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z += static_cast<char>(at + n == raw.size() ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z += raw.substr(at, n);
    }
    Uint32 a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(z, (b << 16) | a);

    std::string ihdr;
    PutBe32(ihdr, static_cast<Uint32>(w));
    PutBe32(ihdr, static_cast<Uint32>(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    PutChunk(png, "IHDR", ihdr);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", "");
    return png;
}

void WriteFile(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Redirects standard error into a temporary file until Take() returns its text.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(2)) {
        std::fflush(stderr);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { Take(); }
    std::string Take() {
        if (saved_ < 0) {
            return text_;
        }
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) {
            text_.append(buf, n);
        }
        std::fclose(file_);
        return text_;
    }

  private:
    FILE *file_;
    int saved_;
    std::string text_;
};

// Runs in a fresh directory holding gfx/ with all 19 test pictures (each a
// different size), with the video started; a test sets the mode it needs.
class AssetsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        ASSERT_FALSE(dir_.path().empty());
        fs::create_directory(fs::path(dir_.path()) / "gfx");
        for (int i = 0; i < 19; ++i) {
            WriteFile(Picture(kPictureNames[i]), FramedPng(8 + i, 6 + i));
        }
        fs::current_path(dir_.path());
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        for (SDL_Surface **h : Handles()) {
            if (*h != nullptr) {
                SDL_FreeSurface(*h);
                *h = nullptr;
            }
        }
        screen = nullptr; // owned by SDL
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        fs::current_path(old_cwd_);
    }
    fs::path Picture(const char *name) const {
        return fs::path(dir_.path()) / "gfx" / (std::string(name) + ".png");
    }
    void SetMode(int depth) {
        screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, depth, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        oranz = SDL_MapRGB(screen->format, 238, 196, 0);
    }
    // A pattern of what LoadGFX writes to stderr when the pictures listed in failed
    // do not load.
    static std::string ExpectedMessages(const std::vector<std::string> &failed) {
        std::string re;
        for (const char *name : kPictureNames) {
            const std::string path = std::string("gfx/") + name + "\\.png";
            if (std::find(failed.begin(), failed.end(), name) != failed.end()) {
                re += "Couldn't load " + path + ": [^\n]+\n";
            }
            re += path + " loaded";
        }
        return re;
    }

    TempDir dir_;
    fs::path old_cwd_;
};

// File names: directory, name, a dot and the extension; no dot for an empty extension.
TEST_F(AssetsTest, FileNameConversionJoinsParts) {
    struct Case {
        const char *dir, *name, *ext, *want;
    } cases[] = {{"gfx/", "obr1_oblicej5", "png", "gfx/obr1_oblicej5.png"},
                 {"sfx/", "demo", "xm", "sfx/demo.xm"},
                 {"sfx/", "demo", "", "sfx/demo"},
                 {"", "", "", ""}};
    for (const Case &c : cases) {
        char out[64];
        std::memset(out, 'X', sizeof out);
        FileNameConversion(c.dir, c.name, c.ext, out);
        EXPECT_STREQ(out, c.want) << c.dir << c.name << "." << c.ext;
    }
    // A name longer than the buffer is cut short inside it; nothing past it is written.
    char out[12];
    std::memset(out, 'X', sizeof out);
    FileNameConversion("gfx/", "obr1_oblicej5", "png", out, 8);
    EXPECT_STREQ(out, "gfx/obr");
    EXPECT_EQ(out[8], 'X');
}

// With every picture present: 19 "loaded" messages in table order on one line,
// every handle in the display format, and only the four sprites keyed.
TEST_F(AssetsTest, LoadsEveryPictureInOrder) {
    SetMode(16);
    StderrCapture err;
    LoadGFX();
    const std::string text = err.Take();
    EXPECT_TRUE(std::regex_match(text, std::regex(ExpectedMessages({})))) << text;
    std::vector<SDL_Surface **> handles = Handles();
    for (int i = 0; i < 19; ++i) {
        SDL_Surface *p = *handles[i];
        ASSERT_NE(p, nullptr) << kPictureNames[i];
        EXPECT_EQ(p->w, 8 + i) << kPictureNames[i];
        EXPECT_EQ(p->format->BitsPerPixel, screen->format->BitsPerPixel) << kPictureNames[i];
        const bool keyed = PictureKeyed(i);
        EXPECT_EQ((p->flags & SDL_SRCCOLORKEY) != 0, keyed) << kPictureNames[i];
    }
    EXPECT_STREQ(tmptxt, "gfx/credits3.png");
}

class AssetsKeyTest : public AssetsTest, public ::testing::WithParamInterface<int> {};

// At any depth the key is the whole top-left pixel: a keyed sprite blitted onto
// orange leaves its border orange and shows its body.
TEST_P(AssetsKeyTest, KeyIsTheWholeTopLeftPixel) {
    SetMode(GetParam());
    ASSERT_EQ(screen->format->BitsPerPixel, GetParam());
    {
        StderrCapture quiet;
        LoadGFX();
    }
    for (SDL_Surface *p : {bublina, lpivo, ppivo, moucha}) {
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->flags & SDL_SRCCOLORKEY);
        EXPECT_EQ(p->format->colorkey, PixelAt(p, 0, 0));
        SDL_FillRect(screen, nullptr, oranz);
        SDL_Rect at{100, 100, 0, 0};
        SDL_BlitSurface(p, nullptr, screen, &at);
        EXPECT_EQ(PixelAt(screen, 100, 100), oranz);
        EXPECT_EQ(PixelAt(screen, 100 + p->w - 1, 100 + p->h - 1), oranz);
        EXPECT_EQ(RgbAt(screen, 102, 102), ScreenRgb(kBody.r, kBody.g, kBody.b));
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, AssetsKeyTest, ::testing::Values(16, 24, 32));

struct BrokenCase {
    const char *label;
    const char *name;                                 // the picture that is broken
    std::string (*contents)(const std::string &good); // its new contents; null: no file
    bool loads;                                       // whether it still loads
};

std::string Empty(const std::string &) {
    return "";
}
std::string NotAPicture(const std::string &) {
    return "this is not a picture\n";
}
std::string HalfOfIt(const std::string &good) {
    return good.substr(0, good.size() / 2);
}
std::string InsideTheHeader(const std::string &good) {
    return good.substr(0, 20);
}
std::string WithoutIend(const std::string &good) {
    return good.substr(0, good.size() - 12);
}
std::string SignatureOnly(const std::string &good) {
    return good.substr(0, 8);
}
std::string WithTrailingJunk(const std::string &good) {
    return good + "trailing bytes after the end";
}
std::string LengthPastTheEnd(const std::string &good) {
    std::string bad = good;
    bad[8] = '\x7F'; // IHDR claims about 2 GB
    return bad;
}

// The IHDR of a picture rewritten to claim 40000 x 40000 pixels, with a valid CRC.
std::string HugeSize(const std::string &good) {
    std::string ihdr = good.substr(12, 17); // type and data
    ihdr.replace(4, 8, "\x00\x00\x9C\x40\x00\x00\x9C\x40", 8);
    std::string crc;
    PutBe32(crc, Crc32(ihdr));
    return good.substr(0, 12) + ihdr + crc + good.substr(33);
}

class AssetsBrokenTest : public AssetsTest, public ::testing::WithParamInterface<BrokenCase> {};

// A picture that is missing or broken reports its failure right before its own
// "loaded" message, is left null, is not keyed, and the rest load.
TEST_P(AssetsBrokenTest, FailsAloneWithItsMessage) {
    const BrokenCase &c = GetParam();
    SetMode(16);
    const fs::path path = Picture(c.name);
    std::string good;
    {
        std::ifstream in(path, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(path);
    if (c.contents != nullptr) {
        WriteFile(path, c.contents(good));
    }
    StderrCapture err;
    LoadGFX();
    const std::string text = err.Take();
    std::vector<std::string> failed;
    if (!c.loads) {
        failed.push_back(c.name);
    }
    EXPECT_TRUE(std::regex_match(text, std::regex(ExpectedMessages(failed)))) << text;
    std::vector<SDL_Surface **> handles = Handles();
    for (int i = 0; i < 19; ++i) {
        const bool broken = std::string(kPictureNames[i]) == c.name && !c.loads;
        EXPECT_EQ(*handles[i] == nullptr, broken) << kPictureNames[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, AssetsBrokenTest,
    ::testing::Values(BrokenCase{"Missing", "obr3_p1", nullptr, false},
                      BrokenCase{"MissingKeyed", "obr2_moucha", nullptr, false},
                      BrokenCase{"Empty", "bublina", Empty, false},
                      BrokenCase{"NotAPicture", "zorvik", NotAPicture, false},
                      BrokenCase{"CutInHalf", "obr2_pivo1", HalfOfIt, false},
                      BrokenCase{"CutInsideTheHeader", "credits3", InsideTheHeader, false},
                      BrokenCase{"SignatureOnly", "text1", SignatureOnly, false},
                      BrokenCase{"NoEndChunk", "obr1_oblicej3", WithoutIend, false},
                      BrokenCase{"ChunkLongerThanFile", "obr3_ucet", LengthPastTheEnd, false},
                      BrokenCase{"ClaimsHugeSize", "obr1_p2", HugeSize, false},
                      BrokenCase{"TrailingJunkStillLoads", "obr2_pivo2", WithTrailingJunk, true}),
    [](const ::testing::TestParamInfo<BrokenCase> &info) { return info.param.label; });

// With no display to convert to, a loaded picture still reports "loaded" (and no
// failure) and comes back null.
TEST_F(AssetsTest, FailedConversionGivesNullWithItsMessage) {
    StderrCapture err;
    SDL_Surface *p = GetPix("obr1_p1");
    EXPECT_EQ(err.Take(), "gfx/obr1_p1.png loaded");
    EXPECT_EQ(p, nullptr);
}

// Release frees each loaded picture exactly once, credits included, and skips the
// ones that failed.
TEST_F(AssetsTest, ReleaseFreesEachLoadedPictureOnce) {
    SetMode(16);
    fs::remove(Picture("obr2_p1"));
    fs::remove(Picture("obr2_pivo2"));
    fs::remove(Picture("zorvik"));
    {
        StderrCapture quiet;
        LoadGFX();
    }
    std::vector<SDL_Surface **> handles = Handles();
    for (SDL_Surface **h : handles) {
        if (*h != nullptr) {
            ++(*h)->refcount; // keeps the picture alive so the count can be read
        }
    }
    ReleaseGFX();
    int loaded = 0;
    for (int i = 0; i < 19; ++i) {
        if (*handles[i] != nullptr) {
            ++loaded;
            EXPECT_EQ((*handles[i])->refcount, 1) << kPictureNames[i];
        }
    }
    EXPECT_EQ(loaded, 16);
    EXPECT_EQ(o2p1, nullptr);
    EXPECT_EQ(ppivo, nullptr);
    EXPECT_EQ(zorvik, nullptr);
}

} // namespace
