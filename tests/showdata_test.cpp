// The real binary, headless and on a fast clock, with the show's own data and with
// one picture or the module missing or broken: it plays to its end with status 0,
// the right messages, every loaded picture keyed and freed right, and no null
// picture handed to SDL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/pictures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// What is done to the one file a case breaks.
enum class Fault { None, Missing, Empty, Truncated, NotData, Directory, RefuseConversion };

const char *FaultName(Fault f) {
    switch (f) {
    case Fault::None:
        return "AllPresent";
    case Fault::Missing:
        return "Missing";
    case Fault::Empty:
        return "Empty";
    case Fault::Truncated:
        return "Truncated";
    case Fault::NotData:
        return "NotData";
    case Fault::Directory:
        return "Directory";
    case Fault::RefuseConversion:
        return "RefuseConversion";
    }
    return "";
}

// What the preload recorded during one run.
struct Trace {
    std::vector<std::string> converted; // picture pointers, in conversion order
    struct Key {
        std::string picture, flag, key, top_left;
    };
    std::vector<Key> keys;                 // colour keys set before the first flip
    std::vector<std::string> freed_early;  // frees before the audio closed
    std::vector<std::string> freed_at_end; // frees after the audio closed
    std::vector<std::string> nulls;        // SDL calls that were handed a null picture
    int decoded_kept = 0;                  // decoded pictures not yet freed at the first flip
    bool flipped = false;
    bool closed = false;
};

Trace ReadTrace(const fs::path &path) {
    Trace t;
    std::set<std::string> decoded;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "decode") {
            std::string p;
            words >> p;
            decoded.insert(p);
        } else if (what == "convert") {
            std::string p;
            words >> p;
            t.converted.push_back(p);
        } else if (what == "key" && !t.flipped) {
            Trace::Key k;
            words >> k.picture >> k.flag >> k.key >> k.top_left;
            t.keys.push_back(k);
        } else if (what == "free") {
            std::string p;
            words >> p;
            decoded.erase(p);
            (t.closed ? t.freed_at_end : t.freed_early).push_back(p);
        } else if (what == "null") {
            t.nulls.push_back(line);
        } else if (what == "flip") {
            t.flipped = true;
            t.decoded_kept = static_cast<int>(decoded.size());
        } else if (what == "close-audio") {
            t.closed = true;
        }
    }
    return t;
}

// Reads a whole file.
std::string Slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A copy of the show's gfx/ and sfx/ in a fresh directory, to break and run in.
class ShowCopy {
  public:
    ShowCopy() {
        for (const char *sub : {"gfx", "sfx"}) {
            fs::copy(fs::path(ZORVIK_SOURCE_DIR) / sub, fs::path(dir_.path()) / sub,
                     fs::copy_options::recursive);
        }
    }
    fs::path Path(const std::string &relative) const { return fs::path(dir_.path()) / relative; }
    void Break(const std::string &relative, Fault fault) {
        const fs::path p = Path(relative);
        switch (fault) {
        case Fault::Missing:
            fs::remove(p);
            break;
        case Fault::Empty:
            fs::resize_file(p, 0);
            break;
        case Fault::Truncated:
            fs::resize_file(p, fs::file_size(p) / 2);
            break;
        case Fault::NotData:
            std::ofstream(p, std::ios::binary | std::ios::trunc) << "not what it says it is\n";
            break;
        case Fault::Directory:
            fs::remove(p);
            fs::create_directory(p);
            break;
        default:
            break;
        }
    }
    // Runs the show to its end on a fast clock, tracing its picture calls. The clock
    // moves 100 ms per reading unless env chooses another one.
    RunResult Run(const std::vector<std::string> &args, std::vector<std::string> env = {}) {
        const char *asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("LD_PRELOAD=") + ZORVIK_SHIM);
        // The preload is not sanitized, so it comes before the sanitizer's runtime.
        env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                      (asan != nullptr ? std::string(":") + asan : ""));
        // The module is kept to the end on purpose, and the mixer's player drops its
        // sample memory when the audio closes; the shared suppressions plus that one.
        const fs::path supp = Path("lsan.supp");
        std::ofstream(supp) << Slurp(fs::path(ZORVIK_SOURCE_DIR) / "tests" / "lsan.supp")
                            << "\nleak:libmikmod\n";
        const char *lsan = std::getenv("LSAN_OPTIONS");
        env.push_back(std::string("LSAN_OPTIONS=") + (lsan != nullptr ? lsan : "") +
                      ":suppressions=" + supp.string() + ":print_suppressions=0");
        if (std::none_of(env.begin(), env.end(), [](const std::string &e) {
                return e.rfind("ZORVIK_SHIM_SPEED=", 0) == 0;
            })) {
            env.push_back("ZORVIK_SHIM_TICK_MS=100");
        }
        env.push_back("ZORVIK_SHIM_TRACE=" + Path("trace.txt").string());
        return RunZorvik(args, env, dir_.path(), 300);
    }
    Trace ReadTrace() const { return ::ReadTrace(Path("trace.txt")); }

  private:
    TempDir dir_;
};

