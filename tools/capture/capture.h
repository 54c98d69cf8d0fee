// The capture run: the show stepped and painted frame by frame into the outputs.
#pragma once

#include "capture/options.h"

namespace capture {

// Runs the capture; returns the process exit status (0, or 1 after a message on
// standard error).
int RunCapture(const Options &options);

// Path of the ffmpeg program on PATH, or empty when there is none.
std::string FindFfmpeg();

} // namespace capture
