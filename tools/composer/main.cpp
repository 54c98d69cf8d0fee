// zorvik-composer: writes the show's music module.
//   zorvik-composer OUT.xm            writes the module to OUT.xm
//   zorvik-composer --timeline        prints where each pattern starts, in seconds, its
//                                     tempo (BPM) and the section it begins
#include <cstdio>
#include <cstring>
#include <string>

#include "framekit/output.h"
#include "song.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: zorvik-composer OUT.xm | --timeline\n");
    return 2;
}

int PrintTimeline() {
    std::vector<PatternSpec> song = Song();
    std::vector<double> starts = PatternStarts(song, kSpeed, kBpm);
    int bpm = kBpm;
    for (size_t i = 0; i < song.size(); ++i) {
        bpm = song[i].bpm ? song[i].bpm : bpm;
        std::printf("%8.3f  %3d  %s", starts[i], bpm, song[i].name);
        if (song[i].section) {
            std::printf("  (begins the %s)", song[i].section);
        }
        std::printf("\n");
    }
    std::printf("%8.3f  end\n", starts.back());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        return Usage();
    }
    if (std::strcmp(argv[1], "--timeline") == 0) {
        return PrintTimeline();
    }
    XmModule module;
    std::string error;
    if (!ComposeModule(module, error)) {
        std::fprintf(stderr, "zorvik-composer: the score is wrong: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes = WriteXm(module);
    if (bytes.empty()) {
        std::fprintf(stderr, "zorvik-composer: the module does not fit the XM format\n");
        return 1;
    }
    // Written beside the old module and renamed over it only when whole, so a failed
    // write leaves the old one as it was.
    framekit::InstallInterruptCleanup();
    framekit::SafeOutput out;
    if (!out.Open(argv[1], error)) {
        std::fprintf(stderr, "zorvik-composer: %s\n", error.c_str());
        return 1;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.file()) != bytes.size() ||
        !out.Commit(error)) {
        std::fprintf(stderr, "zorvik-composer: %s\n",
                     error.empty() ? (std::string("cannot write ") + argv[1]).c_str()
                                   : error.c_str());
        return 1;
    }
    return 0;
}
