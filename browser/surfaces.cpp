// SDL 1.2 surfaces for the browser: a 640x480 RGB565 screen, fills and blits with
// the arithmetic of the desktop build (sdl12-compat over SDL2's C blitters).
#include "surfaces.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The one message SDL_SetError writes and SDL_GetError returns; each error replaces the last, cut
// to 255 characters and a terminator.
char errorText[256];

// RGB565 for two bytes a pixel, otherwise 8-bit R, G, B in that byte order.
SDL_PixelFormat *NewFormat(int bytes) {
    // calloc leaves every field not set below at zero: for 3 bytes that is R's shift, every
    // channel's loss but alpha's, and a colorkey of 0.
    auto *f = static_cast<SDL_PixelFormat *>(std::calloc(1, sizeof(SDL_PixelFormat)));
    if (!f) {
        return nullptr;
    }
    f->BytesPerPixel = static_cast<Uint8>(bytes);
    f->BitsPerPixel = static_cast<Uint8>(bytes * 8);
    f->Aloss = 8;
    // Per-surface alpha starts opaque, the same value SDL_SetAlpha restores when alpha is turned
    // off.
    f->alpha = 255;
    if (bytes == 2) {
        f->Rloss = 3;
        f->Gloss = 2;
        f->Bloss = 3;
        f->Rshift = 11;
        f->Gshift = 5;
        f->Rmask = 0xF800;
        f->Gmask = 0x07E0;
        f->Bmask = 0x001F;
    } else {
        f->Gshift = 8;
        f->Bshift = 16;
        f->Rmask = 0x0000FF;
        f->Gmask = 0x00FF00;
        f->Bmask = 0xFF0000;
    }
    return f;
}

// 565 channel values expanded to 8 bits: floor(v * 255 / 31) and floor(v * 255 / 63).
Uint8 Expand5(unsigned v) {
    // For example, 16 gives 4080 / 31, which is 131.
    return static_cast<Uint8>(v * 255 / 31);
}
Uint8 Expand6(unsigned v) {
    return static_cast<Uint8>(v * 255 / 63);
}

// Key plus per-surface alpha: each channel expanded to 8 bits, blended as
// (s - d) * A / 255 + d with C's truncation, and truncated back to 565.
Uint16 BlendExpanded(Uint16 s, Uint16 d, unsigned a) {
    // Example: white over black at A 128 gives red (255 - 0) * 128 / 255 = 128, stored as 16 of
    // 31; black over white gives -128 + 255 = 127, since the division truncates toward zero.
    const int sr = Expand5(s >> 11), sg = Expand6((s >> 5) & 0x3F), sb = Expand5(s & 0x1F);
    int dr = Expand5(d >> 11), dg = Expand6((d >> 5) & 0x3F), db = Expand5(d & 0x1F);
    const int A = static_cast<int>(a);
    dr = static_cast<Uint8>((sr - dr) * A / 255 + dr);
    dg = static_cast<Uint8>((sg - dg) * A / 255 + dg);
    db = static_cast<Uint8>((sb - db) * A / 255 + db);
    return static_cast<Uint16>(((dr >> 3) << 11) | ((dg >> 2) << 5) | (db >> 3));
}

// Per-surface alpha without a key: a 5-bit alpha on the 0x07e0f81f spread form.
Uint16 Blend5Bit(Uint16 s16, Uint16 d16, unsigned a) {
    Uint32 s = s16;
    Uint32 d = d16;
    // Green moves to bits 21 to 26 while red and blue stay at 11 to 15 and 0 to 4, leaving room
    // between channels for the scaled difference.
    s = (s | s << 16) & 0x07e0f81f;
    d = (d | d << 16) & 0x07e0f81f;
    // a >> 3 runs 0 to 31, so an alpha below 8 leaves d unchanged and alpha 64 moves each channel
    // a quarter of the way toward s.
    d += (s - d) * (a >> 3) >> 5;
    d &= 0x07e0f81f;
    // Folds green back down beside red and blue; the cast keeps the low 16 bits.
    return static_cast<Uint16>(d | d >> 16);
}

// Alpha 128 without a key: the average of the two pixels, rounding down per channel.
Uint16 Blend50(Uint16 s, Uint16 d) {
    // The mask clears each channel's lowest bit (bits 0, 5 and 11) so halving the sum cannot carry
    // between channels; the last term adds 1 where both low bits were set. Channels 3 and 5 give
    // 4, and 3 and 4 give 3.
    const Uint16 mask = 0xf7de;
    return static_cast<Uint16>((((s & mask) + (d & mask)) >> 1) + (s & d & (~mask & 0xffff)));
}

