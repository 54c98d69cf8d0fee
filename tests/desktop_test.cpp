// The desktop platform: flip pacing and the sound driver that plays to nobody.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "desktop/desktop.h"
#include "support/drained_fifo.h"
#include "support/process.h"

namespace {

// Flip pacing is asked for only for double-buffered modes and never overrides the user.
TEST(DesktopTest, PacingSetsVblankSyncOnlyWhenUnsetAndDoubleBuffered) {
    const char *name = "SDL12COMPAT_SYNC_TO_VBLANK";
    unsetenv(name);
    PaceFlipsByDisplay(SDL_SWSURFACE);
    EXPECT_EQ(getenv(name), nullptr);
    PaceFlipsByDisplay(SDL_DOUBLEBUF | SDL_FULLSCREEN);
    ASSERT_NE(getenv(name), nullptr);
    EXPECT_STREQ(getenv(name), "1");
    setenv(name, "0", 1);
    PaceFlipsByDisplay(SDL_DOUBLEBUF);
    EXPECT_STREQ(getenv(name), "0");
    unsetenv(name);
}

// SDL's dummy driver plays to nobody; the disk driver (into a FIFO that a thread
// empties here) is a device that takes the sound in real time.
TEST(DesktopTest, SoundIsHeardUnlessTheDriverIsDummy) {
    const std::string before = getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "";
    TempDir dir;
    DrainedFifo sink(dir.path());
    ASSERT_TRUE(sink.ok()) << sink.error();
    setenv("SDL_DISKAUDIOFILE", sink.path().c_str(), 1);
    for (const auto &c : {std::make_pair("dummy", false), std::make_pair("disk", true)}) {
        setenv("SDL_AUDIODRIVER", c.first, 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << c.first << ": " << SDL_GetError();
        EXPECT_EQ(SoundDriverIsHeard(), c.second) << c.first;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    setenv("SDL_AUDIODRIVER", before.c_str(), 1);
    unsetenv("SDL_DISKAUDIOFILE");
}

} // namespace
