// The show in a real window on a virtual X display: its title, its opening
// picture, and Esc ending it.
#include "support/window_check.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "support/process.h"

namespace {

bool Installed(const char *tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Output of a shell command, without its trailing newline.
std::string Capture(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// A virtual X server on a display number it picks itself; stopped on destruction.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(const std::string &log) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        // -displayfd: the server takes a free display and writes its number once ready.
        pid_ = StartProgram({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                             "800x600x24", "-nolisten", "tcp"},
                            {}, "/", log, "", fds[1]);
        close(fds[1]);
        struct pollfd p = {fds[0], POLLIN, 0};
        std::string number;
        char c;
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            StopProgram(pid_, 5000);
        }
    }
    const std::string &display() const { return display_; }

  private:
    int pid_ = -1;
    std::string display_;
};

struct Rgb {
    int r, g, b;
};

Rgb At(SDL_Surface *s, int x, int y) {
    Uint8 *p = static_cast<Uint8 *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    Uint32 v = 0;
    std::memcpy(&v, p, s->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(v, s->format, &r, &g, &b);
    return {r, g, b};
}

// Colours of a 16-bit display come back with their low bits changed.
bool Near(Rgb c, int r, int g, int b) {
    return std::abs(c.r - r) <= 8 && std::abs(c.g - g) <= 8 && std::abs(c.b - b) <= 8;
}

} // namespace

void CheckOpeningScreenAndEsc(const std::string &binary, const std::string &cwd) {
    if (!Installed("Xvfb")) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    ASSERT_TRUE(Installed("xdotool")) << "xdotool is needed (Debian package xdotool)";
    ASSERT_TRUE(Installed("import")) << "import is needed (Debian package imagemagick)";
    TempDir dir;
    VirtualDisplay x(dir.path() + "/xvfb.log");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

    // A sanitized binary checks no leaks here: the X libraries that SDL loads for a
    // window leak a few blocks and are unloaded before the check, so the report
    // cannot even name them. The headless runs check our leaks.
    std::string asan = "detect_leaks=0";
    if (const char *old = std::getenv("ASAN_OPTIONS")) {
        asan = std::string(old) + ":" + asan;
    }
    int show = StartProgram({binary, "-windowed"},
                            {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11",
                             "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=" + asan},
                            cwd, dir.path() + "/show.log");
    ASSERT_GT(show, 0);

    // Every X tool runs under a time limit: xdotool and import wait for ever on a
    // window that has gone, and SDL may replace its first window with another one
    // (when the renderer needs a different visual), so an id found early can vanish.
    std::string env = "DISPLAY=" + x.display() + " timeout 10 ";
    auto find_window = [&] {
        return Capture(env + "xdotool search --name '^Zorvik$' 2>/dev/null | tail -n 1");
    };
    std::string id;
    for (int i = 0; i < 200 && id.empty(); ++i) {
        id = find_window();
        if (id.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (id.empty()) {
        StopProgram(show);
        FAIL() << "no window titled Zorvik";
    }

    // Photograph the window once the loop has painted into it: the window appears
    // before the pictures are loaded, which a sanitized build on a busy machine
    // takes seconds over. The top-left corner is orange on the opening screen.
    std::string shot = dir.path() + "/shot.png";
    SDL_Surface *s = nullptr;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 60 && std::chrono::steady_clock::now() < give_up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 500 : 250));
        if (s != nullptr) {
            SDL_FreeSurface(s);
        }
        int imported = std::system((env + "import -window " + id + " " + shot).c_str());
        s = imported == 0 ? IMG_Load(shot.c_str()) : nullptr;
        if (imported != 0) {
            // The window may have been replaced: look it up again.
            std::string again = find_window();
            if (!again.empty()) {
                id = again;
            }
        }
        if (s != nullptr && s->w > 0 && s->h > 0) {
            SDL_LockSurface(s);
            bool painted = Near(At(s, 0, 0), 238, 196, 0);
            SDL_UnlockSurface(s);
            if (painted) {
                break;
            }
        }
    }

    // Esc by key event to the window; failing that, with the window focused.
    if (std::string latest = find_window(); !latest.empty()) {
        id = latest;
    }
    std::string sending;
    if (std::system((env + "xdotool key --window " + id + " Escape").c_str()) != 0) {
        sending += "xdotool could not send Esc to window " + id + ". ";
    }
    int status = WaitProgram(show, 5000);
    if (status < 0) {
        if (std::system((env + "xdotool windowfocus --sync " + id + " key Escape").c_str()) != 0) {
            sending += "xdotool could not focus window " + id + ". ";
        }
        status = WaitProgram(show, 10000);
    }
    if (status < 0) {
        StopProgram(show);
    }
    EXPECT_EQ(status, 0) << sending << "Esc did not end the show cleanly; see its output:\n"
                         << Capture("cat " + dir.path() + "/show.log");
    // The opening screen's colours are painted without any picture: the log says
    // whether the pictures and the music were found from where the show started.
    std::string log = Capture("cat " + dir.path() + "/show.log");
    EXPECT_NE(log.find("gfx/zorvik.png loaded"), std::string::npos) << log;
    EXPECT_NE(log.find("sfx/demo.xm loaded"), std::string::npos) << log;
    EXPECT_EQ(log.find("Couldn't load"), std::string::npos) << log;

    ASSERT_NE(s, nullptr) << "no screenshot";
    SDL_LockSurface(s);
    EXPECT_EQ(s->w, 640);
    EXPECT_EQ(s->h, 480);
    // The logo (a translucent trail) moves along row 379 over the whole width until
    // it rises at 12 s, long after the photograph. Above it nothing but orange; in the
    // white band nothing orange; and in every column the logo leaves untinted around
    // the edge, orange on row 417 and white on row 418.
    int above_bad = 0, band_orange = 0, free_columns = 0, edge_bad = 0;
    std::string edge_at;
    for (int y = 0; y < 371; y += 2) {
        for (int x = 0; x < s->w; x += 2) {
            above_bad += !Near(At(s, x, y), 238, 196, 0);
        }
    }
    for (int x = 0; x < s->w; ++x) {
        bool untinted = true;
        for (int y = 418; y < s->h; ++y) {
            band_orange += Near(At(s, x, y), 238, 196, 0);
        }
        for (int y = 405; y < 431; ++y) {
            Rgb c = At(s, x, y);
            untinted = untinted && (Near(c, 238, 196, 0) || Near(c, 255, 255, 255));
        }
        if (untinted) {
            ++free_columns;
            if ((!Near(At(s, x, 417), 238, 196, 0) || !Near(At(s, x, 418), 255, 255, 255)) &&
                edge_bad++ == 0) {
                edge_at = "column " + std::to_string(x);
            }
        }
    }
    EXPECT_EQ(above_bad, 0);
    EXPECT_EQ(band_orange, 0);
    EXPECT_GT(free_columns, 40);
    EXPECT_EQ(edge_bad, 0) << edge_at;
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
}
