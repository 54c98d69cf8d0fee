// The show's music pinned: the capture's WAV of the whole show, as this machine's
// libmikmod plays the committed module, must have the committed SHA-256. It holds
// on Debian 12 (libmikmod 3.3.11.1) and Debian 13 (3.3.13), which play the module
// alike; a library that plays the song differently, or a changed module, fails it.
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <mikmod.h>

#include "support/process.h"

namespace {

const std::string kDigestFile = std::string(ZORVIK_SOURCE_DIR) + "/tests/capture/music.sha256";

// The first word of the digest file's first line that is not a comment.
std::string CommittedDigest() {
    std::ifstream in(kDigestFile);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') {
            std::istringstream words(line);
            std::string digest;
            words >> digest;
            return digest;
        }
    }
    return "";
}

std::string LibraryVersion() {
    const long v = MikMod_GetVersion();
    return std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

TEST(MusicPinTest, WholeShowSoundsAsCommitted) {
    const std::string committed = CommittedDigest();
    ASSERT_EQ(committed.size(), 64u) << "no SHA-256 in " << kDigestFile;
    TempDir out;
    const std::string wav = out.path() + "/music.wav";
    RunResult cap =
        RunProgram({ZORVIK_CAPTURE, "--rate", "1", "--wav", wav},
                   {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, ZORVIK_SOURCE_DIR, 300);
    ASSERT_EQ(cap.status, 0) << cap.err;
    RunResult sum = RunProgram({"sha256sum", wav}, {}, "", 60);
    ASSERT_EQ(sum.status, 0) << sum.err;
    const std::string digest = sum.out.substr(0, sum.out.find(' '));
    EXPECT_EQ(digest, committed)
        << "The show's music differs from the one pinned in tests/capture/music.sha256, "
           "as libmikmod "
        << LibraryVersion()
        << " plays sfx/demo.xm: either the module changed or this libmikmod plays some of "
           "its notes or effects differently. Listen to it (HACKING.md, Listening) and "
           "compare with the last release's. If the change is meant and holds on every "
           "Debian release the show supports, write the new digest (HACKING.md, Pinned "
           "music).";
}

} // namespace
