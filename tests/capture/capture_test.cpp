// The capture program: frames identical to the show's own painting, enlarged and
// fitted pictures, Y4M, WAV and MP4 output, errors and interrupts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "anim/sprite.h"
#include "assets/assets.h"
#include "framekit/sound.h"
#include "capture/capture.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "shell/shell.h"
#include "support/drained_fifo.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

// Frames from every scene: opening, faces, glasses (clinking), bill marks, bubbles,
// the fly, the switch to the closing scene, texts, credits and the last frame.
const int kSceneFrames[] = {0,    250,  1900, 2233, 2600, 3250, 4150,
                            4590, 5300, 5700, 6050, 7000, 9500, 11200};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A small two-channel XM module: a looping square-ish sample, notes every few rows,
// volume and panning set per note. It lasts 16 rows at speed 6, BPM 125 (1.92 s).
std::string ProbeModule() {
    std::string m = "Extended Module: ";
    m += std::string("probe").append(15, '\0');
    m += '\x1a';
    m += std::string("zorvik").append(14, '\0');
    auto u16 = [&m](unsigned v) {
        m += char(v & 0xFF);
        m += char(v >> 8);
    };
    auto u32 = [&](unsigned v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(0x0104);
    u32(276);
    for (unsigned v : {1u, 0u, 2u, 1u, 1u, 1u, 6u, 125u}) {
        u16(v); // length, restart, channels, patterns, instruments, flags, tempo, BPM
    }
    m.append(256, '\0');
    std::string rows;
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 2; ++c) {
            const char none[5] = {0, 0, 0, 0, 0};
            if (c == 0 && r % 4 == 0) {
                rows += {char(49 + r / 2), 1, char(0x10 + 48), 0, 0};
            } else if (c == 1 && r % 8 == 2) {
                rows += {char(37 + r), 1, char(0x10 + 64), 8, char(0x20 + r * 8)};
            } else {
                rows.append(none, 5);
            }
        }
    }
    u32(9);
    m += '\0';
    u16(16);
    u16(unsigned(rows.size()));
    m += rows;
    u32(263);
    m += std::string("sq").append(20, '\0');
    m += '\0';
    u16(1);
    u32(40);
    m.append(96 + 48 + 48 + 14, '\0');
    u16(0);
    m.append(22, '\0');
    const int n = 64;
    u32(n);
    u32(0);
    u32(n);
    m += {64, 0, 1, char(128), 0, 0};
    m += std::string("s").append(21, '\0');
    int prev = 0;
    for (int i = 0; i < n; ++i) {
        int s = int(100 * ((i / 16) % 2 * 2 - 1) * (1 - i / 128.0));
        m += char((s - prev) & 0xFF);
        prev = s;
    }
    return m;
}

// A working directory for runs: the repository root when it holds the show's
// pictures, otherwise a folder with an empty gfx/ and the probe module.
class ShowDir {
  public:
    ShowDir() {
        if (fs::exists(std::string(ZORVIK_SOURCE_DIR) + "/gfx/zorvik.png")) {
            path_ = ZORVIK_SOURCE_DIR;
            return;
        }
        path_ = temp_.path();
        fs::create_directories(path_ + "/gfx");
        fs::create_directories(path_ + "/sfx");
        std::ofstream(path_ + "/sfx/demo.xm", std::ios::binary) << ProbeModule();
    }
    const std::string &path() const { return path_; }

  private:
    TempDir temp_;
    std::string path_;
};

RunResult Capture(const std::vector<std::string> &args, const std::string &cwd,
                  const std::vector<std::string> &env = {}) {
    std::vector<std::string> argv{ZORVIK_CAPTURE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> full_env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    full_env.insert(full_env.end(), env.begin(), env.end());
    return RunProgram(argv, full_env, cwd, 300);
}

// The pixels of a PNG as 0xRRGGBB, row after row; empty when it cannot be read.
std::vector<Uint32> LoadRgb(const std::string &path) {
    std::vector<Uint32> rgb;
    SDL_Surface *s = IMG_Load(path.c_str());
    if (s == nullptr) {
        return rgb;
    }
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            const Uint8 *p =
                static_cast<Uint8 *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
            Uint32 v = 0;
            std::memcpy(&v, p, s->format->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(v, s->format, &r, &g, &b);
            rgb.push_back((Uint32(r) << 16) | (Uint32(g) << 8) | b);
        }
    }
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
    return rgb;
}

