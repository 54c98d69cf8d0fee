// Loads, colour-keys and releases the show's pictures; loads and starts its music.
#include "assets/assets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL_image.h>

#include "assets/module_check.h"
#include "base/platform.h"

SDL_Surface *o1p1, *o1p2, *o2p1, *o3p1, *bublina, *lpivo, *ppivo, *moucha, *ucet, *cary;
SDL_Surface *oblicej[5];
SDL_Surface *zorvik, *text1, *text2, *credits;
char tmptxt[260];
Mix_Music *music;

namespace {

// One picture of the load table: where its handle lives, its file name in gfx/
// without the extension, and whether its top-left colour is made transparent.
struct PictureEntry {
    SDL_Surface **handle;
    const char *name;
    bool keyed;
};

// The 19 pictures in load order.
const PictureEntry kPictures[] = {
    {&o1p1, "obr1_p1", false},
    {&o1p2, "obr1_p2", false},
    {&o2p1, "obr2_p1", false},
    {&o3p1, "obr3_p1", false},
    {&bublina, "bublina", true},
    {&lpivo, "obr2_pivo1", true},
    {&ppivo, "obr2_pivo2", true},
    {&moucha, "obr2_moucha", true},
    {&ucet, "obr3_ucet", false},
    {&cary, "obr3_cary", false},
    {&oblicej[0], "obr1_oblicej1", false},
    {&oblicej[1], "obr1_oblicej2", false},
    {&oblicej[2], "obr1_oblicej3", false},
    {&oblicej[3], "obr1_oblicej4", false},
    {&oblicej[4], "obr1_oblicej5", false},
    {&zorvik, "zorvik", false},
    {&text1, "text1", false},
    {&text2, "text2", false},
    {&credits, "credits3", false},
};

// Reads the whole top-left pixel of s (all of its BytesPerPixel bytes) into key.
// Returns false when there is no pixel to read or the surface cannot be locked.
bool TopLeftPixel(SDL_Surface *s, Uint32 &key) {
    if (s->w < 1 || s->h < 1) {
        return false;
    }
    const bool lock = SDL_MUSTLOCK(s);
    if (lock && SDL_LockSurface(s) < 0) {
        return false;
    }
    bool ok = s->pixels != nullptr;
    if (ok) {
        const Uint8 *p = static_cast<const Uint8 *>(s->pixels);
        switch (s->format->BytesPerPixel) {
        case 1:
            key = *p;
            break;
        case 2:
            key = *reinterpret_cast<const Uint16 *>(p);
            break;
        case 3:
            // Three bytes in the surface's own byte order.
#if SDL_BYTEORDER == SDL_BIG_ENDIAN
            key = (Uint32(p[0]) << 16) | (Uint32(p[1]) << 8) | p[2];
#else
            key = p[0] | (Uint32(p[1]) << 8) | (Uint32(p[2]) << 16);
#endif
            break;
        default:
            key = *reinterpret_cast<const Uint32 *>(p);
            break;
        }
    }
    if (lock) {
        SDL_UnlockSurface(s);
    }
    return ok;
}

// Makes every pixel of the picture's top-left colour transparent when blitted.
void KeyByTopLeft(SDL_Surface *picture) {
    Uint32 key = 0;
    if (picture != nullptr && TopLeftPixel(picture, key)) {
        SDL_SetColorKey(picture, SDL_SRCCOLORKEY, key);
    }
}

// SDL_image 1.2 ignores short reads from its stream, so libpng, given a PNG that
// ends early, goes round the same stale bytes forever. A PNG is handed on only when
// its chunks, up to and including IEND, lie wholly inside the file. Anything not
// signed as a PNG is left for the image loader to judge. The stream is rewound.
bool PngEndsEarly(SDL_RWops *stream) {
    static const Uint8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const long long size = SDL_RWseek(stream, 0, RW_SEEK_END);
    SDL_RWseek(stream, 0, RW_SEEK_SET);
    Uint8 head[8];
    if (size < 8 || SDL_RWread(stream, head, 8, 1) != 1 || std::memcmp(head, kSignature, 8) != 0) {
        SDL_RWseek(stream, 0, RW_SEEK_SET);
        return false;
    }
    bool early = true;
    long long pos = 8;
    // Each chunk: 4-byte big-endian length, 4-byte type, the data, 4-byte CRC.
    while (pos + 12 <= size && SDL_RWread(stream, head, 8, 1) == 1) {
        const long long length = (Uint32(head[0]) << 24) | (Uint32(head[1]) << 16) |
                                 (Uint32(head[2]) << 8) | Uint32(head[3]);
        pos += 12 + length;
        if (pos > size) {
            break;
        }
        if (std::memcmp(head + 4, "IEND", 4) == 0) {
            early = false;
            break;
        }
        SDL_RWseek(stream, static_cast<int>(pos), RW_SEEK_SET);
    }
    SDL_RWseek(stream, 0, RW_SEEK_SET);
    return early;
}

} // namespace

