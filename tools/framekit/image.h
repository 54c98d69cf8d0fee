// Pictures out of the 16-bit screen: 8-bit RGB, PNG files and YUV4MPEG2 frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <SDL.h>

namespace framekit {

// Converts 16-bit pixels to 8-bit RGB exactly as SDL_GetRGB reads them back, one
// table lookup per pixel.
class RgbConverter {
  public:
    // fmt must describe 2 bytes per pixel.
    explicit RgbConverter(const SDL_PixelFormat *fmt);
    // Writes the surface's w * h pixels as R, G, B bytes, row after row, into out.
    void ToRgb(const SDL_Surface *s, std::vector<std::uint8_t> &out) const;
    // The colour of one pixel value as 0xRRGGBB.
    std::uint32_t Rgb(Uint16 pixel) const { return table_[pixel]; }

  private:
    std::vector<std::uint32_t> table_; // 65536 entries, 0xRRGGBB
    std::vector<std::uint32_t> bytes_; // 65536 entries, bytes R, G, B, 0 in memory order
};

// Writes w x h 8-bit RGB pixels (rows top to bottom) to f as a PNG. Returns false
// with a message in error when libpng or the write fails.
bool WritePng(FILE *f, const std::uint8_t *rgb, int w, int h, std::string &error);

// Chroma layouts of a YUV4MPEG2 stream.
enum class Chroma {
    k420jpeg, // Cb and Cr for each 2x2 block, sited at its centre
    k444,     // Cb and Cr for every pixel
};

// Converts 16-bit pictures to YUV4MPEG2 frames: BT.601 studio range (Y 16-235,
// Cb and Cr 16-240), the usual reading of Y4M by encoders and players.
class Y4mEncoder {
  public:
    // fmt must describe 2 bytes per pixel.
    Y4mEncoder(const SDL_PixelFormat *fmt, Chroma chroma);
    // The stream header for w x h pictures at fps pictures per second.
    std::string Header(int w, int h, int fps) const;
    // One frame, "FRAME" line included, of the surface (even width and height).
    void Encode(const SDL_Surface *s, std::vector<std::uint8_t> &out) const;
    // Bytes of one encoded w x h frame, "FRAME" line included.
    std::size_t FrameBytes(int w, int h) const;

  private:
    Chroma chroma_;
    std::vector<std::uint8_t> y_, cb_, cr_; // per 16-bit pixel value
};

} // namespace framekit