// Counts the pixels that differ, for a readable failure.
int Differences(const std::vector<Uint32> &a, const std::vector<Uint32> &b) {
    if (a.size() != b.size()) {
        return -1;
    }
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        n += a[i] != b[i];
    }
    return n;
}

// The raw RGB565 pixels of a file.
std::vector<Uint16> ReadPixels(const std::string &path) {
    std::string bytes = ReadFile(path);
    std::vector<Uint16> pixels(bytes.size() / 2);
    std::memcpy(pixels.data(), bytes.data(), pixels.size() * 2);
    return pixels;
}

// The luma plane of the first frame of a Y4M file, and its header line.
std::vector<Uint8> Y4mLuma(const std::string &path, int w, int h, std::string &header) {
    std::string bytes = ReadFile(path);
    std::size_t eol = bytes.find('\n');
    header = bytes.substr(0, eol);
    std::vector<Uint8> luma;
    if (eol != std::string::npos && bytes.size() >= eol + 7 + std::size_t(w) * h) {
        luma.assign(bytes.begin() + eol + 7, bytes.begin() + eol + 7 + std::size_t(w) * h);
    }
    return luma;
}

// Counts the pixels of big (big_w wide) that differ from small (small_w x small_h)
// enlarged factor times with its corner at (x0, y0), everything around it black.
template <typename Pixel>
int EnlargementMismatches(const std::vector<Pixel> &small, int small_w, int small_h,
                          const std::vector<Pixel> &big, int big_w, int factor, int x0, int y0,
                          Pixel black) {
    if (small.size() != std::size_t(small_w) * small_h || big.empty() || big.size() % big_w) {
        return -1;
    }
    int mismatches = 0;
    const int big_h = int(big.size() / big_w);
    for (int y = 0; y < big_h; ++y) {
        for (int x = 0; x < big_w; ++x) {
            int sx = x - x0, sy = y - y0;
            bool inside = sx >= 0 && sy >= 0 && sx < small_w * factor && sy < small_h * factor;
            Pixel want = inside ? small[std::size_t(sy / factor) * small_w + sx / factor] : black;
            mismatches += big[std::size_t(y) * big_w + x] != want;
        }
    }
    return mismatches;
}

// Reference pictures painted in this process the plain way: the script run for
// every frame from 0 in order, Render on a 640x480 16-bit display surface.
class CaptureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new ShowDir;
        std::string old = fs::current_path();
        fs::current_path(dir_->path());
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 16, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        MapColours();
        LoadGFX();
        std::size_t next = 0;
        for (int f = 0; f <= kLastFrame && next < std::size(kSceneFrames); ++f) {
            Compute(f);
            if (f == kSceneFrames[next]) {
                Render(f);
                std::vector<Uint32> &rgb = reference_[f];
                for (int y = 0; y < screen->h; ++y) {
                    for (int x = 0; x < screen->w; ++x) {
                        Uint16 v = static_cast<Uint16 *>(screen->pixels)[y * screen->pitch / 2 + x];
                        Uint8 r, g, b;
                        SDL_GetRGB(v, screen->format, &r, &g, &b);
                        rgb.push_back((Uint32(r) << 16) | (Uint32(g) << 8) | b);
                    }
                }
                ++next;
            }
        }
        ReleaseGFX();
        SDL_Quit();
        screen = nullptr;
        fs::current_path(old);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static ShowDir *dir_;
    static std::map<int, std::vector<Uint32>> reference_;
};

ShowDir *CaptureTest::dir_ = nullptr;
std::map<int, std::vector<Uint32>> CaptureTest::reference_;

} // namespace

