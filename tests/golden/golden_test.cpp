// Golden frames: hashes of chosen pictures of the show, committed in
// tests/golden/frames.txt, checked against the capture and against the real binary.
// The end-to-end tests compare the binary with Render run in-process, so a change
// to the painters moves both sides together; these hashes hold the pictures still.
//
// Regenerated only on purpose, from the repository root:
//     build/tests/golden/golden_tests --update
// which renders every listed frame with the capture and rewrites the hashes.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "framekit/image.h"
#include "support/show_support.h"
#include "support/process.h"

namespace {

const std::string kGoldenFile = std::string(ZORVIK_SOURCE_DIR) + "/tests/golden/frames.txt";
// Where a picture that does not match its hash is written for a look.
const std::string kLookDir = std::string(ZORVIK_BINARY_DIR) + "/golden-mismatch";

const int kWidth = 640, kHeight = 480;

// One line of the golden file: "FRAME HASH WHAT", HASH "-" until generated.
struct Golden {
    int frame = 0;
    std::string hash;
    std::string what;
};

// The golden file's lines, comments and entries alike, in order.
struct GoldenFile {
    std::vector<std::string> lines;
    std::vector<Golden> entries;
    std::vector<std::size_t> entry_line; // the line of each entry
};

bool ReadGolden(GoldenFile &g, std::string &error) {
    std::ifstream in(kGoldenFile);
    if (!in) {
        error = "cannot read " + kGoldenFile;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        g.lines.push_back(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        Golden e;
        if (!(fields >> e.frame >> e.hash)) {
            error = kGoldenFile + ": cannot read \"" + line + "\"";
            return false;
        }
        std::getline(fields >> std::ws, e.what);
        g.entries.push_back(e);
        g.entry_line.push_back(g.lines.size() - 1);
    }
    if (g.entries.empty()) {
        error = kGoldenFile + " lists no frames";
        return false;
    }
    return true;
}

// 64-bit FNV-1a over the picture's pixels, row by row, each RGB565 pixel as two
// bytes, low byte first, written as 16 hex digits.
std::string HashPicture(const SDL_Surface *s) {
    std::uint64_t h = 14695981039346656037ull;
    for (int y = 0; y < s->h; ++y) {
        const Uint16 *row =
            reinterpret_cast<const Uint16 *>(static_cast<const Uint8 *>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            for (Uint8 byte : {Uint8(row[x] & 0xFF), Uint8(row[x] >> 8)}) {
                h = (h ^ byte) * 1099511628211ull;
            }
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

bool IsRgb565(const SDL_Surface *s) {
    return s->w == kWidth && s->h == kHeight && s->format->BytesPerPixel == 2 &&
           s->format->Rmask == 0xF800 && s->format->Gmask == 0x07E0 && s->format->Bmask == 0x001F;
}

// Frame f as the capture renders it: one raw RGB565 picture, read into a surface.
// Null with a reason in error when the capture fails.
SDL_Surface *CaptureFrame(int f, std::string &error) {
    TempDir dir;
    const std::string raw = dir.path() + "/frame.raw";
    const RunResult r =
        RunProgram({ZORVIK_CAPTURE, "--rate", "100", "--from", std::to_string(f), "--to",
                    std::to_string(f), "--raw", raw},
                   {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, ZORVIK_SOURCE_DIR, 120);
    if (r.status != 0) {
        error = "the capture of frame " + std::to_string(f) + " ended with status " +
                std::to_string(r.status) + ": " + r.err;
        return nullptr;
    }
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != std::size_t(kWidth) * kHeight * 2) {
        error = "the capture wrote " + std::to_string(bytes.size()) + " bytes for frame " +
                std::to_string(f);
        return nullptr;
    }
    SDL_Surface *s =
        SDL_CreateRGBSurface(SDL_SWSURFACE, kWidth, kHeight, 16, 0xF800, 0x07E0, 0x001F, 0);
    if (s == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    for (int y = 0; y < kHeight; ++y) {
        const unsigned char *src =
            reinterpret_cast<const unsigned char *>(bytes.data()) + std::size_t(y) * kWidth * 2;
        Uint16 *row = reinterpret_cast<Uint16 *>(static_cast<Uint8 *>(s->pixels) + y * s->pitch);
        for (int x = 0; x < kWidth; ++x) {
            row[x] = Uint16(src[2 * x] | (src[2 * x + 1] << 8));
        }
    }
    return s;
}

// Writes the picture as <look dir>/<source>-frame-NNNNN.png and returns the path.
std::string WriteForALook(const SDL_Surface *s, const std::string &source, int f) {
    std::error_code ec;
    std::filesystem::create_directories(kLookDir, ec);
    char name[64];
    std::snprintf(name, sizeof name, "/%s-frame-%05d.png", source.c_str(), f);
    const std::string path = kLookDir + name;
    std::string error;
    if (!framekit::WritePngFile(path, framekit::PictureOf(s), framekit::RgbConverter(s->format),
                                error)) {
        return "(not written: " + error + ")";
    }
    return path;
}

// Compares one picture with its golden hash; a mismatch names the frame and where
// its picture was written.
void ExpectGolden(const Golden &g, const SDL_Surface *s, const std::string &source) {
    if (!IsRgb565(s)) {
        ADD_FAILURE() << source << " frame " << g.frame << " (" << g.what
                      << "): not a 640x480 RGB565 picture";
        return;
    }
    const std::string hash = HashPicture(s);
    if (hash != g.hash) {
        ADD_FAILURE() << source << " frame " << g.frame << " (" << g.what << ") hashes to " << hash
                      << ", golden " << g.hash
                      << "; its picture: " << WriteForALook(s, source, g.frame);
    }
}

class GoldenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(ReadGolden(golden_, error)) << error;
    }
    GoldenFile golden_;
};

// Every listed frame, rendered by the capture, has its golden hash.
TEST_F(GoldenTest, CaptureMatchesGoldenFrames) {
    for (const Golden &g : golden_.entries) {
        std::string error;
        SDL_Surface *s = CaptureFrame(g.frame, error);
        if (s == nullptr) {
            ADD_FAILURE() << error;
            continue;
        }
        ExpectGolden(g, s, "capture");
        SDL_FreeSurface(s);
    }
}

// The real binary, its clock moving 30 ms per picture (it shows frame 0, every
// frame 3k + 2 and frame 11200), shows each listed frame with its golden hash.
TEST_F(GoldenTest, LiveBinaryMatchesGoldenFrames) {
    std::vector<int> frames;
    for (const Golden &g : golden_.entries) {
        frames.push_back(g.frame);
    }
    ShowRun run;
    RunShow(run, {"ZORVIK_SHIM_STEP_MS=30"}, frames);
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    for (const Golden &g : golden_.entries) {
        const auto shown = run.pictures.find(g.frame);
        if (shown == run.pictures.end()) {
            ADD_FAILURE() << "the binary showed no picture of frame " << g.frame << " (" << g.what
                          << "); it shows frame 0, 11200 and every frame 3k + 2";
            continue;
        }
        ExpectGolden(g, shown->second, "binary");
    }
}

// Rewrites the golden file's hashes from the capture, under a temporary name
// renamed into place when complete. Returns the process's exit status.
int UpdateGolden() {
    GoldenFile g;
    std::string error;
    if (!ReadGolden(g, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        Golden &e = g.entries[i];
        SDL_Surface *s = CaptureFrame(e.frame, error);
        if (s == nullptr || !IsRgb565(s)) {
            std::fprintf(stderr, "%s\n", s == nullptr ? error.c_str() : "not an RGB565 picture");
            SDL_FreeSurface(s);
            return 1;
        }
        const std::string hash = HashPicture(s);
        SDL_FreeSurface(s);
        if (hash != e.hash) {
            std::printf("frame %d (%s): %s -> %s\n", e.frame, e.what.c_str(), e.hash.c_str(),
                        hash.c_str());
        }
        e.hash = hash;
        char line[64];
        std::snprintf(line, sizeof line, "%5d %s", e.frame, hash.c_str());
        g.lines[g.entry_line[i]] = std::string(line) + (e.what.empty() ? "" : " " + e.what);
    }
    const std::string part = kGoldenFile + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        for (const std::string &line : g.lines) {
            out << line << '\n';
        }
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", part.c_str());
            std::remove(part.c_str());
            return 1;
        }
    }
    if (std::rename(part.c_str(), kGoldenFile.c_str()) != 0) {
        std::perror(kGoldenFile.c_str());
        std::remove(part.c_str());
        return 1;
    }
    std::printf("%zu golden frames written to %s\n", g.entries.size(), kGoldenFile.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "--update") {
        return UpdateGolden();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