// Pitch counts bytes, so the row offset is taken on bytes before the pointer is read as 16-bit
// pixels.
Uint16 *Row(SDL_Surface *s, int y) {
    return reinterpret_cast<Uint16 *>(static_cast<Uint8 *>(s->pixels) + y * s->pitch);
}

} // namespace

SDL_Surface *NewSurface(int w, int h, int bytes, bool zeroed) {
    // The limit keeps w * bytes inside the 16-bit pitch: 16384 * 3 is 49152.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        SDL_SetError("Unsupported surface size %dx%d", w, h);
        return nullptr;
    }
    auto *s = static_cast<SDL_Surface *>(std::calloc(1, sizeof(SDL_Surface)));
    if (!s) {
        return nullptr;
    }
    s->format = NewFormat(bytes);
    s->w = w;
    s->h = h;
    // Rows are packed with no padding, which lets Decode copy w * h * 3 bytes in one go.
    s->pitch = static_cast<Uint16>(w * bytes);
    const size_t size =
        static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bytes);
    s->pixels = zeroed ? std::calloc(size, 1) : std::malloc(size);
    s->clip_rect.w = static_cast<Uint16>(w);
    s->clip_rect.h = static_cast<Uint16>(h);
    // A count of 1 lets the SDL_FreeSurface below, and a caller's single free, release everything.
    s->refcount = 1;
    if (!s->format || !s->pixels) {
        SDL_FreeSurface(s);
        SDL_SetError("Out of memory");
        return nullptr;
    }
    return s;
}