bool DataPresent() {
    for (const char *name : kPictureNames) {
        if (!fs::is_regular_file(fs::path(ZORVIK_SOURCE_DIR) / "gfx" /
                                 (std::string(name) + ".png")))
            return false;
    }
    return fs::is_regular_file(fs::path(ZORVIK_SOURCE_DIR) / "sfx" / "demo.xm");
}

// The pattern of the picture and music messages when the picture named
// failed_picture does not load (none: "") and the module loads or not.
std::string ExpectedMessages(const std::string &failed_picture, bool music_loads) {
    std::string re;
    for (const char *name : kPictureNames) {
        const std::string path = std::string("gfx/") + name + "\\.png";
        if (failed_picture == name) {
            re += "Couldn't load " + path + ": [^\n]+\n";
        }
        re += path + " loaded";
    }
    re += music_loads ? "Music: music sfx/demo\\.xm loaded, playing \\.\\.\\."
                      : "Music: Couldn't load sfx/demo\\.xm: [^\n]+\n";
    return re;
}

// Checks the trace of a finished run in which the picture absent (none: "") has
// no handle: every decoded picture freed after its conversion, worked or not; the
// keys set on the converted sprites from their whole top-left pixel; no picture
// freed during the show, each freed once at the end in release order; and no null
// picture handed to SDL.
void CheckTrace(const Trace &t, const std::string &absent) {
    EXPECT_TRUE(t.flipped);
    EXPECT_TRUE(t.closed);
    EXPECT_TRUE(t.nulls.empty()) << t.nulls.front();
    EXPECT_EQ(t.decoded_kept, 0) << "decoded pictures left unfreed after conversion";

    std::vector<int> loaded;
    for (int i = 0; i < 19; ++i) {
        if (absent != kPictureNames[i]) {
            loaded.push_back(i);
        }
    }
    ASSERT_GE(t.converted.size(), loaded.size());
    std::vector<std::string> picture(19);
    for (size_t k = 0; k < loaded.size(); ++k) {
        picture[loaded[k]] = t.converted[k];
    }

    std::vector<std::string> keyed, want_keyed;
    for (const Trace::Key &k : t.keys) {
        keyed.push_back(k.picture);
        EXPECT_EQ(k.flag, "0x1000");
        EXPECT_EQ(k.key, k.top_left) << "key of " << k.picture;
    }
    for (int i : loaded) {
        if (PictureKeyed(i)) {
            want_keyed.push_back(picture[i]);
        }
    }
    EXPECT_EQ(keyed, want_keyed);

    for (const std::string &p : t.freed_early) {
        EXPECT_EQ(std::count(picture.begin(), picture.end(), p), 0)
            << "picture freed during the show: " << p;
    }
    std::vector<std::string> released, want_released;
    for (const std::string &p : t.freed_at_end) {
        if (std::count(picture.begin(), picture.end(), p) != 0) {
            released.push_back(p);
        }
    }
    if (!picture[18].empty()) {
        want_released.push_back(picture[18]);
    }
    for (int i : loaded) {
        if (i != 18) {
            want_released.push_back(picture[i]);
        }
    }
    EXPECT_EQ(released, want_released);
}

struct FaultCase {
    std::string target; // "gfx/<name>.png", "sfx/demo.xm", or "" for none
    Fault fault;
    std::vector<std::string> args;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << (c.target.empty() ? "nothing" : c.target) << " " << FaultName(c.fault);
    for (const std::string &a : c.args) {
        *os << " " << a;
    }
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase> &info) {
    std::string name =
        fs::path(info.param.target).stem().string() + "_" + FaultName(info.param.fault);
    for (const std::string &a : info.param.args) {
        name += "_" + a;
    }
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](char c) { return !std::isalnum(c) && c != '_'; }),
               name.end());
    return name.front() == '_' ? name.substr(1) : name;
}

// Each picture broken once, the kinds of damage taken in turn; the module broken
// every way; two refused conversions; and the whole set at 16 and 32 bits.
std::vector<FaultCase> Cases() {
    const Fault kinds[] = {Fault::Missing, Fault::Empty, Fault::Truncated, Fault::NotData,
                           Fault::Directory};
    std::vector<FaultCase> cases{{"", Fault::None, {}}, {"", Fault::None, {"-bpp", "32"}}};
    for (int i = 0; i < 19; ++i) {
        cases.push_back({std::string("gfx/") + kPictureNames[i] + ".png", kinds[i % 5], {}});
    }
    for (Fault f : kinds) {
        cases.push_back({"sfx/demo.xm", f, {}});
    }
    cases.push_back({"gfx/obr2_moucha.png", Fault::RefuseConversion, {"-bpp", "32"}});
    cases.push_back({"gfx/credits3.png", Fault::RefuseConversion, {}});
    return cases;
}

