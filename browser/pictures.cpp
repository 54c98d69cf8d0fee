// Files and pictures for the browser build: SDL_RWops over the page's file system,
// and PNG decoding into 8-bit RGB surfaces as SDL_image gives them.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>

#include <emscripten.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#include "surfaces.h"

namespace {

// A file opened by SDL_RWFromFile, with the name it was opened by.
struct OpenFile {
    FILE *file;
    std::string name;
};

FILE *FileOf(SDL_RWops *rw) {
    return static_cast<OpenFile *>(rw->hidden.unknown.data1)->file;
}

// Pictures loaded ahead of the show's start by name, each handed out once.
std::map<std::string, SDL_Surface *> loadedAhead;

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
    auto *open = static_cast<OpenFile *>(rw->hidden.unknown.data1);
    const int status = std::fclose(open->file);
    delete open;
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
    rw->hidden.unknown.data1 = new OpenFile{f, file};
    return rw;
}

// The picture in src, decoded now. Closes src when freesrc is set.
static SDL_Surface *LoadNow(SDL_RWops *src, int freesrc) {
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

SDL_Surface *IMG_Load_RW(SDL_RWops *src, int freesrc) {
    if (!src) {
        SDL_SetError("Passed a NULL data source");
        return nullptr;
    }
    // A file loaded ahead comes as it was loaded then.
    if (src->close == FileClose) {
        auto ahead = loadedAhead.find(static_cast<OpenFile *>(src->hidden.unknown.data1)->name);
        if (ahead != loadedAhead.end()) {
            SDL_Surface *s = ahead->second;
            loadedAhead.erase(ahead);
            if (freesrc) {
                SDL_RWclose(src);
            }
            return s;
        }
    }
    return LoadNow(src, freesrc);
}

// Loads the picture file at path ahead of the show's start, so that the page can
// take the pictures one at a time before the show takes them all at once. Returns
// whether it loaded; one that did not is left for the show to try and report.
EMSCRIPTEN_KEEPALIVE int zorvik_load_ahead(const char *path) {
    if (!path || loadedAhead.count(path) != 0) {
        return 0;
    }
    SDL_RWops *src = SDL_RWFromFile(path, "rb");
    SDL_Surface *s = src ? LoadNow(src, 1) : nullptr;
    if (!s) {
        return 0;
    }
    loadedAhead[path] = s;
    return 1;
}

// Drops what was loaded ahead and not taken.
EMSCRIPTEN_KEEPALIVE void zorvik_loaded_ahead_done() {
    for (auto &entry : loadedAhead) {
        SDL_FreeSurface(entry.second);
    }
    loadedAhead.clear();
}

} // extern "C"