extern "C" {

void SDL_SetError(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(errorText, sizeof errorText, fmt, ap);
    va_end(ap);
}

char *SDL_GetError(void) {
    return errorText;
}

Uint32 SDL_MapRGB(const SDL_PixelFormat *const, const Uint8 r, const Uint8 g, const Uint8 b) {
    // The format is not read: every colour is truncated to 565, so (255, 128, 0) gives 0xFC00.
    return static_cast<Uint32>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

void SDL_FreeSurface(SDL_Surface *s) {
    // Memory is released only when the count drops to zero; null does nothing.
    if (!s || --s->refcount > 0) {
        return;
    }
    std::free(s->pixels);
    std::free(s->format);
    std::free(s);
}

int SDL_LockSurface(SDL_Surface *) {
    return 0;
}

void SDL_UnlockSurface(SDL_Surface *) {}

int SDL_SetColorKey(SDL_Surface *s, Uint32 flag, Uint32 key) {
    if (!s) {
        return -1;
    }
    if (flag & SDL_SRCCOLORKEY) {
        s->flags |= SDL_SRCCOLORKEY;
        // Only the low 16 bits are kept, since the blit compares the key with 16-bit pixels.
        s->format->colorkey = key & 0xFFFF;
    } else {
        s->flags &= ~static_cast<Uint32>(SDL_SRCCOLORKEY);
        s->format->colorkey = 0;
    }
    return 0;
}

int SDL_SetAlpha(SDL_Surface *s, Uint32 flag, Uint8 alpha) {
    if (!s) {
        return -1;
    }
    if (flag & SDL_SRCALPHA) {
        s->flags |= SDL_SRCALPHA;
        s->format->alpha = alpha;
    } else {
        s->flags &= ~static_cast<Uint32>(SDL_SRCALPHA);
        s->format->alpha = 255;
    }
    return 0;
}

int SDL_FillRect(SDL_Surface *dst, SDL_Rect *rect, Uint32 color) {
    if (!dst) {
        return -1;
    }
    // The fill is clipped to clip_rect, and rect is overwritten with the area actually filled. A
    // rect at x -10 of width 30 becomes x 0, width 20, and one outside the clip gets width or
    // height 0.
    int x0 = dst->clip_rect.x;
    int y0 = dst->clip_rect.y;
    int x1 = x0 + dst->clip_rect.w;
    int y1 = y0 + dst->clip_rect.h;
    if (rect) {
        x0 = rect->x > x0 ? rect->x : x0;
        y0 = rect->y > y0 ? rect->y : y0;
        x1 = rect->x + rect->w < x1 ? rect->x + rect->w : x1;
        y1 = rect->y + rect->h < y1 ? rect->y + rect->h : y1;
        rect->x = static_cast<Sint16>(x0);
        rect->y = static_cast<Sint16>(y0);
        rect->w = static_cast<Uint16>(x1 > x0 ? x1 - x0 : 0);
        rect->h = static_cast<Uint16>(y1 > y0 ? y1 - y0 : 0);
    }
    // Only the low 16 bits are written, one 565 pixel each.
    const Uint16 c = static_cast<Uint16>(color);
    for (int y = y0; y < y1; ++y) {
        Uint16 *row = Row(dst, y);
        for (int x = x0; x < x1; ++x) {
            row[x] = c;
        }
    }
    return 0;
}

int SDL_UpperBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect) {
    if (!src || !dst) {
        SDL_SetError("SDL_UpperBlit: passed a NULL surface");
        return -1;
    }
    int dx = dstrect ? dstrect->x : 0;
    int dy = dstrect ? dstrect->y : 0;
    int sx = 0;
    int sy = 0;
    int w = src->w;
    int h = src->h;
    if (srcrect) {
        sx = srcrect->x;
        sy = srcrect->y;
        w = srcrect->w;
        h = srcrect->h;
        // A negative source origin shifts the destination by the same amount: sx -5 with w 20
        // becomes sx 0, w 15, dx + 5.
        if (sx < 0) {
            w += sx;
            dx -= sx;
            sx = 0;
        }
        if (sy < 0) {
            h += sy;
            dy -= sy;
            sy = 0;
        }
        // The width is cut at the source's right edge, and the height at its bottom.
        w = src->w - sx < w ? src->w - sx : w;
        h = src->h - sy < h ? src->h - sy : h;
    }
    const SDL_Rect &clip = dst->clip_rect;
    // If dx is -8 with clip.x 0, eight columns are dropped and the source starts 8 columns further
    // in.
    int cut = clip.x - dx;
    if (cut > 0) {
        w -= cut;
        dx += cut;
        sx += cut;
    }
    cut = dx + w - clip.x - clip.w;
    if (cut > 0) {
        w -= cut;
    }
    cut = clip.y - dy;
    if (cut > 0) {
        h -= cut;
        dy += cut;
        sy += cut;
    }
    cut = dy + h - clip.y - clip.h;
    if (cut > 0) {
        h -= cut;
    }
    // As in SDL, dstrect receives the area drawn, with zero size when nothing is drawn.
    if (dstrect) {
        dstrect->x = static_cast<Sint16>(dx);
        dstrect->y = static_cast<Sint16>(dy);
        dstrect->w = static_cast<Uint16>(w > 0 && h > 0 ? w : 0);
        dstrect->h = static_cast<Uint16>(w > 0 && h > 0 ? h : 0);
    }
    if (w <= 0 || h <= 0) {
        return 0;
    }
    const bool keyed = (src->flags & SDL_SRCCOLORKEY) != 0;
    const Uint16 key = static_cast<Uint16>(src->format->colorkey);
    // Opacity 255 is no blending at all.
    const unsigned alpha = (src->flags & SDL_SRCALPHA) ? src->format->alpha : 255u;
    for (int y = 0; y < h; ++y) {
        const Uint16 *s = Row(src, sy + y) + sx;
        Uint16 *d = Row(dst, dy + y) + dx;
        for (int x = 0; x < w; ++x) {
            const Uint16 p = s[x];
            // Pixels matching the key are skipped before any alpha is applied.
            if (keyed && p == key) {
                continue;
            }
            // A keyed surface blends through BlendExpanded, and at alpha 0 it draws nothing.
            // Without a key, 128 uses the average and any other alpha uses the 5-bit blend.
            if (alpha == 255) {
                d[x] = p;
            } else if (keyed) {
                if (alpha != 0) {
                    d[x] = BlendExpanded(p, d[x], alpha);
                }
            } else if (alpha == 128) {
                d[x] = Blend50(p, d[x]);
            } else {
                d[x] = Blend5Bit(p, d[x], alpha);
            }
        }
    }
    return 0;
}

SDL_Surface *SDL_DisplayFormat(SDL_Surface *s) {
    if (!s) {
        return nullptr;
    }
    // Each channel truncated to its 565 width.
    SDL_Surface *copy = NewSurface(s->w, s->h, 2, false);
    if (!copy) {
        return nullptr;
    }
    for (int y = 0; y < s->h; ++y) {
        const Uint8 *from = static_cast<const Uint8 *>(s->pixels) + y * s->pitch;
        Uint16 *to = Row(copy, y);
        // A 565 source is copied unchanged, so converting a picture already in screen format gives
        // the same pixels.
        if (s->format->BytesPerPixel == 2) {
            std::memcpy(to, from, static_cast<size_t>(s->w) * 2);
            continue;
        }
        for (int x = 0; x < s->w; ++x, from += 3) {
            to[x] = static_cast<Uint16>(SDL_MapRGB(copy->format, from[0], from[1], from[2]));
        }
    }
    return copy;
}

} // extern "C"
