// zorvik-screenpics OUTDIR NAME[=BASE]...: loads each picture gfx/NAME.png as the
// show does, in the format of its 640x480 16-bit screen, and writes it as
// OUTDIR/NAME.png with the colours the screen keeps and nothing more: the bits
// the screen drops are zero. The show loads such a file to the same pixels as the
// original, and it compresses to two thirds of the size (the dropped bits are the
// noisy ones), so the browser's copy of the site uses them.
//
// NAME=BASE writes NAME as a patch over the picture BASE, of the same size: where
// the two show the same colour on the screen the patch is transparent, and the
// browser's loader puts BASE's pixel there. Pictures that differ in a few places
// (a face with another expression) then cost little more than their differences.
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
    "Usage: zorvik-screenpics OUTDIR NAME[=BASE]...\n"
    "Loads each picture gfx/NAME.png (in the working directory) as the show loads\n"
    "it onto its 16-bit screen and writes OUTDIR/NAME.png with the colours the\n"
    "screen keeps, the bits it drops set to zero. With =BASE, NAME is written as a\n"
    "patch over gfx/BASE.png: transparent where the two show the same colour.\n"
    "OUTDIR must exist.\n";

int Fail(const std::string &message) {
    std::fprintf(stderr, "zorvik-screenpics: %s\n", message.c_str());
    return 1;
}

Uint16 PixelAt(const SDL_Surface *s, int x, int y) {
    return reinterpret_cast<const Uint16 *>(static_cast<const Uint8 *>(s->pixels) +
                                            y * s->pitch)[x];
}

// The surface's 16-bit pixels as 8-bit R, G, B with the dropped low bits zero and,
// with a base, A: 0 (and no colour) where the base has the same pixel, 255 elsewhere.
std::vector<std::uint8_t> KeptColours(const SDL_Surface *s, const SDL_Surface *base) {
    const SDL_PixelFormat *f = s->format;
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(s->w) * s->h * 4);
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            const Uint16 p = PixelAt(s, x, y);
            const bool shown = base == nullptr || PixelAt(base, x, y) != p;
            out.push_back(shown ? std::uint8_t(((p & f->Rmask) >> f->Rshift) << f->Rloss) : 0);
            out.push_back(shown ? std::uint8_t(((p & f->Gmask) >> f->Gshift) << f->Gloss) : 0);
            out.push_back(shown ? std::uint8_t(((p & f->Bmask) >> f->Bshift) << f->Bloss) : 0);
            if (base != nullptr) {
                out.push_back(shown ? 255 : 0);
            }
        }
    }
    return out;
}

bool WriteKept(const std::string &path, const SDL_Surface *s, const SDL_Surface *base,
               std::string &error) {
    const std::vector<std::uint8_t> pixels = KeptColours(s, base);
    framekit::SafeOutput png;
    if (!png.Open(path, error)) {
        return false;
    }
    if (!framekit::WritePng(png.file(), pixels.data(), s->w, s->h, error, base != nullptr)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    return png.Commit(error);
}

// The picture gfx/name.png as the show loads it, or null with the reason in error.
SDL_Surface *Load(const std::string &name, std::string &error) {
    if (name.empty() || name.find('/') != std::string::npos) {
        error = "a picture's name has no folder in it: '" + name + "'";
        return nullptr;
    }
    SDL_Surface *picture = GetPix(name.c_str());
    std::fputc('\n', stderr);
    if (picture == nullptr || picture->format->BytesPerPixel != 2) {
        SDL_FreeSurface(picture);
        error = "cannot load gfx/" + name + ".png as the show does";
        return nullptr;
    }
    return picture;
}

// Writes one argument, NAME or NAME=BASE. False with the reason in error.
bool WriteOne(const std::string &out_dir, const std::string &arg, std::string &error) {
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    SDL_Surface *picture = Load(name, error);
    SDL_Surface *base = nullptr;
    bool ok = picture != nullptr;
    if (ok && eq != std::string::npos) {
        base = Load(arg.substr(eq + 1), error);
        ok = base != nullptr;
        if (ok && (base->w != picture->w || base->h != picture->h)) {
            error = name + " cannot be a patch over " + arg.substr(eq + 1) + ": their sizes differ";
            ok = false;
        }
    }
    ok = ok && WriteKept(out_dir + "/" + name + ".png", picture, base, error);
    SDL_FreeSurface(picture);
    SDL_FreeSurface(base);
    return ok;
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
        if (!WriteOne(argv[1], argv[i], error)) {
            status = Fail(error);
        }
    }
    framekit::CloseShow();
    return status;
}
