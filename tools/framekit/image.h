// Pictures out of the 16-bit screen: 8-bit RGB, PNG files and YUV4MPEG2 frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <SDL.h>

namespace framekit {

// A 16-bit RGB565 picture in memory, each pixel a little-endian word as the
// screen holds it (red in the top 5 bits).
struct Picture565 {
    const std::uint8_t *pixels = nullptr;
    int w = 0;
    int h = 0;
    int pitch = 0; // bytes from the start of one row to the next
};

// The surface's pixels as a picture; the surface must hold 2 bytes per pixel.
Picture565 PictureOf(const SDL_Surface *s);

// Converts 16-bit pixels to 8-bit RGB exactly as SDL_GetRGB reads them back, one
// table lookup per pixel.
class RgbConverter {
  public:
    // fmt must describe 2 bytes per pixel.
    explicit RgbConverter(const SDL_PixelFormat *fmt);
    // Writes the picture's w * h pixels as R, G, B bytes, row after row, into out.
    void ToRgb(const Picture565 &p, std::vector<std::uint8_t> &out) const;
    // The colour of one pixel value as 0xRRGGBB.
    std::uint32_t Rgb(Uint16 pixel) const { return table_[pixel]; }

  private:
    std::vector<std::uint32_t> table_; // 65536 entries, 0xRRGGBB
    std::vector<std::uint32_t> bytes_; // 65536 entries, bytes R, G, B, 0 in memory order
};

// Writes w x h 8-bit RGB pixels (rows top to bottom) to f as a PNG; with alpha,
// the pixels are R, G, B, A. Returns false with a message in error when libpng or
// the write fails.
bool WritePng(FILE *f, const std::uint8_t *rgb, int w, int h, std::string &error,
              bool alpha = false);

// Writes the picture as the PNG file path, under a temporary name renamed into
// place when complete. Returns false with a message in error.
bool WritePngFile(const std::string &path, const Picture565 &p, const RgbConverter &rgb,
                  std::string &error);

// Chroma layouts of a YUV4MPEG2 stream.
enum class Chroma {
    k420jpeg, // Cb and Cr for each 2x2 block, sited at its centre
    k444,     // Cb and Cr for every pixel
};

// Converts RGB565 pictures to YUV4MPEG2 frames through libyuv: BT.601 limited
// range (Y 16-235, Cb and Cr 16-240), which the header states.
class Y4mEncoder {
  public:
    explicit Y4mEncoder(Chroma chroma);
    // The stream header for w x h pictures at fps pictures per second.
    std::string Header(int w, int h, int fps) const;
    // One frame of the picture, "FRAME" line included.
    void Encode(const Picture565 &p, std::vector<std::uint8_t> &out);
    // Bytes of one encoded w x h frame, "FRAME" line included.
    std::size_t FrameBytes(int w, int h) const;

  private:
    Chroma chroma_;
    std::vector<std::uint8_t> argb_; // a strip of rows on the way to 4:4:4
};

} // namespace framekit
