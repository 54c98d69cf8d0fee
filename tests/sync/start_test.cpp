// The real show on SDL's disk driver with no music to play: the picture does not
// wait for music that never starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "synccheck/runner.h"

namespace {

namespace fs = std::filesystem;

struct NoModule {
    const char *name;
    // Writes the module file into sfx/, or leaves it out.
    void (*make)(const fs::path &sfx);
};

void Write(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string RealModule() {
    std::ifstream in(std::string(ZORVIK_SOURCE_DIR) + "/sfx/demo.xm", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const NoModule kCases[] = {
    {"missing", [](const fs::path &) {}},
    {"empty", [](const fs::path &sfx) { Write(sfx / "demo.xm", ""); }},
    {"truncated",
     [](const fs::path &sfx) {
         const std::string whole = RealModule();
         Write(sfx / "demo.xm", whole.substr(0, whole.size() / 2));
     }},
    {"not a module", [](const fs::path &sfx) { Write(sfx / "demo.xm", "just some text\n"); }},
};

class NoMusicStartTest : public ::testing::TestWithParam<NoModule> {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/zorvik-nomusic-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        fs::create_directories(dir_ / "root" / "sfx");
        fs::create_directories(dir_ / "work");
        fs::create_directory_symlink(fs::path(ZORVIK_SOURCE_DIR) / "gfx", dir_ / "root" / "gfx");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

TEST_P(NoMusicStartTest, FirstFrameFollowsTheDeviceOpeningAtOnce) {
    GetParam().make(dir_ / "root" / "sfx");
    synccheck::RunOptions o;
    o.device = "disk";
    o.show = ZORVIK_SYNC_SHOW;
    o.preload = ZORVIK_SYNC_PRELOAD;
    o.root = (dir_ / "root").string();
    o.work_dir = (dir_ / "work").string();
    o.seconds = 1.5;
    synccheck::RunData data;
    std::string error;
    ASSERT_TRUE(synccheck::RunShow(o, data, error)) << error;
    EXPECT_EQ(data.status, 0) << data.stderr_text;
    EXPECT_NE(data.stderr_text.find("Music: Couldn't load sfx/demo.xm"), std::string::npos)
        << data.stderr_text;
    ASSERT_GE(data.device_open_ns, 0) << "the show never opened the disk device";
    ASSERT_FALSE(data.flips.empty());
    ASSERT_EQ(data.flips.front().frame, 0);
    long long first = -1;
    for (const synccheck::Flip &f : data.flips) {
        if (f.frame >= 1) {
            first = f.ns;
            break;
        }
    }
    ASSERT_GE(first, 0) << "frame 1 never shown";
    // The start-up's own work (the display, the pictures) lies between the device
    // opening and frame 0; frame 1 follows frame 0 by a step, not by the wait for
    // the music. The bound is a fraction of that wait, so that a busy machine does
    // not fail the test; the time itself (about 120 to 220 ms here) is what
    // zorvik-synccheck reports.
    const double after_ms = double(first - data.device_open_ns) / 1e6;
    const double held_ms = double(first - data.flips.front().ns) / 1e6;
    RecordProperty("frame1_after_device_open_ms", std::to_string(after_ms));
    EXPECT_GE(after_ms, 0);
    EXPECT_LT(after_ms, kMusicWaitMs / 3) << "frame 1 waited for music that never starts";
    EXPECT_LT(held_ms, kMusicWaitMs / 3) << "frame 0 held";
}

INSTANTIATE_TEST_SUITE_P(Modules, NoMusicStartTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NoModule> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n) {
                                 if (ch == ' ') {
                                     ch = '_';
                                 }
                             }
                             return n;
                         });

} // namespace
