// Command-line parsing of the capture.
#include "capture/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "script/script.h"

namespace capture {

const char *const kUsage =
    "Usage: zorvik-capture [options]\n"
    "Renders the show frame by frame, exactly as its timeline defines it and\n"
    "independent of the clock, from gfx/ and sfx/ in the working directory.\n"
    "\n"
    "  --rate N      pictures per second: 100 or a divisor of it (default 50)\n"
    "  --from F      first frame, 0-11200, 100 frames a second (default 0)\n"
    "  --to F        last frame, included (default 11200)\n"
    "  --png DIR     one PNG per picture: DIR/frame_NNNNN.png, NNNNN the frame\n"
    "  --y4m FILE    a YUV4MPEG2 video stream; FILE - is standard output\n"
    "  --chroma C    Y4M chroma: 420 (C420jpeg, default) or 444 (C444)\n"
    "  --raw FILE    the screen's raw pictures, 640x480 16-bit RGB565 little-endian\n"
    "                (ffmpeg: -f rawvideo -pixel_format rgb565le); - is stdout\n"
    "  --wav FILE    the music for the same stretch, 16-bit stereo at 44050 Hz\n"
    "  --mp4 FILE    one H.264 + AAC file, encoded by ffmpeg\n"
    "  --jobs N      processes that paint: 1 (default) or 2, for a second idle core\n"
    "  --stats       print how the time split between script, painting, output\n"
    "  --help        this text\n"
    "\n"
    "Pictures are frames F, F+k, F+2k, ... up to the last frame (k = 100 / rate).\n"
    "Files appear under their names only when complete.\n";

namespace {

// Parses a whole decimal number; false on anything else.
bool ParseInt(const char *text, int &value) {
    if (*text == '\0') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < -1000000000L || v > 1000000000L) {
        return false;
    }
    value = int(v);
    return true;
}

} // namespace

ParseResult ParseOptions(int argc, char **argv, Options &o, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return ParseResult::kHelp;
        }
        if (arg == "--stats") {
            o.stats = true;
            continue;
        }
        const char *takes_value[] = {"--rate", "--from", "--to",  "--png",    "--y4m",
                                     "--raw",  "--wav",  "--mp4", "--chroma", "--jobs"};
        bool known = false;
        for (const char *name : takes_value) {
            known = known || arg == name;
        }
        if (!known) {
            error = "unknown option '" + arg + "'";
            return ParseResult::kError;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return ParseResult::kError;
        }
        const char *value = argv[++i];
        if (arg == "--rate" || arg == "--from" || arg == "--to" || arg == "--jobs") {
            int n;
            if (!ParseInt(value, n)) {
                error = arg + " needs a whole number, not '" + value + "'";
                return ParseResult::kError;
            }
            (arg == "--rate"   ? o.rate
             : arg == "--from" ? o.from
             : arg == "--to"   ? o.to
                               : o.jobs) = n;
        } else if (arg == "--chroma") {
            if (std::strcmp(value, "420") == 0) {
                o.chroma = framekit::Chroma::k420jpeg;
            } else if (std::strcmp(value, "444") == 0) {
                o.chroma = framekit::Chroma::k444;
            } else {
                error = std::string("--chroma takes 420 or 444, not '") + value + "'";
                return ParseResult::kError;
            }
        } else if (*value == '\0') {
            error = arg + " needs a file name";
            return ParseResult::kError;
        } else {
            (arg == "--png"   ? o.png
             : arg == "--y4m" ? o.y4m
             : arg == "--raw" ? o.raw
             : arg == "--wav" ? o.wav
                              : o.mp4) = value;
        }
    }
    if (o.rate <= 0 || o.rate > 100 || 100 % o.rate != 0) {
        error = "--rate " + std::to_string(o.rate) +
                ": pictures per second must be 100 or a divisor of it (1, 2, 4, 5, 10, 20, 25, "
                "50)";
        return ParseResult::kError;
    }
    if (o.jobs != 1 && o.jobs != 2) {
        error = "--jobs takes 1 or 2, not " + std::to_string(o.jobs);
        return ParseResult::kError;
    }
    if (o.from < 0 || o.to > kLastFrame || o.from > o.to) {
        error = "bad range " + std::to_string(o.from) + " to " + std::to_string(o.to) +
                ": frames run from 0 to " + std::to_string(kLastFrame) +
                " and --from may not lie after --to";
        return ParseResult::kError;
    }
    if (o.png.empty() && o.y4m.empty() && o.raw.empty() && o.wav.empty() && o.mp4.empty()) {
        error = "nothing to write: give --png, --y4m, --raw, --wav or --mp4";
        return ParseResult::kError;
    }
    int to_stdout = (o.y4m == "-") + (o.raw == "-");
    if (to_stdout > 1) {
        error = "only one output can go to standard output";
        return ParseResult::kError;
    }
    if (o.wav == "-" || o.mp4 == "-") {
        error = "--wav and --mp4 need a file name, not standard output";
        return ParseResult::kError;
    }
    return ParseResult::kRun;
}

} // namespace capture
