// Pictures for the browser build: PNG decoding into 8-bit RGB surfaces as
// SDL_image gives them, when the show asks, or ahead of the show's start (then
// in the screen's format already, which the show's conversion copies). The
// site may send a picture as a patch over another of the same size (a PNG with
// alpha, transparent where the other shows through): it is put together here.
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

// The pictures sent as patches, by name: the name of the picture each lies over.
std::map<std::string, std::string> bases;

// The whole of src. Closes src when freesrc is set.
std::vector<unsigned char> ReadAll(SDL_RWops *src, int freesrc) {
    std::vector<unsigned char> data;
    unsigned char chunk[16384];
    int n;
    while ((n = SDL_RWread(src, chunk, 1, static_cast<int>(sizeof chunk))) > 0) {
        data.insert(data.end(), chunk, chunk + n);
    }
    if (freesrc) {
        SDL_RWclose(src);
    }
    return data;
}

SDL_Surface *LoadFile(const std::string &path);

// The patch's R, G, B, A pixels (w x h) laid over the picture at base_path: its
// pixel where A is 255, the base's where A is 0. Null, with the reason set, when
// the base does not load or is of another size.
SDL_Surface *OverBase(const unsigned char *rgba, int w, int h, const std::string &base_path) {
    SDL_Surface *base = nullptr;
    auto ahead = loadedAhead.find(base_path);
    // The base is most often loaded ahead and still waiting for the show; it stays so.
    const bool borrowed = ahead != loadedAhead.end();
    if (borrowed) {
        base = ahead->second;
    } else if (bases.count(base_path) == 0) {
        base = LoadFile(base_path);
    }
    if (!base || base->w != w || base->h != h) {
        SDL_SetError("%s, the picture it is a patch over, did not load", base_path.c_str());
        if (!borrowed) {
            SDL_FreeSurface(base);
        }
        return nullptr;
    }
    SDL_Surface *s = NewSurface(w, h, 3, false);
    for (int y = 0; s && y < h; ++y) {
        const unsigned char *from = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        const unsigned char *under =
            static_cast<const unsigned char *>(base->pixels) + y * base->pitch;
        unsigned char *to = static_cast<unsigned char *>(s->pixels) + y * s->pitch;
        for (int x = 0; x < w; ++x, from += 4, to += 3) {
            if (from[3] != 0) {
                std::copy(from, from + 3, to);
            } else if (base->format->BytesPerPixel == 3) {
                std::copy(under + 3 * x, under + 3 * x + 3, to);
            } else {
                // A base loaded ahead is in the screen's colours already: the
                // kept bits, which the screen keeps again from this picture.
                const Uint16 p = reinterpret_cast<const Uint16 *>(under)[x];
                to[0] = static_cast<unsigned char>((p >> 11) << 3);
                to[1] = static_cast<unsigned char>(((p >> 5) & 0x3F) << 2);
                to[2] = static_cast<unsigned char>((p & 0x1F) << 3);
            }
        }
    }
    if (!borrowed) {
        SDL_FreeSurface(base);
    }
    return s;
}

// The picture in data, decoded now; name is the file's, or null when unknown.
SDL_Surface *Decode(const std::vector<unsigned char> &data, const std::string *name) {
    auto over = name ? bases.find(*name) : bases.end();
    const int want = over != bases.end() ? 4 : 3;
    int w = 0;
    int h = 0;
    int channels = 0;
    unsigned char *pixels =
        stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &channels, want);
    if (!pixels) {
        SDL_SetError("Unsupported image format (%s)", stbi_failure_reason());
        return nullptr;
    }
    SDL_Surface *s = nullptr;
    if (want == 4) {
        s = OverBase(pixels, w, h, over->second);
    } else {
        s = NewSurface(w, h, 3, false);
        if (s) {
            std::copy(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 3,
                      static_cast<unsigned char *>(s->pixels));
        }
    }
    stbi_image_free(pixels);
    return s;
}

// The picture file at path, decoded now, or null.
SDL_Surface *LoadFile(const std::string &path) {
    SDL_RWops *src = SDL_RWFromFile(path.c_str(), "rb");
    return src ? Decode(ReadAll(src, 1), &path) : nullptr;
}

} // namespace

extern "C" {

// The picture in src, decoded now. Closes src when freesrc is set.
static SDL_Surface *LoadNow(SDL_RWops *src, int freesrc) {
    const std::string *opened = OpenedName(src);
    const std::string name = opened ? *opened : std::string();
    return Decode(ReadAll(src, freesrc), opened ? &name : nullptr);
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

// Says that the picture file at path is sent as a patch over the picture file at
// base (see OverBase); base must not be a patch itself.
EMSCRIPTEN_KEEPALIVE void zorvik_picture_over(const char *path, const char *base) {
    if (path && base && bases.count(base) == 0) {
        bases[path] = base;
    }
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
    // Converted to the screen's format here too, so that the show's own
    // conversion at its start is a copy: the same pixels, in a task of their own.
    SDL_Surface *shown = s ? SDL_DisplayFormat(s) : nullptr;
    SDL_FreeSurface(s);
    if (!shown) {
        return 0;
    }
    loadedAhead[path] = shown;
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
