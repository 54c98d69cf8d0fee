// zorvik-screenpics OUTDIR NAME...: loads each picture gfx/NAME.png as the show
// does, in the format of its 640x480 16-bit screen, and writes it as OUTDIR/NAME.png
// with the colours the screen keeps and nothing more: the bits the screen drops
// are zero. The show loads such a file to the same pixels as the original, and it
// compresses to two thirds of the size (the dropped bits are the noisy ones), so
// the browser's copy of the site uses them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "assets/assets.h"
#include "framekit/framekit.h"
#include "framekit/image.h"
#include "framekit/output.h"

namespace {

const char *const kUsage =
    "Usage: zorvik-screenpics OUTDIR NAME...\n"
    "Loads each picture gfx/NAME.png (in the working directory) as the show loads\n"
    "it onto its 16-bit screen and writes OUTDIR/NAME.png with the colours the\n"
    "screen keeps, the bits it drops set to zero. OUTDIR must exist.\n";

int Fail(const std::string &message) {
    std::fprintf(stderr, "zorvik-screenpics: %s\n", message.c_str());
    return 1;
}

// The surface's 16-bit pixels as 8-bit R, G, B with the dropped low bits zero.
std::vector<std::uint8_t> KeptColours(const SDL_Surface *s) {
    const SDL_PixelFormat *f = s->format;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t(s->w) * s->h * 3);
    for (int y = 0; y < s->h; ++y) {
        const Uint16 *row =
            reinterpret_cast<const Uint16 *>(static_cast<const Uint8 *>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            rgb.push_back(std::uint8_t(((row[x] & f->Rmask) >> f->Rshift) << f->Rloss));
            rgb.push_back(std::uint8_t(((row[x] & f->Gmask) >> f->Gshift) << f->Gloss));
            rgb.push_back(std::uint8_t(((row[x] & f->Bmask) >> f->Bshift) << f->Bloss));
        }
    }
    return rgb;
}

bool WriteKept(const std::string &path, const SDL_Surface *s, std::string &error) {
    const std::vector<std::uint8_t> rgb = KeptColours(s);
    framekit::SafeOutput png;
    if (!png.Open(path, error)) {
        return false;
    }
    if (!framekit::WritePng(png.file(), rgb.data(), s->w, s->h, error)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    return png.Commit(error);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argv[1][0] == '\0') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    framekit::InstallInterruptCleanup();
    std::string error;
    if (!framekit::OpenShow(error)) {
        return Fail(error);
    }
    int status = 0;
    for (int i = 2; i < argc && status == 0; ++i) {
        if (std::strchr(argv[i], '/') != nullptr) {
            status = Fail(std::string("a picture's name has no folder in it: ") + argv[i]);
            break;
        }
        SDL_Surface *picture = GetPix(argv[i]);
        std::fputc('\n', stderr);
        if (picture == nullptr || picture->format->BytesPerPixel != 2) {
            status = Fail(std::string("cannot load gfx/") + argv[i] + ".png as the show does");
        } else if (!WriteKept(std::string(argv[1]) + "/" + argv[i] + ".png", picture, error)) {
            status = Fail(error);
        }
        SDL_FreeSurface(picture);
    }
    framekit::CloseShow();
    return status;
}
