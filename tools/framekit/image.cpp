// Pixel conversion, PNG writing and YUV4MPEG2 frames.
#include "framekit/image.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <png.h>
#include <zlib.h>

#include "framekit/output.h"

namespace framekit {

Picture565 PictureOf(const SDL_Surface *s) {
    Picture565 p;
    p.pixels = static_cast<const std::uint8_t *>(s->pixels);
    p.w = s->w;
    p.h = s->h;
    p.pitch = s->pitch;
    return p;
}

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

void RgbConverter::ToRgb(const Picture565 &p, std::vector<std::uint8_t> &out) const {
    const std::size_t bytes = std::size_t(p.w) * p.h * 3;
    // One spare byte: each pixel is stored as 4 bytes, the next pixel overwriting the 4th.
    out.resize(bytes + 1);
    std::uint8_t *o = out.data();
    for (int y = 0; y < p.h; ++y) {
        const Uint16 *row = reinterpret_cast<const Uint16 *>(p.pixels + std::size_t(y) * p.pitch);
        for (int x = 0; x < p.w; ++x) {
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

bool WritePng(FILE *f, const std::uint8_t *rgb, int w, int h, std::string &error, bool alpha) {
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
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t row = std::size_t(w) * (alpha ? 4 : 3);
    for (int y = 0; y < h; ++y) {
        png_write_row(png, rgb + std::size_t(y) * row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::ferror(f)) {
        error = "write failed";
        return false;
    }
    return true;
}

bool WritePngFile(const std::string &path, const Picture565 &p, const RgbConverter &rgb,
                  std::string &error) {
    std::vector<std::uint8_t> pixels;
    rgb.ToRgb(p, pixels);
    SafeOutput png;
    if (!png.Open(path, error)) {
        return false;
    }
    if (!WritePng(png.file(), pixels.data(), p.w, p.h, error)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    return png.Commit(error);
}

Y4mEncoder::Y4mEncoder(Chroma chroma) : chroma_(chroma) {}

std::string Y4mEncoder::Header(int w, int h, int fps) const {
    char line[128];
    std::snprintf(line, sizeof line, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 %s XCOLORRANGE=LIMITED\n", w,
                  h, fps, chroma_ == Chroma::k444 ? "C444" : "C420jpeg");
    return line;
}

std::size_t Y4mEncoder::FrameBytes(int w, int h) const {
    std::size_t luma = std::size_t(w) * h;
    std::size_t chroma =
        chroma_ == Chroma::k444 ? luma : std::size_t((w + 1) / 2) * std::size_t((h + 1) / 2);
    return 6 + luma + 2 * chroma;
}

void Y4mEncoder::Encode(const Picture565 &p, std::vector<std::uint8_t> &out) {
    const int w = p.w, h = p.h;
    out.resize(FrameBytes(w, h));
    std::uint8_t *py = out.data() + 6;
    std::memcpy(out.data(), "FRAME\n", 6);
    if (chroma_ == Chroma::k420jpeg) {
        // libyuv takes the mean of each 2x2 block: chroma sited at the block's centre.
        const int cw = (w + 1) / 2;
        std::uint8_t *pu = py + std::size_t(w) * h;
        std::uint8_t *pv = pu + std::size_t(cw) * ((h + 1) / 2);
        libyuv::RGB565ToI420(p.pixels, p.pitch, py, w, pu, cw, pv, cw, w, h);
        return;
    }
    // libyuv has no direct RGB565 to 4:4:4; go through 32-bit pixels a strip of
    // rows at a time, so that the strip stays in the cache.
    const int strip = 16;
    argb_.resize(std::size_t(w) * 4 * strip);
    std::uint8_t *pu = py + std::size_t(w) * h;
    std::uint8_t *pv = pu + std::size_t(w) * h;
    for (int y = 0; y < h; y += strip) {
        const int rows = std::min(strip, h - y);
        const std::size_t at = std::size_t(y) * w;
        libyuv::RGB565ToARGB(p.pixels + std::size_t(y) * p.pitch, p.pitch, argb_.data(), w * 4, w,
                             rows);
        libyuv::ARGBToI444(argb_.data(), w * 4, py + at, w, pu + at, w, pv + at, w, w, rows);
    }
}

} // namespace framekit