class ShowdataFaultTest : public ::testing::TestWithParam<FaultCase> {};

// With one file missing or broken (or none) the show plays to its end with
// status 0, reports the failure in its place, and handles every picture right.
TEST_P(ShowdataFaultTest, PlaysToTheEnd) {
    const FaultCase &c = GetParam();
    ASSERT_TRUE(DataPresent()) << "gfx/ and sfx/demo.xm must be in the repository";
    ShowCopy show;
    std::vector<std::string> env;
    std::string absent;
    std::string failed_picture;
    bool music_loads = true;
    if (c.fault == Fault::RefuseConversion) {
        const std::string name = fs::path(c.target).stem().string();
        const int index =
            static_cast<int>(std::find(kPictureNames, kPictureNames + 19, name) - kPictureNames);
        env.push_back("ZORVIK_SHIM_FAIL_CONVERT=" + std::to_string(index + 1));
        absent = name;
    } else if (c.fault != Fault::None) {
        show.Break(c.target, c.fault);
        if (c.target == "sfx/demo.xm") {
            music_loads = false;
        } else {
            absent = failed_picture = fs::path(c.target).stem().string();
        }
    }
    RunResult r = show.Run(c.args, env);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(ExpectedMessages(failed_picture, music_loads))))
        << r.err;
    CheckTrace(show.ReadTrace(), absent);
}

INSTANTIATE_TEST_SUITE_P(Files, ShowdataFaultTest, ::testing::ValuesIn(Cases()), CaseName);

// Runs the show's data in a fresh directory; needs the data in the repository.
class ShowdataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(DataPresent()) << "gfx/ and sfx/demo.xm must be in the repository";
        show_ = std::make_unique<ShowCopy>();
    }
    std::unique_ptr<ShowCopy> show_;
};

// Without a sound device the show reports it, cannot load the module (the
// mixer's player is not started) and still plays to its end.
TEST_F(ShowdataTest, RunsWithoutASoundDevice) {
    RunResult r = show_->Run({}, {"SDL_AUDIODRIVER=no-such-driver"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("Couldn't open audio: [^\n]+\n" + ExpectedMessages("", false))))
        << r.err;
    CheckTrace(show_->ReadTrace(), "");
}

// A music command is handed the module's path, and neither it nor a player it
// starts as a child of its own outlives the show.
TEST_F(ShowdataTest, MusicCommandGetsTheModuleAndEndsWithTheShow) {
    const fs::path script = show_->Path("player.sh");
    const fs::path args = show_->Path("args.txt");
    const fs::path pids = show_->Path("pids.txt");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo \"$@\" > '" << args.string() << "'\n"
                          << "sleep 300 >/dev/null 2>&1 &\n"
                          << "echo $$ $! > '" << pids.string() << "'\n"
                          << "wait\n";
    fs::permissions(script, fs::perms::owner_all);

    RunResult r = show_->Run({}, {"MUSIC_CMD=" + script.string()});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(ExpectedMessages("", true)))) << r.err;
    EXPECT_EQ(Slurp(args), "sfx/demo.xm\n");

    std::istringstream started(Slurp(pids));
    pid_t command = 0, player = 0;
    ASSERT_TRUE(started >> command >> player) << "the command did not start";
    for (pid_t pid : {command, player}) {
        const bool alive = kill(pid, 0) == 0;
        EXPECT_FALSE(alive) << "process " << pid << " outlived the show";
        if (alive) {
            kill(pid, SIGKILL);
        }
    }
}

// The show's own sound, written by SDL's disk audio driver, is not silent once
// the music has faded in.
TEST_F(ShowdataTest, SoundIsNotSilentAfterTheFadeIn) {
    const fs::path raw = show_->Path("audio.raw");
    // The show keeps to its music as the device takes it: a disk device that takes a
    // buffer every millisecond, with a clock 16 times real time, runs the show's 112 s
    // in a few seconds.
    RunResult r = show_->Run({}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
                                  "SDL_DISKAUDIODELAY=1", "ZORVIK_SHIM_SPEED=16"});
    EXPECT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Opened audio at (\\d+) Hz 16 bit stereo")))
        << r.out;
    const long rate = std::stol(m[1]);
    const std::string bytes = Slurp(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // From 1.5 s on: the start-up and the one-second fade-in are over.
    const size_t from = static_cast<size_t>(rate) * 2 * 3 / 2;
    ASSERT_GT(samples.size(), from + static_cast<size_t>(rate) * 2 * 2)
        << "less than two seconds of sound after the fade-in";
    double sum = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        sum += double(samples[i]) * samples[i];
    }
    const double rms = std::sqrt(sum / double(samples.size() - from));
    EXPECT_GT(rms, 300.0);
}

} // namespace