// Frame N of the capture equals frame N of the storyboard and of a plain
// Compute-every-frame-then-Render run, in every scene of the show.
TEST_F(CaptureTest, FramesEqualTheStoryboardInEveryScene) {
    TempDir out;
    std::vector<std::string> args{ZORVIK_STORYBOARD, "--out", out.path() + "/story"};
    for (int f : kSceneFrames) {
        args.push_back(std::to_string(f));
    }
    RunResult story = RunProgram(args, {"SDL_VIDEODRIVER=dummy"}, dir_->path(), 300);
    ASSERT_EQ(story.status, 0) << story.err;
    for (int f : kSceneFrames) {
        std::string n = std::to_string(f);
        RunResult cap = Capture(
            {"--rate", "100", "--from", n, "--to", n, "--png", out.path() + "/cap"}, dir_->path());
        ASSERT_EQ(cap.status, 0) << cap.err;
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%05d.png", f);
        std::vector<Uint32> captured = LoadRgb(out.path() + "/cap" + name);
        std::vector<Uint32> storyboard = LoadRgb(out.path() + "/story" + name);
        ASSERT_EQ(captured.size(), std::size_t(640 * 480)) << name;
        EXPECT_EQ(Differences(captured, storyboard), 0) << "frame " << f;
        EXPECT_EQ(Differences(captured, reference_.at(f)), 0) << "frame " << f;
    }
}

