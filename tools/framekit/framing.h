// Pictures enlarged by whole pixels and placed on a bigger black frame.
#pragma once

#include <cstdint>
#include <vector>

#include "framekit/image.h"

namespace framekit {

// Where the enlarged picture lies on the output frame.
struct Framing {
    int factor = 1; // every picture pixel becomes a factor x factor block
    int width = 0;  // output frame size, pixels
    int height = 0;
    int x = 0; // top-left corner of the enlarged picture on the frame
    int y = 0;
};

// A w x h picture enlarged factor times, with no border.
Framing ScaledFraming(int w, int h, int factor);

// A w x h picture enlarged by the largest whole factor at which it fits a
// frame_w x frame_h frame, centred on it (corners on even pixels, so that 4:2:0
// chroma blocks never straddle the picture's edge). Factor 0 when even the
// picture itself is larger than the frame.
Framing FittedFraming(int w, int h, int frame_w, int frame_h);

// Puts pictures on their output frame: nearest-neighbour enlargement through
// libyuv, the rest of the frame black.
class Enlarger {
  public:
    explicit Enlarger(const Framing &framing);
    // The output frame for p; p itself when the framing leaves it as it is. The
    // result lives until the next call.
    Picture565 Apply(const Picture565 &p);

  private:
    Framing framing_;
    std::vector<std::uint16_t> frame_; // width * height pixels, black outside the picture
};

} // namespace framekit
