// Files and pictures for the browser build: SDL_RWops over the page's file system,
// and PNG decoding into 8-bit RGB surfaces as SDL_image gives them.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#include "surfaces.h"

namespace {

FILE *FileOf(SDL_RWops *rw) {
    return static_cast<FILE *>(rw->hidden.unknown.data1);
}

int FileSeek(SDL_RWops *rw, int offset, int whence) {
    FILE *f = FileOf(rw);
    if (std::fseek(f, offset, whence) != 0) {
        SDL_SetError("Error seeking in datastream");
        return -1;
    }
    return static_cast<int>(std::ftell(f));
}

int FileRead(SDL_RWops *rw, void *ptr, int size, int maxnum) {
    if (size <= 0 || maxnum <= 0) {
        return 0;
    }
    return static_cast<int>(
        std::fread(ptr, static_cast<size_t>(size), static_cast<size_t>(maxnum), FileOf(rw)));
}

int FileWrite(SDL_RWops *rw, const void *ptr, int size, int num) {
    if (size <= 0 || num <= 0) {
        return 0;
    }
    return static_cast<int>(
        std::fwrite(ptr, static_cast<size_t>(size), static_cast<size_t>(num), FileOf(rw)));
}

int FileClose(SDL_RWops *rw) {
    const int status = std::fclose(FileOf(rw));
    std::free(rw);
    return status;
}

} // namespace

extern "C" {

SDL_RWops *SDL_RWFromFile(const char *file, const char *mode) {
    FILE *f = std::fopen(file, mode);
    if (!f) {
        SDL_SetError("Couldn't open %s", file);
        return nullptr;
    }
    auto *rw = static_cast<SDL_RWops *>(std::calloc(1, sizeof(SDL_RWops)));
    if (!rw) {
        std::fclose(f);
        SDL_SetError("Out of memory");
        return nullptr;
    }
    rw->seek = FileSeek;
    rw->read = FileRead;
    rw->write = FileWrite;
    rw->close = FileClose;
    rw->hidden.unknown.data1 = f;
    return rw;
}

SDL_Surface *IMG_Load_RW(SDL_RWops *src, int freesrc) {
    if (!src) {
        SDL_SetError("Passed a NULL data source");
        return nullptr;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[16384];
    int n;
    while ((n = SDL_RWread(src, chunk, 1, static_cast<int>(sizeof chunk))) > 0) {
        data.insert(data.end(), chunk, chunk + n);
    }
    if (freesrc) {
        SDL_RWclose(src);
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    unsigned char *rgb =
        stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &channels, 3);
    if (!rgb) {
        SDL_SetError("Unsupported image format (%s)", stbi_failure_reason());
        return nullptr;
    }
    SDL_Surface *s = NewSurface(w, h, 3);
    if (s) {
        std::copy(rgb, rgb + static_cast<size_t>(w) * static_cast<size_t>(h) * 3,
                  static_cast<unsigned char *>(s->pixels));
    }
    stbi_image_free(rgb);
    return s;
}

} // extern "C"
