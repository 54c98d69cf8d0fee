// Pictures for the browser build: PNG decoding into 8-bit RGB surfaces as
// SDL_image gives them, ahead of the show's start or when the show asks.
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

#include "files.h"
#include "surfaces.h"

namespace {

// Pictures loaded ahead of the show's start by name, each handed out once.
std::map<std::string, SDL_Surface *> loadedAhead;

} // namespace

extern "C" {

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
    if (const std::string *name = OpenedName(src)) {
        auto ahead = loadedAhead.find(*name);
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
