// Command-line parsing of the capture.
#include "capture/options.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "framekit/numbers.h"
#include "script/script.h"
#include "shell/shell.h"

namespace capture {

// The defaults this text names (rate 50, frames 0 to 11200, chroma 420, jobs 1, scale 1) are the
// initialisers in Options, so changing one means changing the other.
const char *const kUsage =
    "Usage: zorvik-capture [options]\n"
    "Renders the show frame by frame, exactly as its timeline defines it and\n"
    "independent of the clock, from gfx/ and sfx/ in the data folder.\n"
    "\n"
    "  --data DIR    the folder holding gfx/ and sfx/: the working directory unless\n"
    "                given (the installed zorvik-capture: the installed data);\n"
    "                output names still start from the working directory\n"
    "  --rate N      pictures per second: 100 or a divisor of it (default 50)\n"
    "  --from F      first frame, 0-11200, 100 frames a second (default 0)\n"
    "  --to F        last frame, included (default 11200)\n"
    "  --png DIR     one PNG per picture: DIR/frame_NNNNN.png, NNNNN the frame\n"
    "  --y4m FILE    a YUV4MPEG2 video stream; FILE - is standard output\n"
    "  --chroma C    Y4M chroma: 420 (C420jpeg, default) or 444 (C444)\n"
    "  --raw FILE    raw pictures, 16-bit RGB565 little-endian, 640x480 or the size\n"
    "                --scale or --fit gives (ffmpeg: -f rawvideo -pixel_format\n"
    "                rgb565le -video_size WxH); - is standard output\n"
    "  --wav FILE    the music for the same stretch, 16-bit stereo at 44050 Hz\n"
    "  --mp4 FILE    one H.264 + AAC file, encoded by ffmpeg\n"
    "  --scale N     enlarge by whole pixels: every show pixel an NxN block, 1-4\n"
    "  --fit WxH     enlarge by the largest whole factor that fits a WxH frame and\n"
    "                centre the picture on black, e.g. 1920x1080 (W, H even)\n"
    "  --jobs N      processes that paint: 1 (default) or 2, for a second idle core\n"
    "  --stats       print how the time split between script, painting, output\n"
    "  --help        this text\n"
    "\n"
    "Pictures are frames F, F+k, F+2k, ... up to the last frame (k = 100 / rate).\n"
    "--scale and --fit apply to every picture output: PNG, Y4M, raw and MP4.\n"
    "Files appear under their names only when complete; no two outputs may share one.\n";

namespace {

// Parses "WxH" into two whole numbers.
bool ParseSize(const std::string &text, int &w, int &h) {
    // Splits at the first 'x': "1920x1080" splits at index 4 into "1920" and "1080".
    std::size_t x = text.find('x');
    if (x == std::string::npos) {
        return false;
    }
    // Each side is bounded separately, 1 to kMaxFitWidth and 1 to kMaxFitHeight. If the height
    // fails, w may already hold the new width; the caller then returns kError, so that half-set
    // size is never used.
    return framekit::ParseWhole(text.substr(0, x).c_str(), 1, kMaxFitWidth, w) &&
           framekit::ParseWhole(text.substr(x + 1).c_str(), 1, kMaxFitHeight, h);
}

// The name an output path stands for, so that "x", "./x" and "dir/../x" compare equal.
std::string Normalised(const std::string &path) {
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists, following symlinks, and
    // normalises the rest. A file not yet written still compares equal to another spelling of the
    // same name.
    std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        // If that fails, the path is made absolute and normalised by text alone. If this fails
        // too, the name is compared exactly as given.
        full = std::filesystem::absolute(path, ec).lexically_normal();
    }
    return ec ? path : full.string();
}

// Whether path is an existing device, such as /dev/null, that any number of
// outputs may be written to.
bool IsDevice(const std::string &path) {
    struct stat st;
    // stat follows symlinks, so a link to a character device counts as one. A missing path makes
    // stat fail, and the path is treated as a normal file.
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Refuses two outputs on one file: both would write the same temporary file and
// leave a mixture under the final name.
bool CheckDistinctOutputs(const Options &o, std::string &error) {
    // Holds references into o, which are valid only for this call.
    struct Named {
        const char *option;
        const std::string &path;
    };
    const Named outputs[] = {
        {"--png", o.png}, {"--y4m", o.y4m}, {"--raw", o.raw}, {"--wav", o.wav}, {"--mp4", o.mp4}};
    // Each entry pairs the option that claimed a path with its normalised name, so the error can
    // name both options.
    std::vector<std::pair<const char *, std::string>> seen;
    for (const Named &out : outputs) {
        // Standard output is skipped here because ParseOptions already allows at most one "-".
        // Devices are skipped because any number of outputs may share one.
        if (out.path.empty() || out.path == "-" || IsDevice(out.path)) {
            continue;
        }
        std::string name = Normalised(out.path);
        for (const auto &earlier : seen) {
            if (earlier.second == name) {
                // The earlier option is named first. For example, "--y4m v.bin --raw ./v.bin"
                // gives "--y4m and --raw both write ./v.bin".
                error = std::string(earlier.first) + " and " + out.option + " both write " +
                        out.path + "; give each output its own name";
                return false;
            }
        }
        seen.emplace_back(out.option, name);
    }
    return true;
}

// Checks --scale and --fit.
bool CheckSize(const Options &o, std::string &error) {
    // The scale range is checked before the --fit checks, so "--scale 0" is rejected even when
    // --fit is also given.
    if (o.scale < 1 || o.scale > 4) {
        error = "--scale takes 1, 2, 3 or 4, not " + std::to_string(o.scale);
        return false;
    }
    // A width of 0 means --fit was not given. ParseSize never yields 0, because its lower bound is
    // 1.
    if (o.fit_w == 0) {
        return true;
    }
    // An explicit "--scale 1" is the same as the default, so it passes alongside --fit.
    if (o.scale != 1) {
        error = "--scale and --fit cannot be combined: --fit chooses the factor itself";
        return false;
    }
    // The frame must be at least the screen size and both sides must be even. 1920x1080 passes;
    // 1919x1080 fails on the odd width.
    if (o.fit_w < kScreenWidth || o.fit_h < kScreenHeight || o.fit_w % 2 || o.fit_h % 2) {
        error = "--fit " + std::to_string(o.fit_w) + "x" + std::to_string(o.fit_h) +
                ": the frame must hold the 640x480 picture and have even sides";
        return false;
    }
    return true;
}

} // namespace

// Options are read left to right, so a repeated option keeps its last value. Ranges and
// combinations are checked only after the whole line is read.
ParseResult ParseOptions(int argc, char **argv, Options &o, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Returns at once, so any options after --help are never read or checked.
        if (arg == "--help" || arg == "-h") {
            return ParseResult::kHelp;
        }
        if (arg == "--stats") {
            o.stats = true;
            continue;
        }
        // Everything except --help, -h and --stats takes a value. A bare argument that is not an
        // option is reported as an unknown option.
        const char *takes_value[] = {"--rate",  "--from", "--to",  "--png",    "--y4m",
                                     "--raw",   "--wav",  "--mp4", "--chroma", "--jobs",
                                     "--scale", "--fit",  "--data"};
        bool known = false;
        for (const char *name : takes_value) {
            known = known || arg == name;
        }
        if (!known) {
            error = "unknown option '" + arg + "'";
            return ParseResult::kError;
        }
        // The value is always the next argument, even if it looks like an option: "--png --stats"
        // writes PNGs into a folder named "--stats".
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return ParseResult::kError;
        }
        const char *value = argv[++i];
        if (arg == "--rate" || arg == "--from" || arg == "--to" || arg == "--jobs" ||
            arg == "--scale") {
            int n;
            // This wide range only checks that the text is a number. The real limits are checked
            // after the loop, so "--rate 3" gets the error that states the rate rule.
            if (!framekit::ParseWhole(value, -1000000000L, 1000000000L, n)) {
                error = arg + " needs a whole number, not '" + value + "'";
                return ParseResult::kError;
            }
            (arg == "--rate"   ? o.rate
             : arg == "--from" ? o.from
             : arg == "--to"   ? o.to
             : arg == "--jobs" ? o.jobs
                               : o.scale) = n;
        } else if (arg == "--fit") {
            // ParseSize writes straight into fit_w and fit_h.
            if (!ParseSize(value, o.fit_w, o.fit_h)) {
                error = "--fit takes a size WxH up to " + std::to_string(kMaxFitWidth) + "x" +
                        std::to_string(kMaxFitHeight) + ", such as 1920x1080, not '" + value + "'";
                return ParseResult::kError;
            }
        } else if (arg == "--chroma") {
            if (std::strcmp(value, "420") == 0) {
                o.chroma = framekit::Chroma::k420jpeg;
            } else if (std::strcmp(value, "444") == 0) {
                o.chroma = framekit::Chroma::k444;
            } else {
                error = std::string("--chroma takes 420 or 444, not '") + value + "'";
                return ParseResult::kError;
            }
        } else if (arg == "--data") {
            if (*value == '\0') {
                error = "--data needs a folder";
                return ParseResult::kError;
            }
            // The folder is only recorded here; EnterDataFolder is what enters it.
            o.data = value;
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
    // The picture step is 100 / rate. With rate 25 the step is 4 frames; rate 30 fails because 100
    // % 30 is 10.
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
    // A range with from equal to to is accepted and gives one picture.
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
    // Each comparison counts as 0 or 1, so the sum is the number of outputs aimed at standard
    // output.
    int to_stdout = (o.y4m == "-") + (o.raw == "-");
    if (to_stdout > 1) {
        error = "only one output can go to standard output";
        return ParseResult::kError;
    }
    if (o.wav == "-" || o.mp4 == "-") {
        error = "--wav and --mp4 need a file name, not standard output";
        return ParseResult::kError;
    }
    // Size is checked first. error holds the reason from whichever check fails first.
    if (!CheckSize(o, error) || !CheckDistinctOutputs(o, error)) {
        return ParseResult::kError;
    }
    return ParseResult::kRun;
}

// Must run after ParseOptions and before any output is opened.
bool EnterDataFolder(Options &o, std::string &error) {
    if (o.data.empty()) {
        return true;
    }
    for (std::string *out : {&o.png, &o.y4m, &o.raw, &o.wav, &o.mp4}) {
        if (!out->empty() && *out != "-") {
            std::error_code ec;
            // Paths are made absolute before chdir. Without this, "--png shots" would land under
            // the data folder instead of the starting directory. "-" is left alone because it
            // means standard output.
            std::filesystem::path full = std::filesystem::absolute(*out, ec);
            if (ec) {
                error = "cannot resolve " + *out + ": " + ec.message();
                return false;
            }
            *out = full.string();
        }
    }
    // If chdir fails, the output paths are already absolute but the working directory has not
    // changed.
    if (chdir(o.data.c_str()) != 0) {
        error = "cannot use the data folder " + o.data + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace capture
