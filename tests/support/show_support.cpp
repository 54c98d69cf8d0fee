// The clock-driven runs of the binary, and a model of the show written from its
// timetable: scenes, overlays and where every slot's copies stand.
#include "support/show_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "assets/assets.h"

ShowRun::~ShowRun() {
    for (auto &p : pictures) {
        SDL_FreeSurface(p.second);
    }
}

namespace {

// The leak suppressions the tests were given (or the repository's), plus the music
// module: the show never frees it, and closing the audio at shutdown makes the
// module player drop its sample blocks while the module is still loaded. Written
// into the build tree; returns the LSAN_OPTIONS value that uses it.
std::string LeakOptions() {
    std::string options, base = std::string(ZORVIK_SOURCE_DIR) + "/tests/lsan.supp";
    if (const char *old = std::getenv("LSAN_OPTIONS")) {
        std::string rest = old;
        std::string::size_type at = rest.find("suppressions=");
        if (at != std::string::npos) {
            std::string::size_type end = rest.find(':', at);
            base = rest.substr(at + 13, end == std::string::npos ? end : end - at - 13);
            rest.erase(at, end == std::string::npos ? end : end - at + 1);
        }
        options = rest;
    }
    // Written aside and renamed into place: tests running side by side may rewrite
    // it while another's binary reads it.
    std::string path = std::string(ZORVIK_BINARY_DIR) + "/e2e-lsan.supp";
    std::string part = path + "." + std::to_string(getpid());
    {
        std::ifstream in(base);
        std::ofstream out(part);
        out << in.rdbuf() << "\n# The show never frees its music module; closing the audio\n"
            << "# makes the module player lose the module's sample blocks.\nleak:libmikmod\n";
    }
    std::rename(part.c_str(), path.c_str());
    if (!options.empty() && options.back() != ':') {
        options += ":";
    }
    return options + "suppressions=" + path;
}

} // namespace

std::vector<std::string> ShimEnvironment() {
    // A sanitized binary insists on its runtime coming first among the libraries
    // it starts with; the preloaded clock is not sanitized and needs nothing of it.
    std::string asan = "verify_asan_link_order=0";
    if (const char *old = std::getenv("ASAN_OPTIONS")) {
        asan = std::string(old) + ":" + asan;
    }
    // The clock moves 10 ms per picture unless the settings choose another one.
    return {std::string("LD_PRELOAD=") + ZORVIK_SHIM, "ZORVIK_SHIM_STEP_MS=10",
            "ASAN_OPTIONS=" + asan, "LSAN_OPTIONS=" + LeakOptions(),
            "SDL12COMPAT_SYNC_TO_VBLANK=0"};
}