// Two painting processes give the same pictures as one, across scene changes.
TEST_F(CaptureTest, TwoPaintersGiveTheSamePictures) {
    TempDir out;
    for (const char *jobs : {"1", "2"}) {
        RunResult r = Capture({"--rate", "50", "--from", "2150", "--to", "2650", "--jobs", jobs,
                               "--raw", out.path() + "/jobs" + jobs + ".raw"},
                              dir_->path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string one = ReadFile(out.path() + "/jobs1.raw");
    EXPECT_EQ(one.size(), 251u * 640 * 480 * 2);
    EXPECT_TRUE(one == ReadFile(out.path() + "/jobs2.raw"));
}

// Each Y4M stream has the header for its rate and chroma and one frame per picture
// of the range; the opening screen's white strip reads as studio-range white; no
// progress line goes to a standard error that is not a terminal.
TEST_F(CaptureTest, Y4mHeaderAndFrameCount) {
    struct Case {
        std::vector<std::string> args;
        std::string header;
        std::size_t frame_bytes;
        int frames;
    };
    const std::size_t luma = 640 * 480;
    const Case cases[] = {
        {{"--rate", "100", "--from", "100", "--to", "119"},
         "YUV4MPEG2 W640 H480 F100:1 Ip A1:1 C420jpeg",
         luma * 3 / 2,
         20},
        {{"--from", "101", "--to", "140"},
         "YUV4MPEG2 W640 H480 F50:1 Ip A1:1 C420jpeg",
         luma * 3 / 2,
         20},
        {{"--rate", "25", "--from", "0", "--to", "99", "--chroma", "444"},
         "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 C444",
         luma * 3,
         25},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--y4m", "-"});
        RunResult r = Capture(args, dir_->path());
        ASSERT_EQ(r.status, 0) << r.err;
        // Standard error is a pipe here: no progress line.
        EXPECT_EQ(r.err.find("real time"), std::string::npos) << r.err;
        std::size_t eol = r.out.find('\n');
        ASSERT_NE(eol, std::string::npos);
        EXPECT_EQ(r.out.compare(0, c.header.size(), c.header), 0) << r.out.substr(0, eol);
        std::size_t body = r.out.size() - eol - 1;
        EXPECT_EQ(body, c.frames * (6 + c.frame_bytes)) << c.header;
        for (int i = 0; i < c.frames && (eol + 1 + i * (6 + c.frame_bytes)) < r.out.size(); ++i) {
            EXPECT_EQ(r.out.compare(eol + 1 + i * (6 + c.frame_bytes), 6, "FRAME\n"), 0);
        }
        // Row 450, column 20 of the first picture: the opening screen's white strip.
        const unsigned char *y = reinterpret_cast<const unsigned char *>(r.out.data()) + eol + 7;
        bool full = c.frame_bytes == luma * 3;
        std::size_t chroma_at = full ? 450 * 640 + 20 : 225 * 320 + 10;
        std::size_t chroma_size = full ? luma : luma / 4;
        EXPECT_EQ(y[450 * 640 + 20], 235);
        EXPECT_EQ(y[luma + chroma_at], 128);
        EXPECT_EQ(y[luma + chroma_size + chroma_at], 128);
    }
}

// The WAV covers exactly the pictures' stretch of the show at the mixer's 44050 Hz:
// frame F starts at sample F * 440.5, rounded down.
TEST_F(CaptureTest, WavLengthMatchesTheRange) {
    struct Case {
        std::vector<std::string> args;
        long sample_frames;
    };
    const Case cases[] = {
        {{"--rate", "100", "--from", "100", "--to", "299"}, 132150 - 44050},
        {{"--rate", "25", "--from", "1", "--to", "10"}, 5726 - 440}, // pictures 1, 5, 9
        {{}, 4934481},                                               // 5601 pictures of 20 ms
    };
    TempDir out;
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--wav", out.path() + "/a.wav"});
        RunResult r = Capture(args, dir_->path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string wav = ReadFile(out.path() + "/a.wav");
        ASSERT_GE(wav.size(), 44u);
        auto u32 = [&wav](std::size_t at) {
            return Uint32(Uint8(wav[at])) | Uint32(Uint8(wav[at + 1])) << 8 |
                   Uint32(Uint8(wav[at + 2])) << 16 | Uint32(Uint8(wav[at + 3])) << 24;
        };
        EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(u32(24), 44050u);
        EXPECT_EQ(u32(28), 44050u * 4);
        EXPECT_EQ(u32(40), Uint32(c.sample_frames * 4));
        EXPECT_EQ(wav.size(), 44 + std::size_t(c.sample_frames) * 4);
    }
}

// The offline rendering is sample for sample what SDL_mixer, opened and started as
// the show does it, hands to the sound device: the show's module when present and
// the probe module.
TEST_F(CaptureTest, WavEqualsWhatTheMixerPlays) {
    TempDir probe;
    fs::create_directories(probe.path() + "/gfx");
    fs::create_directories(probe.path() + "/sfx");
    std::ofstream(probe.path() + "/sfx/demo.xm", std::ios::binary) << ProbeModule();
    std::vector<std::string> dirs{probe.path()};
    if (fs::exists(std::string(ZORVIK_SOURCE_DIR) + "/sfx/demo.xm")) {
        dirs.push_back(ZORVIK_SOURCE_DIR);
    }
    const int callbacks = 4;
    const std::size_t bytes = std::size_t(callbacks) * kAudioChunk * 4;
    for (const std::string &dir : dirs) {
        TempDir out;
        // The device takes the sound into a FIFO that a thread here empties.
        DrainedFifo sink(out.path());
        ASSERT_TRUE(sink.ok()) << sink.error();
        RunResult tap = RunProgram(
            {CAPTURE_MIXER_TAP, dir + "/sfx/demo.xm", out.path() + "/tap.raw",
             std::to_string(callbacks)},
            {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sink.path(), "SDL_DISKAUDIODELAY=1"},
            dir, 120);
        ASSERT_EQ(tap.status, 0) << tap.err;
        // 300 frames are 132150 sample frames, more than the four callbacks recorded.
        RunResult cap = Capture(
            {"--rate", "100", "--from", "0", "--to", "299", "--wav", out.path() + "/cap.wav"}, dir);
        ASSERT_EQ(cap.status, 0) << cap.err;
        std::string played = ReadFile(out.path() + "/tap.raw");
        std::string wav = ReadFile(out.path() + "/cap.wav");
        ASSERT_EQ(played.size(), bytes) << dir;
        ASSERT_GE(wav.size(), 44 + bytes);
        EXPECT_TRUE(wav.compare(44, bytes, played) == 0)
            << "music differs from the mixer's in " << dir;
        EXPECT_NE(played.find_first_not_of('\0'), std::string::npos);
    }
}

// A missing, empty or broken module gives a warning and a silent WAV of the right
// length, as the show then runs silent.
TEST(CaptureAudio, BadModuleGivesSilence) {
    const std::string kinds[] = {"missing", "empty", "garbage"};
    for (const std::string &kind : kinds) {
        TempDir dir;
        fs::create_directories(dir.path() + "/gfx");
        fs::create_directories(dir.path() + "/sfx");
        if (kind != "missing") {
            std::ofstream(dir.path() + "/sfx/demo.xm", std::ios::binary)
                << (kind == "empty" ? "" : "Extended Module: \x1a garbage garbage garbage");
        }
        RunResult r =
            Capture({"--rate", "100", "--from", "0", "--to", "99", "--wav", "a.wav"}, dir.path());
        EXPECT_EQ(r.status, 0) << kind << ": " << r.err;
        EXPECT_NE(r.err.find("silent"), std::string::npos) << kind << ": " << r.err;
        std::string wav = ReadFile(dir.path() + "/a.wav");
        ASSERT_EQ(wav.size(), 44u + 44050 * 4) << kind;
        EXPECT_EQ(wav.find_first_not_of('\0', 44), std::string::npos) << kind;
    }
}

// The fade-in steps once per mixer callback, as SDL_mixer counts them.
TEST(CaptureAudio, FadeVolumesFollowTheMixerSteps) {
    // The show's fade is heard as a ramp: many rising steps up to full volume.
    const std::vector<int> show = framekit::FadeVolumes(framekit::ShowMixerSettings());
    ASSERT_GE(show.size(), 4u);
    EXPECT_TRUE(std::is_sorted(show.begin(), show.end()));
    EXPECT_LT(show.front(), 32);
    EXPECT_EQ(show.back(), 128);
    struct Case {
        framekit::MixerSettings settings;
        std::vector<int> volumes;
    };
    const Case cases[] = {
        {{44050, 32768, 1000}, {128}}, // one 743 ms step: full volume at once
        {{44100, 4096, 1000}, {12, 25, 38, 51, 64, 76, 89, 102, 115, 128}}, // 92 ms steps
        {{44050, 65536, 1000}, {}}, // a step longer than the fade: no step at all
    };
    for (const Case &c : cases) {
        EXPECT_EQ(framekit::FadeVolumes(c.settings), c.volumes) << c.settings.chunk_frames;
    }
}

// With ffmpeg installed, a short MP4 has H.264 video of the right frame count and
// duration and AAC sound of the same length.
TEST_F(CaptureTest, Mp4HasTheRightDurationAndFrameCount) {
    if (capture::FindFfmpeg().empty() || access("/usr/bin/ffprobe", X_OK) != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir out;
    RunResult r = Capture({"--from", "2000", "--to", "2199", "--mp4", out.path() + "/show.mp4"},
                          dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult probe = RunProgram({"/usr/bin/ffprobe", "-v", "error", "-count_frames",
                                  "-show_entries", "stream=codec_name,nb_read_frames,duration",
                                  "-of", "csv=p=0", out.path() + "/show.mp4"},
                                 {}, out.path(), 120);
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::istringstream lines(probe.out);
    std::string video, audio;
    std::getline(lines, video);
    std::getline(lines, audio);
    EXPECT_EQ(video.substr(0, 5), "h264,");
    EXPECT_NE(video.find(",100"), std::string::npos) << video; // 100 pictures at 50 per second
    double video_s = std::stod(video.substr(5));
    EXPECT_NEAR(video_s, 2.0, 0.001) << video;
    EXPECT_EQ(audio.substr(0, 4), "aac,");
    EXPECT_NEAR(std::stod(audio.substr(4)), 2.0, 0.05) << audio;
    EXPECT_TRUE(fs::is_empty(out.path()) == false);
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator{}), 1);
}

// Bad arguments and unusable surroundings end with a clear message and a non-zero
// status, before anything is written.
TEST_F(CaptureTest, ErrorsExitNonZeroWithAMessage) {
    TempDir empty;
    TempDir out;
    struct Case {
        std::vector<std::string> args;
        std::string cwd;
        std::vector<std::string> env;
        std::string message;
    };
    const std::string y4m = out.path() + "/x.y4m";
    const Case cases[] = {
        {{"--rate", "30", "--y4m", y4m}, dir_->path(), {}, "--rate 30"},
        {{"--rate", "0", "--y4m", y4m}, dir_->path(), {}, "--rate 0"},
        {{"--from", "500", "--to", "499", "--y4m", y4m}, dir_->path(), {}, "bad range 500 to 499"},
        {{"--to", "11201", "--y4m", y4m}, dir_->path(), {}, "bad range"},
        {{"--from", "-1", "--y4m", y4m}, dir_->path(), {}, "bad range"},
        {{"--from", "12x", "--y4m", y4m}, dir_->path(), {}, "whole number"},
        {{"--y4m", "/nonexistent/folder/x.y4m"}, dir_->path(), {}, "cannot write /nonexistent"},
        {{"--png", "/proc/zorvik"}, dir_->path(), {}, "cannot create folder /proc/zorvik"},
        {{"--y4m", y4m}, empty.path(), {}, "picture folder gfx/ not found"},
        {{"--mp4", out.path() + "/x.mp4"},
         dir_->path(),
         {"PATH=/nonexistent"},
         "apt-get install ffmpeg"},
        {{"--rate", "50"}, dir_->path(), {}, "nothing to write"},
        {{"--frames", "3"}, dir_->path(), {}, "unknown option '--frames'"},
        {{"--jobs", "3", "--y4m", y4m}, dir_->path(), {}, "--jobs takes 1 or 2"},
        // A write that fails on the writing thread stops the run.
        {{"--y4m", "/dev/full"}, dir_->path(), {}, "cannot write /dev/full"},
        {{"--scale", "2", "--raw", "/dev/full"}, dir_->path(), {}, "cannot write /dev/full"},
        {{"--scale", "5", "--y4m", y4m}, dir_->path(), {}, "--scale takes 1, 2, 3 or 4"},
        {{"--scale", "0", "--y4m", y4m}, dir_->path(), {}, "--scale takes 1, 2, 3 or 4"},
        {{"--fit", "1920", "--y4m", y4m}, dir_->path(), {}, "--fit takes a size WxH"},
        {{"--fit", "1921x1080", "--y4m", y4m}, dir_->path(), {}, "even sides"},
        {{"--fit", "600x400", "--y4m", y4m}, dir_->path(), {}, "must hold the 640x480"},
        {{"--fit", "1920x1080", "--scale", "2", "--y4m", y4m},
         dir_->path(),
         {},
         "cannot be combined"},
        {{"--data", "/nonexistent", "--y4m", y4m},
         dir_->path(),
         {},
         "cannot use the data folder /nonexistent"},
        {{"--data", "", "--y4m", y4m}, dir_->path(), {}, "--data needs a folder"},
    };
    for (const Case &c : cases) {
        RunResult r = Capture(c.args, c.cwd, c.env);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(out.path())) << c.message;
    }
    RunResult help = Capture({"--help"}, empty.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--rate N"), std::string::npos);
}

// With --data the show's files come from that folder while the outputs, named
// relative to the working directory, land there: the same pictures and sound as a
// run inside the data folder.
TEST_F(CaptureTest, DataFolderReadsThereAndWritesHere) {
    TempDir here;
    const std::vector<std::string> inside{"--from", "2140",
                                          "--to",   "2160",
                                          "--png",  here.path() + "/inside",
                                          "--wav",  here.path() + "/in.wav"};
    const std::vector<std::string> outside{"--from",     "2140",  "--to",    "2160",  "--data",
                                           dir_->path(), "--png", "outside", "--wav", "out.wav"};
    RunResult in = Capture(inside, dir_->path());
    ASSERT_EQ(in.status, 0) << in.err;
    RunResult out = Capture(outside, here.path());
    ASSERT_EQ(out.status, 0) << out.err;
    int pictures = 0;
    for (const auto &entry : fs::directory_iterator(here.path() + "/inside")) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(ReadFile(entry.path().string()) == ReadFile(here.path() + "/outside/" + name))
            << name;
        ++pictures;
    }
    EXPECT_EQ(pictures, 11);
    EXPECT_TRUE(ReadFile(here.path() + "/in.wav") == ReadFile(here.path() + "/out.wav"));
    EXPECT_FALSE(fs::exists(dir_->path() + "/outside"));
}

// Writing to a device such as /dev/null writes to it in place: it stays a device.
TEST_F(CaptureTest, DeviceOutputIsWrittenInPlace) {
    RunResult r = Capture({"--from", "0", "--to", "20", "--raw", "/dev/null", "--y4m", "/dev/null"},
                          dir_->path());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Ctrl-C during a long capture leaves neither the output under its final name nor
// any temporary file, and stops the encoder.
TEST_F(CaptureTest, InterruptLeavesNoFileBehind) {
    std::vector<std::string> outputs{"--y4m"};
    if (!capture::FindFfmpeg().empty()) {
        outputs.push_back("--mp4");
    }
    for (const std::string &option : outputs) {
        TempDir out;
        std::string target = out.path() + "/show.out";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_->path().c_str()) != 0) {
                _exit(126);
            }
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("TMPDIR", out.path().c_str(), 1);
            if (std::freopen("/dev/null", "w", stderr) == nullptr) {
                _exit(125);
            }
            execl(ZORVIK_CAPTURE, ZORVIK_CAPTURE, "--rate", "100", option.c_str(), target.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Interrupted once the first picture is written: the temporary output holds
        // data (for the MP4, ffmpeg has written the start of its file, so it is
        // running on the picture pipe). The sound's scratch file does not count.
        bool written = false;
        for (int i = 0; i < 12000 && !written; ++i) {
            std::error_code ec;
            for (const auto &e : fs::directory_iterator(out.path(), ec)) {
                written = written || (e.path().filename() != "zorvik-capture-sound.wav" &&
                                      fs::file_size(e.path(), ec) > 0 && !ec);
            }
            if (!written) {
                usleep(10000);
            }
        }
        kill(pid, SIGINT);
        EXPECT_TRUE(written) << option << ": no picture written in 120 s";
        // A capture that does not end on SIGINT fails here rather than at the
        // test runner's limit.
        int status = WaitProgram(pid, 60000);
        if (status == -1) {
            StopProgram(pid);
        }
        EXPECT_EQ(status, 128 + SIGINT) << option << ": the capture did not end on SIGINT";
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(out.path())) {
            left.push_back(e.path().filename());
        }
        EXPECT_TRUE(left.empty()) << option << ": " << (left.empty() ? "" : left[0]);
    }
}

