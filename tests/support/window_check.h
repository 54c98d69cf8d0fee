// The show in a real window on a virtual X display.
#pragma once

#include <string>

// Starts binary -windowed in directory cwd on an Xvfb display of its own and checks,
// with GoogleTest assertions, that a window titled "Zorvik" of 640x480 shows the
// opening screen (orange above row 418, white below, the logo possibly passing) and
// that Esc ends the show with status 0. Skips when Xvfb is not installed.
void CheckOpeningScreenAndEsc(const std::string &binary, const std::string &cwd);
