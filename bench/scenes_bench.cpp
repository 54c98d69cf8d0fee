// Cost of painting one frame of each scene with Render, beside the same SDL fills,
// blits and alpha changes written out by hand: the difference is what our code adds.
// Runs from the source directory with the show's pictures on a 640x480 16-bit
// surface of the dummy video driver.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "anim/sprite.h"
#include "anim/waypoint.h"
#include "assets/assets.h"
#include "scenes/schedule.h"
#include "shell/shell.h"

namespace {

enum SceneId { kOpening, kFace, kGlasses, kBill, kClosing, kSceneCount };

const char *const kSceneNames[kSceneCount] = {"opening with the logo", "face",
                                              "glasses with both glasses", "bill with four marks",
                                              "closing with three texts"};

// The frame painted for each scene.
const int kSceneFrame[kSceneCount] = {240, 2000, 2300, 5300, 7000};

// One copy a slot draws: the picture, SDL's alpha (opacity) and the position.
struct Copy {
    SDL_Surface *image;
    Uint8 sdl_alpha;
    int x, y;
};

// The slot copies of each scene's frame, found once from the same slots and paths.
std::vector<Copy> copies[kSceneCount];

void SetPath(int first, const std::vector<CWP> &points) {
    for (size_t i = 0; i < points.size(); ++i) {
        CWP &p = pt[first + i];
        p.Set(points[i].x, points[i].y, points[i].alpha, points[i].time,
              i + 1 < points.size() ? &pt[first + i + 1] : nullptr);
    }
}

void Arm(int slot, SDL_Surface *image, Uint8 alpha, int first, int count) {
    tt[slot].image = image;
    tt[slot].alpha = alpha;
    tt[slot].Activate(&pt[first], count, false);
}

// Arms the slots the show has active in the scene's frame, and only those.
void ArmScene(SceneId scene) {
    for (CIB &slot : tt) {
        slot.Deactivate();
    }
    switch (scene) {
    case kOpening:
        SetPath(0, {{-200, 379, 220, 0, nullptr},
                    {233, 379, 240, 0, nullptr},
                    {250, 379, 250, 0, nullptr},
                    {220, 379, 255, 0, nullptr},
                    {220, 379, 1200, 0, nullptr},
                    {220, 179, 1400, 0, nullptr},
                    {220, -521, 1800, 0, nullptr}});
        Arm(0, zorvik, 200, 0, 6);
        break;
    case kGlasses:
        SetPath(10, {{23, 150, 2220, 0, nullptr},
                     {63, 150, 2230, 0, nullptr},
                     {35, 150, 2240, 0, nullptr},
                     {43, 150, 2245, 0, nullptr}});
        SetPath(20, {{239, 150, 2220, 0, nullptr},
                     {199, 150, 2230, 0, nullptr},
                     {227, 150, 2240, 0, nullptr},
                     {219, 150, 2245, 0, nullptr}});
        Arm(1, lpivo, 0, 10, 1);
        Arm(2, ppivo, 0, 20, 1);
        break;
    case kClosing:
        SetPath(40, {{940, 230, 5850, 0, nullptr}, {-900, 230, 8250, 0, nullptr}});
        SetPath(50, {{-300, 208, 6000, 0, nullptr}, {940, 208, 8450, 0, nullptr}});
        SetPath(60, {{250, 1000, 7050, 0, nullptr}, {250, -1000, 11660, 0, nullptr}});
        Arm(4, text1, 0, 40, 1);
        Arm(5, text2, 0, 50, 1);
        Arm(6, credits, 0, 60, 1);
        break;
    default:
        break;
    }
}

// The copies the active slots draw for frame, oldest first within each slot.
std::vector<Copy> CopiesOf(int frame) {
    std::vector<Copy> out;
    for (CIB &slot : tt) {
        if (!slot.active || slot.image == nullptr) {
            continue;
        }
        int x = 0, y = 0;
        Uint8 a = 0;
        for (int k = slot.copies; k >= 1; --k) {
            KeyPos(frame - 3 * k, slot.path, x, y, a);
            out.push_back({slot.image, static_cast<Uint8>(255 - slot.alpha), x, y});
        }
    }
    return out;
}

void Fill(int x, int y, int w, int h, Uint32 colour) {
    SDL_Rect r = {static_cast<Sint16>(x), static_cast<Sint16>(y), static_cast<Uint16>(w),
                  static_cast<Uint16>(h)};
    SDL_FillRect(screen, &r, colour);
}

void Blit(SDL_Surface *picture, int x, int y) {
    if (picture == nullptr) {
        return;
    }
    SDL_Rect r = {static_cast<Sint16>(x), static_cast<Sint16>(y), static_cast<Uint16>(picture->w),
                  static_cast<Uint16>(picture->h)};
    SDL_UpperBlit(picture, nullptr, screen, &r);
}

// The scene's frame as bare SDL calls.
void Bare(SceneId scene) {
    switch (scene) {
    case kOpening:
        SDL_FillRect(screen, nullptr, oranz);
        Fill(0, 418, 640, 62, bila);
        break;
    case kFace:
        SDL_FillRect(screen, nullptr, modra);
        Fill(0, 0, 80, 480, bila);
        Fill(80, 0, 344, 480, oranz);
        Fill(423, 0, 35, 480, bila);
        Blit(o1p1, 79, 444);
        Blit(o1p2, 374, 436);
        Blit(oblicej[0], 94, 18);
        break;
    case kGlasses:
        SDL_FillRect(screen, nullptr, modra);
        Fill(0, 78, 36, 402, bila);
        Fill(36, 78, 422, 402, oranz);
        Fill(458, 78, 84, 402, bila);
        Fill(542, 222, 98, 83, bila);
        Blit(o2p1, 541, 304);
        break;
    case kBill:
        SDL_FillRect(screen, nullptr, modra);
        Fill(126, 0, 26, 437, bila);
        Fill(152, 0, 488, 355, oranz);
        Fill(152, 355, 488, 82, bila);
        Blit(o3p1, 126, 318);
        Blit(ucet, 271, 0);
        Blit(cary, 301, 249);
        Blit(cary, 339, 249);
        Blit(cary, 377, 249);
        Blit(cary, 415, 249);
        break;
    case kClosing:
        SDL_FillRect(screen, nullptr, modra);
        Fill(82, 0, 415, 480, oranz);
        break;
    default:
        break;
    }
    for (const Copy &c : copies[scene]) {
        SDL_SetAlpha(c.image, SDL_SRCALPHA, c.sdl_alpha);
        Blit(c.image, c.x, c.y);
    }
    if (scene == kClosing) {
        Fill(44, 0, 38, 480, bila);
        Fill(497, 0, 103, 480, bila);
        Fill(0, 0, 44, 480, modra);
        Fill(600, 0, 40, 480, modra);
    }
}

void BM_Render(benchmark::State &state) {
    SceneId scene = static_cast<SceneId>(state.range(0));
    ArmScene(scene);
    for (auto _ : state) {
        Render(kSceneFrame[scene]);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kSceneNames[scene]);
}

void BM_BareSdlCalls(benchmark::State &state) {
    SceneId scene = static_cast<SceneId>(state.range(0));
    for (auto _ : state) {
        Bare(scene);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kSceneNames[scene]);
}

BENCHMARK(BM_Render)->DenseRange(0, kSceneCount - 1);
BENCHMARK(BM_BareSdlCalls)->DenseRange(0, kSceneCount - 1);

// The pictures these frames draw.
SDL_Surface *const *const kPictures[] = {&o1p1,  &o1p2,  &o2p1,   &o3p1,       &lpivo,
                                         &ppivo, &ucet,  &cary,   &oblicej[0], &zorvik,
                                         &text1, &text2, &credits};

int MissingPictures() {
    int missing = 0;
    for (SDL_Surface *const *handle : kPictures) {
        missing += *handle == nullptr;
    }
    return missing;
}

// Opens the display and loads the pictures; says when the comparison is not like
// for like (missing pictures, or Render painting something else than the bare calls).
bool SetUpShow() {
    if (chdir(ZORVIK_SOURCE_DIR) != 0) {
        std::perror(ZORVIK_SOURCE_DIR);
        return false;
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 16, SDL_SWSURFACE);
    if (screen == nullptr) {
        std::fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
        return false;
    }
    MapColours();
    LoadGFX();
    std::fprintf(stderr, "\n");

    const int count = static_cast<int>(sizeof kPictures / sizeof kPictures[0]);
    if (MissingPictures() > 0) {
        std::fprintf(stderr,
                     "note: %d of the %d pictures these frames use are missing; "
                     "they are left out of both measurements\n",
                     MissingPictures(), count);
    }

    const size_t bytes = static_cast<size_t>(screen->pitch) * screen->h;
    std::vector<Uint8> rendered(bytes);
    for (int s = 0; s < kSceneCount; ++s) {
        SceneId scene = static_cast<SceneId>(s);
        ArmScene(scene);
        copies[s] = CopiesOf(kSceneFrame[s]);
        Render(kSceneFrame[s]);
        std::memcpy(rendered.data(), screen->pixels, bytes);
        Bare(scene);
        if (std::memcmp(rendered.data(), screen->pixels, bytes) != 0) {
            std::fprintf(stderr,
                         "note: Render and the bare calls paint different pictures for "
                         "the %s frame\n",
                         kSceneNames[s]);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!SetUpShow()) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    for (CIB &slot : tt) {
        slot.Deactivate();
    }
    ReleaseGFX();
    SDL_Quit();
    return 0;
}
