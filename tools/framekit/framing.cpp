// Whole-pixel enlargement and centring on a black frame.
#include "framekit/framing.h"

#include <algorithm>
#include <cstring>

#include <libyuv/scale.h>

namespace framekit {

Framing ScaledFraming(int w, int h, int factor) {
    Framing f;
    f.factor = factor;
    f.width = w * factor;
    f.height = h * factor;
    return f;
}

Framing FittedFraming(int w, int h, int frame_w, int frame_h) {
    Framing f;
    f.width = frame_w;
    f.height = frame_h;
    f.factor = w > 0 && h > 0 ? std::min(frame_w / w, frame_h / h) : 0;
    if (f.factor < 1) {
        f.factor = 0;
        return f;
    }
    f.x = (frame_w - w * f.factor) / 2 / 2 * 2;
    f.y = (frame_h - h * f.factor) / 2 / 2 * 2;
    return f;
}

Enlarger::Enlarger(const Framing &framing)
    : framing_(framing), frame_(std::size_t(framing.width) * framing.height, 0) {}

Picture565 Enlarger::Apply(const Picture565 &p) {
    const Framing &f = framing_;
    if (f.factor == 1 && f.width == p.w && f.height == p.h) {
        return p;
    }
    // RGB565 black is 0: the border stays as the constructor cleared it.
    std::uint16_t *corner = frame_.data() + std::size_t(f.y) * f.width + f.x;
    if (f.factor == 1) {
        for (int y = 0; y < p.h; ++y) {
            std::memcpy(corner + std::size_t(y) * f.width, p.pixels + std::size_t(y) * p.pitch,
                        std::size_t(p.w) * 2);
        }
    } else {
        // Point sampling at a whole factor repeats every pixel factor times along the
        // row; the row is made once and copied for the other factor - 1 rows.
        const std::size_t row_bytes = std::size_t(p.w) * f.factor * 2;
        for (int y = 0; y < p.h; ++y) {
            std::uint16_t *row = corner + std::size_t(y) * f.factor * f.width;
            libyuv::ScalePlane_16(
                reinterpret_cast<const std::uint16_t *>(p.pixels + std::size_t(y) * p.pitch),
                p.pitch / 2, p.w, 1, row, f.width, p.w * f.factor, 1, libyuv::kFilterNone);
            for (int k = 1; k < f.factor; ++k) {
                std::memcpy(row + std::size_t(k) * f.width, row, row_bytes);
            }
        }
    }
    Picture565 out;
    out.pixels = reinterpret_cast<const std::uint8_t *>(frame_.data());
    out.w = f.width;
    out.h = f.height;
    out.pitch = f.width * 2;
    return out;
}

} // namespace framekit