// --scale 3 makes every show pixel a 3x3 block: the PNG and the raw picture equal
// the scale-1 ones enlarged by pixel repetition, and so does the Y4M luma at scale 2.
TEST_F(CaptureTest, ScaleRepeatsEveryPixel) {
    TempDir out;
    const std::string o = out.path() + "/";
    // Glasses clinking: outlines, foam and the background bands.
    for (const char *scale : {"1", "2", "3"}) {
        RunResult r =
            Capture({"--rate", "100", "--from", "2233", "--to", "2233", "--scale", scale, "--png",
                     o + "png" + scale, "--raw", o + scale + ".raw", "--y4m", o + scale + ".y4m"},
                    dir_->path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::vector<Uint32> png1 = LoadRgb(o + "png1/frame_02233.png");
    std::vector<Uint32> png3 = LoadRgb(o + "png3/frame_02233.png");
    ASSERT_EQ(png3.size(), std::size_t(1920 * 1440));
    EXPECT_EQ(EnlargementMismatches(png1, 640, 480, png3, 1920, 3, 0, 0, 0u), 0);
    std::vector<Uint16> raw1 = ReadPixels(o + "1.raw"), raw3 = ReadPixels(o + "3.raw");
    ASSERT_EQ(raw3.size(), std::size_t(1920 * 1440));
    EXPECT_EQ(EnlargementMismatches(raw1, 640, 480, raw3, 1920, 3, 0, 0, Uint16(0)), 0);
    std::string header1, header2;
    std::vector<Uint8> luma1 = Y4mLuma(o + "1.y4m", 640, 480, header1);
    std::vector<Uint8> luma2 = Y4mLuma(o + "2.y4m", 1280, 960, header2);
    EXPECT_EQ(header2.substr(0, 21), "YUV4MPEG2 W1280 H960 ") << header2;
    EXPECT_EQ(EnlargementMismatches(luma1, 640, 480, luma2, 1280, 2, 0, 0, Uint8(16)), 0);
}

// --fit 1920x1080 enlarges twice (960 of 1080 rows) and centres the picture on
// black bars, in the PNG, the raw pictures and the Y4M.
TEST_F(CaptureTest, FitIsCentredWithBlackBars) {
    TempDir out;
    const std::string o = out.path() + "/";
    for (std::string size : {"", "1920x1080"}) {
        std::vector<std::string> args{
            "--rate",         "100",   "--from",          "250",   "--to",           "250", "--png",
            o + "png" + size, "--raw", o + size + ".raw", "--y4m", o + size + ".y4m"};
        if (!size.empty()) {
            args.insert(args.end(), {"--fit", size});
        }
        RunResult r = Capture(args, dir_->path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const int x0 = (1920 - 2 * 640) / 2, y0 = (1080 - 2 * 480) / 2;
    std::vector<Uint32> png = LoadRgb(o + "png/frame_00250.png");
    std::vector<Uint32> fit = LoadRgb(o + "png1920x1080/frame_00250.png");
    ASSERT_EQ(fit.size(), std::size_t(1920 * 1080));
    EXPECT_EQ(EnlargementMismatches(png, 640, 480, fit, 1920, 2, x0, y0, 0u), 0);
    std::vector<Uint16> raw = ReadPixels(o + ".raw"), raw_fit = ReadPixels(o + "1920x1080.raw");
    ASSERT_EQ(raw_fit.size(), std::size_t(1920 * 1080));
    EXPECT_EQ(EnlargementMismatches(raw, 640, 480, raw_fit, 1920, 2, x0, y0, Uint16(0)), 0);
    std::string header, header_fit;
    std::vector<Uint8> luma = Y4mLuma(o + ".y4m", 640, 480, header);
    std::vector<Uint8> luma_fit = Y4mLuma(o + "1920x1080.y4m", 1920, 1080, header_fit);
    EXPECT_EQ(header_fit.substr(0, 22), "YUV4MPEG2 W1920 H1080 ") << header_fit;
    // Black is Y 16 with neutral chroma (the first and last chroma samples, in the bars).
    EXPECT_EQ(EnlargementMismatches(luma, 640, 480, luma_fit, 1920, 2, x0, y0, Uint8(16)), 0);
    std::string bytes = ReadFile(o + "1920x1080.y4m");
    const std::size_t chroma_at = header_fit.size() + 7 + 1920 * 1080;
    ASSERT_EQ(bytes.size(), chroma_at + 2 * 960 * 540);
    EXPECT_EQ(Uint8(bytes[chroma_at]), 128);
    EXPECT_EQ(Uint8(bytes.back()), 128);
}

// Two outputs on one file are refused as a usage error before anything is
// written, however the name is spelt; a device such as /dev/null may take several.
TEST_F(CaptureTest, OneFileForTwoOutputsIsRefused) {
    TempDir out;
    const std::string x = out.path() + "/x";
    const std::vector<std::vector<std::string>> cases = {
        {"--y4m", x, "--raw", x},
        {"--wav", x, "--mp4", out.path() + "/./x"},
        {"--png", x, "--raw", out.path() + "/sub/../x"},
        {"--raw", x, "--y4m", "/dev/null", "--wav", x},
    };
    for (const auto &args : cases) {
        RunResult r = Capture(args, dir_->path());
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[2];
        EXPECT_NE(r.err.find("both write"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(out.path())) << args[0] << " " << args[2];
    }
}

// With ffmpeg installed, a fitted MP4 has the frame's size and states the colour
// it was converted with: BT.601 matrix, limited range.
TEST_F(CaptureTest, Mp4CarriesItsSizeAndColourTags) {
    if (capture::FindFfmpeg().empty() || access("/usr/bin/ffprobe", X_OK) != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir out;
    RunResult r = Capture(
        {"--from", "2000", "--to", "2019", "--fit", "1920x1080", "--mp4", out.path() + "/fit.mp4"},
        dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult probe = RunProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                  "-show_entries", "stream=width,height,color_space,color_range",
                                  "-of", "default=noprint_wrappers=1", out.path() + "/fit.mp4"},
                                 {}, out.path(), 120);
    ASSERT_EQ(probe.status, 0) << probe.err;
    for (const char *line :
         {"width=1920\n", "height=1080\n", "color_range=tv\n", "color_space=smpte170m\n"}) {
        EXPECT_NE(probe.out.find(line), std::string::npos) << line << probe.out;
    }
}
