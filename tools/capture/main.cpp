// zorvik-capture: the show rendered frame-exactly to pictures, video and sound.
#include <cstdio>
#include <string>

#include "capture/capture.h"
#include "capture/options.h"
#include "framekit/output.h"

int main(int argc, char **argv) {
    capture::Options options;
    std::string error;
    // Exit statuses tell the outcomes apart: 0 after the help text on standard output, 2 for bad
    // arguments with a pointer to --help, and 1 for a run that fails.
    switch (capture::ParseOptions(argc, argv, options, error)) {
    case capture::ParseResult::kHelp:
        std::fputs(capture::kUsage, stdout);
        return 0;
    case capture::ParseResult::kError:
        std::fprintf(stderr, "zorvik-capture: %s\nTry 'zorvik-capture --help'.\n", error.c_str());
        return 2;
    case capture::ParseResult::kRun:
        break;
    }
    // Only kRun reaches here; failing to enter the data folder exits 1 before the capture run
    // opens any output.
    if (!capture::EnterDataFolder(options, error)) {
        std::fprintf(stderr, "zorvik-capture: %s\n", error.c_str());
        return 1;
    }
    framekit::InstallInterruptCleanup();
    return capture::RunCapture(options);
}