void FileNameConversion(const char *dir, const char *name, const char *ext, char *out,
                        std::size_t size) {
    if (ext[0] == '\0') {
        std::snprintf(out, size, "%s%s", dir, name);
    } else {
        std::snprintf(out, size, "%s%s.%s", dir, name, ext);
    }
}

SDL_Surface *GetPix(const char *name) {
    FileNameConversion("gfx/", name, "png", tmptxt);
    SDL_Surface *converted = nullptr;
    // The image loader closes the stream itself (second argument 1); a file that
    // cannot be opened never reaches it.
    SDL_RWops *stream = SDL_RWFromFile(tmptxt, "rb");
    if (stream != nullptr && PngEndsEarly(stream)) {
        SDL_RWclose(stream);
        stream = nullptr;
        SDL_SetError("Premature end of PNG file");
    }
    SDL_Surface *loaded = stream != nullptr ? IMG_Load_RW(stream, 1) : nullptr;
    if (loaded == nullptr) {
        std::fprintf(stderr, "Couldn't load %s: %s\n", tmptxt, SDL_GetError());
    } else {
        converted = SDL_DisplayFormat(loaded);
        // The decoded copy is no longer needed, whether or not the conversion worked.
        SDL_FreeSurface(loaded);
    }
    // Reported after a failure too, and with no line break: the messages of all
    // pictures run together on one line.
    std::fprintf(stderr, "%s loaded", tmptxt);
    return converted;
}

void LoadGFX() {
    for (const PictureEntry &entry : kPictures) {
        *entry.handle = GetPix(entry.name);
        if (entry.keyed) {
            KeyByTopLeft(*entry.handle);
        }
    }
}

void StartMusic() {
    // Unset means the mixer's own player; a set value, even empty, names the command.
    Mix_SetMusicCMD(std::getenv("MUSIC_CMD"));
    FileNameConversion("sfx/", "demo", "xm", tmptxt);
    // The module player reads a module cut short past its end while it plays; such
    // a module never reaches it.
    bool cut_short = false;
    if (SDL_RWops *stream = SDL_RWFromFile(tmptxt, "rb")) {
        cut_short = XmEndsEarly(stream);
        SDL_RWclose(stream);
    }
    if (cut_short) {
        SDL_SetError("Premature end of module file");
        music = nullptr;
    } else {
        music = Mix_LoadMUS(tmptxt);
    }
    if (music == nullptr) {
        std::fprintf(stderr, "Music: Couldn't load %s: %s\n", tmptxt, SDL_GetError());
        return;
    }
    std::fprintf(stderr, "Music: music %s loaded, playing ...", tmptxt);
    if (std::getenv("MUSIC_CMD") != nullptr && PlatformMusicCommandStarts != nullptr) {
        // The platform may have to clean up after the command (the desktop does).
        PlatformMusicCommandStarts();
    }
    // Played once, fading in over 1000 ms.
    Mix_FadeInMusic(music, 1, 1000);
}

void ReleaseGFX() {
    // The credits go first, then the rest in load order.
    if (credits != nullptr) {
        SDL_FreeSurface(credits);
    }
    for (const PictureEntry &entry : kPictures) {
        if (entry.handle != &credits && *entry.handle != nullptr) {
            SDL_FreeSurface(*entry.handle);
        }
    }
}
