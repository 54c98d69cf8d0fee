// The capture's command line.
#pragma once

#include <string>

#include "framekit/image.h"

namespace capture {

// What the command line asked for.
struct Options {
    int rate = 50;    // pictures per second: 100 or a divisor of it
    int from = 0;     // first frame number, included
    int to = 11200;   // last frame number, included
    std::string png;  // folder for a PNG per picture, or empty
    std::string y4m;  // YUV4MPEG2 file ("-": standard output), or empty
    std::string raw;  // raw RGB frames file ("-": standard output), or empty
    std::string wav;  // WAV file, or empty
    std::string mp4;  // MP4 file, or empty
    std::string data; // folder holding gfx/ and sfx/, or empty for the working directory
    framekit::Chroma chroma = framekit::Chroma::k420jpeg; // Y4M chroma layout
    bool stats = false;                                   // print where the time went
    int jobs = 1;  // processes painting: 1, or 2 (a worker paints every other picture)
    int scale = 1; // every show pixel becomes a scale x scale block: 1-4
    int fit_w = 0; // with fit_h: the output frame the picture is fitted into, or 0
    int fit_h = 0;
};

// Largest --fit frame accepted.
const int kMaxFitWidth = 7680;
const int kMaxFitHeight = 4320;

// Frames one picture stands for: 100 / rate.
inline int FramesPerPicture(const Options &o) {
    return 100 / o.rate;
}

// Pictures written: from, from + k, ... up to to.
inline int PictureCount(const Options &o) {
    return (o.to - o.from) / FramesPerPicture(o) + 1;
}

enum class ParseResult { kRun, kHelp, kError };

// Reads argv into options. kError leaves a one-line reason in error.
ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error);

// Moves into the data folder when one was given, first making every output path
// absolute, so that outputs still land where they were asked for relative to the
// directory the capture was started in. False, with the reason in error, when the
// folder cannot be entered.
bool EnterDataFolder(Options &options, std::string &error);

// The --help text.
extern const char *const kUsage;

} // namespace capture
