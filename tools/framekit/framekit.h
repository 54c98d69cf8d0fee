// Offline show: the program's own set-up, script stepping and painting, without a
// display, a sound device or a clock.
#pragma once

#include <string>

namespace framekit {

// Picture folder the show reads, relative to the working directory.
extern const char *const kPictureDir;

// Brings the show up as start-up does, but offline: SDL with the dummy video driver,
// a 640x480x16 RGB565 software surface as screen, the three colours mapped on it, every
// picture loaded. The picture messages go to standard error as in the show.
// Returns false with a message in error when SDL does not start or gfx/ is missing.
bool OpenShow(std::string &error);

// Releases the pictures and shuts SDL down.
void CloseShow();

// Steps the timeline script as the show's loop does: Compute for frame 0 once, as
// start-up does, then once for every later frame, in order and without gaps.
class FrameStepper {
  public:
    // Puts the show back to its start (ResetShow) and runs Compute(0).
    FrameStepper();
    // Runs Compute for every frame after the current one up to target. Returns false
    // when target lies behind the current frame or after the show's end.
    bool StepTo(int target);
    // Steps to target and paints its picture onto screen with Render.
    bool Paint(int target);
};

} // namespace framekit