namespace {

// Reads one recorded picture: ten 32-bit header words, then the rows.
SDL_Surface *ReadPicture(const std::string &path, int &frame) {
    std::ifstream in(path, std::ios::binary);
    Uint32 h[10];
    if (!in.read(reinterpret_cast<char *>(h), sizeof h) || h[0] != 0x464b565a || h[3] < 1 ||
        h[3] > 4 || h[1] > 4096 || h[2] > 4096) {
        return nullptr;
    }
    SDL_Surface *s =
        SDL_CreateRGBSurface(SDL_SWSURFACE, static_cast<int>(h[1]), static_cast<int>(h[2]),
                             static_cast<int>(h[3] * 8), h[4], h[5], h[6], 0);
    if (s == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < s->h; ++y) {
        in.read(static_cast<char *>(s->pixels) + y * s->pitch, s->w * h[3]);
    }
    if (!in) {
        SDL_FreeSurface(s);
        return nullptr;
    }
    frame = static_cast<int>(h[7]);
    return s;
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts argv with env added, output into files, and lets the caller act on the
// running process before waiting for it (killing it at the deadline).
RunResult RunWatched(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     const std::string &out_dir, int timeout_s,
                     const std::function<void(int)> &while_running) {
    RunResult result;
    std::string out = out_dir + "/stdout", err = out_dir + "/stderr";
    int pid = StartProgram(argv, env, ZORVIK_SOURCE_DIR, out, err);
    if (pid < 0) {
        return result;
    }
    while_running(pid);
    result.status = WaitProgram(pid, timeout_s * 1000);
    if (result.status < 0) {
        result.timed_out = true;
        result.status = StopProgram(pid);
    }
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    return result;
}

} // namespace

void RunShow(ShowRun &run, const std::vector<std::string> &settings,
             const std::vector<int> &dump_frames, int timeout_s,
             const std::function<void(int pid, const std::string &log)> &while_running,
             const std::vector<std::string> &wrapper) {
    TempDir dir;
    std::string log = dir.path() + "/flips.log";
    std::ostringstream dumps;
    for (int f : dump_frames) {
        dumps << f << ' ';
    }
    std::vector<std::string> env = ShimEnvironment();
    env.push_back("ZORVIK_SHIM_LOG=" + log);
    env.push_back("ZORVIK_SHIM_DIR=" + dir.path());
    env.push_back("ZORVIK_SHIM_DUMP=" + dumps.str());
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<std::string> argv = wrapper;
    argv.push_back(ZORVIK_BINARY);
    env.insert(env.begin(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    if (while_running) {
        run.result =
            RunWatched(argv, env, dir.path(), timeout_s, [&](int pid) { while_running(pid, log); });
    } else {
        run.result = RunProgram(argv, env, ZORVIK_SOURCE_DIR, timeout_s);
    }

    std::ifstream in(log);
    FlipRecord r;
    while (in >> r.flip >> r.ticks >> r.frame >> r.main_program) {
        run.flips.push_back(r);
    }
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".raw") {
            int f = -1;
            if (SDL_Surface *s = ReadPicture(entry.path().string(), f)) {
                run.pictures[f] = s;
            }
        }
    }
}

int LastLoggedFrame(const std::string &log) {
    std::ifstream in(log);
    FlipRecord r;
    int last = -1;
    while (in >> r.flip >> r.ticks >> r.frame >> r.main_program) {
        last = r.frame;
    }
    return last;
}

int FrameAt(Uint32 d) {
    // Frame n is stepped to once more than 10 * n ms have passed; the script ends
    // the show at 11200.
    int f = d == 0 ? 0 : static_cast<int>((d - 1) / 10);
    return f < 11200 ? f : 11200;
}

namespace {

const Uint32 kBlue = 0x2673c9, kWhite = 0xffffff, kOrange = 0xeec400;

enum Scene { kOpening, kFace, kGlasses, kBill, kClosing };

struct Row {
    int first, last;
    Scene scene;
    int round;     // 1-based number of this face or bill scene
    int mark_from; // frame the newest tally mark appears (bill scenes)
};

const Row kSchedule[] = {
    {0, 1899, kOpening, 0, 0},    {1900, 2199, kFace, 1, 0}, {2200, 2499, kGlasses, 1, 0},
    {2500, 2799, kBill, 1, 2600}, {2800, 3099, kFace, 2, 0}, {3100, 3399, kGlasses, 2, 0},
    {3400, 3699, kBill, 2, 3500}, {3700, 3999, kFace, 3, 0}, {4000, 4299, kGlasses, 3, 0},
    {4300, 4589, kBill, 3, 4400}, {4590, 4879, kFace, 4, 0}, {4880, 5169, kGlasses, 4, 0},
    {5170, 5449, kBill, 4, 5270}, {5450, 6049, kFace, 5, 0}};

Row RowOf(int f) {
    for (const Row &r : kSchedule) {
        if (f >= r.first && f <= r.last) {
            return r;
        }
    }
    return {6050, 1 << 30, kClosing, 0, 0};
}

Box BoxOf(SDL_Surface *s, int x, int y) {
    return {x, y, s ? s->w : 0, s ? s->h : 0};
}

struct Waypoint {
    int x, y, time;
    int alpha; // transparency, 0 opaque
};

// Position and transparency along a path at frame t: hold before the first and
// after the last point, straight lines between, offsets truncated toward the
// earlier point.
void PathAt(const std::vector<Waypoint> &path, int t, int &x, int &y, int &alpha) {
    if (t <= path.front().time) {
        x = path.front().x;
        y = path.front().y;
        alpha = path.front().alpha;
        return;
    }
    for (size_t i = 1; i < path.size(); ++i) {
        if (t <= path[i].time) {
            const Waypoint &a = path[i - 1], &b = path[i];
            long double f = static_cast<long double>(t - a.time) / (b.time - a.time);
            x = a.x + static_cast<int>(f * (b.x - a.x));
            y = a.y + static_cast<int>(f * (b.y - a.y));
            alpha = a.alpha + static_cast<int>(f * (b.alpha - a.alpha));
            return;
        }
    }
    x = path.back().x;
    y = path.back().y;
    alpha = path.back().alpha;
}

// One stretch of frames during which a slot is on, and its path then.
struct Stretch {
    int slot;
    SDL_Surface **image;
    int copies;
    int alpha;   // fixed transparency of every copy (0 opaque), or -1: a fading trail
    int on, off; // on at frame `on`, off again from frame `off`
    std::vector<Waypoint> path;
};

std::vector<Waypoint> Glass(int f, int x0, int x1, int x2, int x3) {
    return {{x0, 150, f + 20, 0}, {x1, 150, f + 30, 0}, {x2, 150, f + 40, 0}, {x3, 150, f + 45, 0}};
}

// A bubble rises and fades out to transparency 150.
std::vector<Waypoint> Bubble(int start, int x, int duration) {
    return {{x, 460, start, 0}, {x, 70, start + duration, 150}};
}

const std::vector<Stretch> &Stretches() {
    static const std::vector<Stretch> all = [] {
        std::vector<Stretch> v;
        // The logo's trail is see-through (transparency 200).
        v.push_back({0,
                     &zorvik,
                     6,
                     200,
                     0,
                     1900,
                     {{-200, 379, 220, 0},
                      {233, 379, 240, 0},
                      {250, 379, 250, 0},
                      {220, 379, 255, 0},
                      {220, 379, 1200, 0},
                      {220, 179, 1400, 0},
                      {220, -521, 1800, 0}}});
        const int glasses[][2] = {{2200, 2500}, {3100, 3400}, {4000, 4300}, {4880, 5170}};
        for (const auto &g : glasses) {
            v.push_back({1, &lpivo, 1, 0, g[0], g[1], Glass(g[0], 23, 63, 35, 43)});
            v.push_back({2, &ppivo, 1, 0, g[0], g[1], Glass(g[0], 239, 199, 227, 219)});
        }
        v.push_back({3, &moucha, 1, 0, 4000, 4300, {{169, 70, 4000, 0}, {60, 70, 4290, 0}}});
        v.push_back({4, &text1, 1, 0, 6050, 1 << 30, {{940, 230, 5850, 0}, {-900, 230, 8250, 0}}});
        v.push_back({5, &text2, 1, 0, 6050, 1 << 30, {{-300, 208, 6000, 0}, {940, 208, 8450, 0}}});
        v.push_back(
            {6, &credits, 1, 0, 6050, 1 << 30, {{250, 1000, 7050, 0}, {250, -1000, 11660, 0}}});
        v.push_back({7, &bublina, 4, -1, 3100, 3400, Bubble(3100, 100, 300)});
        v.push_back({8, &bublina, 4, -1, 4590, 4880, Bubble(4590, 85, 350)});
        v.push_back({9, &bublina, 4, -1, 4590, 4880, Bubble(4590, 300, 300)});
        return v;
    }();
    return all;
}

} // namespace

Uint32 BackgroundAt(int f, int x, int y) {
    switch (RowOf(f).scene) {
    case kOpening:
        return y < 418 ? kOrange : kWhite;
    case kFace:
        return x < 80 ? kWhite : x < 423 ? kOrange : x < 458 ? kWhite : kBlue;
    case kGlasses:
        if (y < 78) {
            return kBlue;
        }
        if (x < 36) {
            return kWhite;
        }
        if (x < 458) {
            return kOrange;
        }
        if (x < 542) {
            return kWhite;
        }
        return y >= 222 && y <= 304 ? kWhite : kBlue;
    case kBill:
        if (x >= 126 && x < 152 && y < 437) {
            return kWhite;
        }
        if (x >= 152 && y < 355) {
            return kOrange;
        }
        if (x >= 152 && y < 437) {
            return kWhite;
        }
        return kBlue;
    case kClosing:
        return x < 44 ? kBlue : x < 82 ? kWhite : x < 497 ? kOrange : x < 600 ? kWhite : kBlue;
    }
    return 0;
}

std::vector<Box> OverlayBoxes(int f) {
    Row r = RowOf(f);
    std::vector<Box> boxes;
    switch (r.scene) {
    case kFace:
        boxes = {BoxOf(o1p1, 79, 444), BoxOf(o1p2, 374, 436), BoxOf(oblicej[r.round - 1], 94, 18)};
        break;
    case kGlasses:
        boxes = {BoxOf(o2p1, 541, 304)};
        break;
    case kBill: {
        boxes = {BoxOf(o3p1, 126, 318), BoxOf(ucet, 271, 0)};
        int marks = f >= r.mark_from ? r.round : r.round - 1;
        for (int n = 1; n <= marks; ++n) {
            boxes.push_back(BoxOf(cary, 301 + 38 * (n - 1), 249));
        }
        break;
    }
    default:
        break;
    }
    return boxes;
}

std::vector<ModelCopy> ModelCopies(int f) {
    std::vector<ModelCopy> copies;
    for (int slot = 0; slot < 30; ++slot) {
        for (const Stretch &s : Stretches()) {
            if (s.slot != slot || f < s.on || f >= s.off) {
                continue;
            }
            for (int k = s.copies; k >= 1; --k) {
                int x = 0, y = 0, alpha = 0;
                PathAt(s.path, f - 3 * k, x, y, alpha);
                copies.push_back(
                    {slot, *s.image, BoxOf(*s.image, x, y), s.alpha == 0, s.alpha, alpha});
            }
        }
    }
    return copies;
}

bool UnderMask(int f, int x, int) {
    return f > 6049 && (x < 82 || x > 496);
}
