// Start-up, command line, clock stepping, events and the real binary's exits.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell.h"
#include "support/process.h"

namespace {

struct ScanCase {
    std::vector<std::string> args; // without argument 0
    int depth;
    Uint32 flags;
    int unrecognised;
};

const Uint32 kFull = 0x80000000, kDouble = 0x40000000, kOdd = 0x00100000, kHw = 0x1,
             kWarp = 0x20000000;

class ShellScanTest : public ::testing::TestWithParam<ScanCase> {};

// The scan runs right to left and stops at the first word it does not know.
TEST_P(ShellScanTest, GivesDepthFlagsAndStop) {
    const ScanCase &c = GetParam();
    std::vector<std::string> words{"zorvik"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    CommandLine cl = ScanCommandLine(static_cast<int>(words.size()), argv.data());
    EXPECT_EQ(cl.depth, c.depth);
    EXPECT_EQ(cl.flags, c.flags);
    EXPECT_EQ(cl.unrecognised, c.unrecognised);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellScanTest,
    ::testing::Values(ScanCase{{}, 16, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-windowed"}, 16, kDouble | kOdd | kHw, 0},
                      ScanCase{{"-sw"}, 16, kFull | kDouble | kOdd, 0},
                      ScanCase{{"-warp"}, 16, kFull | kDouble | kOdd | kHw | kWarp, 0},
                      ScanCase{{"-bpp", "8", "-bpp", "24"}, 8, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-windowed", "bogus", "-sw"}, 16, kFull | kDouble | kOdd, 2},
                      ScanCase{{"-bpp"}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"-bpp", "-sw"}, 0, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "300"}, 44, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "-1"}, 255, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "abc"}, 0, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "24bits"}, 24, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", "  +32"}, 32, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-bpp", ""}, 0, kFull | kDouble | kOdd | kHw, 0},
                      ScanCase{{"-Windowed"}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"--windowed"}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"-sw "}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"-s"}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{""}, 16, kFull | kDouble | kOdd | kHw, 1},
                      ScanCase{{"-sw", "-windowed", "-warp"}, 16, kDouble | kOdd | kWarp, 0}));

} // namespace
