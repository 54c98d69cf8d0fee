// Pixel conversion, PNG writing and YUV4MPEG2 frames.
#include "framekit/image.h"

#include <cmath>
#include <csetjmp>
#include <cstring>

#include <png.h>
#include <zlib.h>

namespace framekit {

RgbConverter::RgbConverter(const SDL_PixelFormat *fmt) : table_(65536), bytes_(65536) {
    // SDL_GetRGB is not const-correct in SDL 1.2.
    SDL_PixelFormat *f = const_cast<SDL_PixelFormat *>(fmt);
    for (Uint32 p = 0; p < 65536; ++p) {
        Uint8 r, g, b;
        SDL_GetRGB(p, f, &r, &g, &b);
        table_[p] = (Uint32(r) << 16) | (Uint32(g) << 8) | b;
        const std::uint8_t in_order[4] = {r, g, b, 0};
        std::memcpy(&bytes_[p], in_order, 4);
    }
}

void RgbConverter::ToRgb(const SDL_Surface *s, std::vector<std::uint8_t> &out) const {
    const std::size_t bytes = std::size_t(s->w) * s->h * 3;
    // One spare byte: each pixel is stored as 4 bytes, the next pixel overwriting the 4th.
    out.resize(bytes + 1);
    std::uint8_t *o = out.data();
    for (int y = 0; y < s->h; ++y) {
        const Uint16 *row =
            reinterpret_cast<const Uint16 *>(static_cast<const Uint8 *>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            std::memcpy(o, &bytes_[row[x]], 4);
            o += 3;
        }
    }
    out.resize(bytes);
}

namespace {

// libpng reports errors by longjmp; the message is kept for the caller.
struct PngFailure {
    std::jmp_buf jump;
    std::string message;
};

void OnPngError(png_structp png, png_const_charp msg) {
    PngFailure *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
    failure->message = msg;
    std::longjmp(failure->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

} // namespace

bool WritePng(FILE *f, const std::uint8_t *rgb, int w, int h, std::string &error) {
    PngFailure failure;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
    if (png == nullptr) {
        error = "out of memory for PNG";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory for PNG";
        return false;
    }
    if (setjmp(failure.jump)) {
        png_destroy_write_struct(&png, &info);
        error = "PNG: " + failure.message;
        return false;
    }
    png_init_io(png, f);
    // Flat bands and few colours: the left-neighbour filter turns runs into zeros and
    // run-length deflate packs them; trying every filter on every row costs more than it saves.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        png_write_row(png, rgb + std::size_t(y) * w * 3);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::ferror(f)) {
        error = "write failed";
        return false;
    }
    return true;
}

namespace {

// BT.601 studio range from 8-bit R, G, B, rounded to nearest.
std::uint8_t Clamp(double v) {
    long r = std::lround(v);
    return std::uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

} // namespace

Y4mEncoder::Y4mEncoder(const SDL_PixelFormat *fmt, Chroma chroma)
    : chroma_(chroma), y_(65536), cb_(65536), cr_(65536) {
    RgbConverter rgb(fmt);
    for (Uint32 p = 0; p < 65536; ++p) {
        Uint32 c = rgb.Rgb(Uint16(p));
        double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        y_[p] = Clamp(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
        cb_[p] = Clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
        cr_[p] = Clamp(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
    }
}

std::string Y4mEncoder::Header(int w, int h, int fps) const {
    char line[128];
    std::snprintf(line, sizeof line, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 %s XCOLORRANGE=LIMITED\n", w,
                  h, fps, chroma_ == Chroma::k444 ? "C444" : "C420jpeg");
    return line;
}

std::size_t Y4mEncoder::FrameBytes(int w, int h) const {
    std::size_t luma = std::size_t(w) * h;
    std::size_t chroma = chroma_ == Chroma::k444 ? luma : luma / 4;
    return 6 + luma + 2 * chroma;
}

void Y4mEncoder::Encode(const SDL_Surface *s, std::vector<std::uint8_t> &out) const {
    const int w = s->w, h = s->h;
    out.resize(FrameBytes(w, h));
    std::uint8_t *o = out.data();
    std::memcpy(o, "FRAME\n", 6);
    std::uint8_t *py = o + 6;
    std::uint8_t *pcb = py + std::size_t(w) * h;
    const std::size_t chroma_size =
        chroma_ == Chroma::k444 ? std::size_t(w) * h : std::size_t(w / 2) * (h / 2);
    std::uint8_t *pcr = pcb + chroma_size;
    auto row = [s](int y) {
        return reinterpret_cast<const Uint16 *>(static_cast<const Uint8 *>(s->pixels) +
                                                y * s->pitch);
    };
    for (int y = 0; y < h; ++y) {
        const Uint16 *r = row(y);
        for (int x = 0; x < w; ++x) {
            *py++ = y_[r[x]];
        }
    }
    if (chroma_ == Chroma::k444) {
        for (int y = 0; y < h; ++y) {
            const Uint16 *r = row(y);
            for (int x = 0; x < w; ++x) {
                *pcb++ = cb_[r[x]];
                *pcr++ = cr_[r[x]];
            }
        }
        return;
    }
    // The mean of the four pixels' values, rounded: the block's centre for C420jpeg.
    for (int y = 0; y + 1 < h; y += 2) {
        const Uint16 *r0 = row(y), *r1 = row(y + 1);
        for (int x = 0; x + 1 < w; x += 2) {
            Uint16 a = r0[x], b = r0[x + 1], c = r1[x], d = r1[x + 1];
            *pcb++ = std::uint8_t((cb_[a] + cb_[b] + cb_[c] + cb_[d] + 2) >> 2);
            *pcr++ = std::uint8_t((cr_[a] + cr_[b] + cr_[c] + cr_[d] + 2) >> 2);
        }
    }
}

} // namespace framekit
