// Offline show: set-up, script stepping and painting through the program's own code.
#include "framekit/framekit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "assets/assets.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/shell.h"

namespace framekit {

const char *const kPictureDir = "gfx";

namespace {

// Whether path names a directory.
bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool OpenShow(std::string &error) {
    if (!IsDirectory(kPictureDir)) {
        char cwd[4096];
        const char *where = getcwd(cwd, sizeof cwd) ? cwd : "the working directory";
        error = std::string("picture folder ") + kPictureDir + "/ not found in " + where +
                " (run from the folder that holds gfx/ and sfx/)";
        return false;
    }
    // Never a window: the picture only ever lives in memory.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        error = std::string("couldn't initialize SDL: ") + SDL_GetError();
        return false;
    }
    screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, kDefaultDepth, SDL_SWSURFACE);
    if (screen == nullptr || screen->format->BytesPerPixel != 2) {
        error = std::string("couldn't set a 640x480x16 video mode: ") + SDL_GetError();
        SDL_Quit();
        return false;
    }
    // The outputs read the pixels as RGB565.
    if (screen->format->Rmask != 0xF800 || screen->format->Gmask != 0x07E0 ||
        screen->format->Bmask != 0x001F) {
        error = "the 16-bit video mode is not RGB565";
        SDL_Quit();
        return false;
    }
    MapColours();
    LoadGFX();
    // LoadGFX's messages run together without a line break; end their line.
    std::fputc('\n', stderr);
    return true;
}

void CloseShow() {
    ReleaseGFX();
    SDL_Quit();
    screen = nullptr;
}

FrameStepper::FrameStepper() {
    // The show's start. A run earlier in the same process (a benchmark's) may have
    // left slots armed with released pictures.
    ResetShow();
    Compute(0);
}

bool FrameStepper::StepTo(int target) {
    if (target < frame || target > kLastFrame) {
        return false;
    }
    return StepToFrame(target, Compute) == target;
}

bool FrameStepper::Paint(int target) {
    if (!StepTo(target)) {
        return false;
    }
    Render(frame);
    return true;
}

} // namespace framekit
