// The music module sfx/demo.xm: made by the composer, laid out as FastTracker 2 and the
// show's mixer expect, and played for the whole show by SDL_mixer's libmikmod (set up
// as the show sets it up) and by libxmp.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framekit/sound.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "song.h"
#include "support/process.h"

namespace {

const std::string kModule = std::string(ZORVIK_SOURCE_DIR) + "/sfx/demo.xm";
constexpr int kRate = 44100;

// The show's last second, in seconds, and the stretch before it that the music has
// already rung out by.
const double kShowEnd = kLastFrame / 100.0;
constexpr double kQuietBeforeEnd = 0.3;
// A half-second that stays below this is silent.
constexpr double kSilentDb = -50.0;
// Everything from the quiet ending on peaks below this.
constexpr double kQuietDb = -60.0;

// Where the tune's last pattern, the ending, starts (s); up to there it never rests.
double EndingStart() {
    std::vector<double> starts = PatternStarts(Song(), kSpeed, kBpm);
    return starts[starts.size() - 2];
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t U16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The half-second windows (start times, s) from 1 s to the ending that are silent.
std::vector<double> SilentHalfSeconds(const std::vector<int16_t> &pcm, int rate) {
    std::vector<double> silent;
    long half = rate / 2;
    for (long at = rate; at + half <= long(EndingStart() * rate); at += half) {
        if (framekit::RmsDb(pcm, at, at + half) < kSilentDb) {
            silent.push_back(double(at) / rate);
        }
    }
    return silent;
}

double Rms(const std::vector<int16_t> &pcm, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        sum += static_cast<double>(pcm[i]) * pcm[i];
    }
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// The whole module as libxmp plays it once through: interleaved stereo at kRate,
// and the time (s) at which each position of the order table starts.
struct Rendering {
    std::vector<int16_t> pcm;
    std::vector<double> order_starts;
    int duration_ms = 0;
    int channels = 0;
    int samples = 0;
};

Rendering RenderWithXmp(const std::string &path) {
    Rendering r;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module(ctx, path.c_str()) != 0) {
        xmp_free_context(ctx);
        return r;
    }
    xmp_module_info mi;
    xmp_get_module_info(ctx, &mi);
    r.duration_ms = mi.seq_data[0].duration;
    r.channels = mi.mod->chn;
    r.samples = mi.mod->smp;
    xmp_start_player(ctx, kRate, 0);
    xmp_frame_info fi;
    int pos = -1;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) {
            break;
        }
        if (fi.pos != pos) {
            pos = fi.pos;
            r.order_starts.push_back(static_cast<double>(r.pcm.size() / 2) / kRate);
        }
        const int16_t *buf = static_cast<const int16_t *>(fi.buffer);
        r.pcm.insert(r.pcm.end(), buf, buf + fi.buffer_size / 2);
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return r;
}

// Mixed output of SDL_mixer, collected by its post-mix hook.
std::vector<int16_t> g_mixed;

void Collect(void *, Uint8 *stream, int len) {
    const int16_t *s = reinterpret_cast<const int16_t *>(stream);
    g_mixed.insert(g_mixed.end(), s, s + len / 2);
}

} // namespace

// Running the composer now writes exactly the committed module.
TEST(MusicTest, ComposerWritesTheCommittedModule) {
    TempDir dir;
    std::string out = dir.path() + "/demo.xm";
    RunResult run = RunProgram({ZORVIK_COMPOSER, out}, {}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<uint8_t> fresh = ReadFile(out), committed = ReadFile(kModule);
    ASSERT_FALSE(committed.empty()) << kModule;
    EXPECT_EQ(fresh.size(), committed.size());
    EXPECT_TRUE(fresh == committed) << "regenerate with: zorvik-composer sfx/demo.xm";
}

// A wrong command line or an unwritable output is refused with a status, no file.
TEST(MusicTest, ComposerRefusesBadArguments) {
    TempDir dir;
    EXPECT_EQ(RunProgram({ZORVIK_COMPOSER}, {}, dir.path()).status, 2);
    EXPECT_EQ(RunProgram({ZORVIK_COMPOSER, "a.xm", "b.xm"}, {}, dir.path()).status, 2);
    EXPECT_EQ(RunProgram({ZORVIK_COMPOSER, ""}, {}, dir.path()).status, 2);
    RunResult run = RunProgram({ZORVIK_COMPOSER, dir.path() + "/missing/demo.xm"}, {}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing/demo.xm"), std::string::npos) << run.err;
}

// A write that fails partway (the file size limit of the shell's ulimit) leaves the
// file already there as it was, with no temporary file beside it: the composer's
// module and the renderer's WAV file alike.
TEST(MusicTest, FailedWriteKeepsTheOldFile) {
    struct Case {
        std::string name;
        std::vector<std::string> args; // after the program; "OUT" is the target
    };
    const Case cases[] = {
        {"demo.xm", {ZORVIK_COMPOSER, "OUT"}},
        {"show.wav", {ZORVIK_RENDER, kModule, "OUT"}},
    };
    std::vector<uint8_t> old = ReadFile(kModule);
    ASSERT_GT(old.size(), 16u * 512u);
    for (const Case &c : cases) {
        TempDir dir;
        std::string target = dir.path() + "/" + c.name;
        {
            std::ofstream out(target, std::ios::binary);
            out.write(reinterpret_cast<const char *>(old.data()), std::streamsize(old.size()));
        }
        // 16 blocks of 512 bytes may be written, less than either file.
        std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -f 16 && exec \"$0\" \"$@\""};
        for (const std::string &a : c.args) {
            argv.push_back(a == "OUT" ? target : a);
        }
        RunResult run = RunProgram(argv, {}, dir.path());
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.name), std::string::npos) << run.err;
        EXPECT_TRUE(ReadFile(target) == old) << c.name << " was changed";
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{c.name});
    }
}

// Every block has the size FastTracker 2 writes, the blocks chain to the end of the
// file, every instrument has sample data, and no pattern uses the fine volume slides
// that the show's libmikmod applies on every tick.
TEST(MusicTest, FileHasTheLayoutPlayersExpect) {
    std::vector<uint8_t> b = ReadFile(kModule);
    ASSERT_GT(b.size(), 336u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 17), "Extended Module: ");
    EXPECT_EQ(b[37], 0x1A);
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 55), "FastTracker v2.00");
    EXPECT_EQ(U16(b, 58), 0x0104);
    ASSERT_EQ(U32(b, 60), 276u);
    uint16_t orders = U16(b, 64), channels = U16(b, 68), patterns = U16(b, 70),
             instruments = U16(b, 72);
    EXPECT_TRUE(channels >= 2 && channels <= 32 && channels % 2 == 0) << channels;
    EXPECT_EQ(U16(b, 74) & 1, 1) << "linear frequency table";
    ASSERT_GE(orders, 1);
    for (size_t i = 0; i < orders; ++i) {
        EXPECT_LT(b[80 + i], patterns) << "order " << i;
    }

    size_t at = 60 + 276;
    for (uint16_t p = 0; p < patterns; ++p) {
        ASSERT_LE(at + 9, b.size());
        ASSERT_EQ(U32(b, at), 9u) << "pattern " << p;
        uint16_t rows = U16(b, at + 5), packed = U16(b, at + 7);
        size_t cell = at + 9, end = cell + packed;
        ASSERT_LE(end, b.size());
        size_t cells = 0;
        while (cell < end) {
            uint8_t f[5] = {0, 0, 0, 0, 0};
            uint8_t mask = b[cell] & 0x80 ? b[cell++] : 0x1F;
            for (int i = 0; i < 5; ++i) {
                if (mask & (1 << i)) {
                    ASSERT_LT(cell, end);
                    f[i] = b[cell++];
                }
            }
            EXPECT_FALSE(f[3] == 0x0E && (f[4] >> 4 == 0xA || f[4] >> 4 == 0xB))
                << "fine volume slide in pattern " << p;
            EXPECT_FALSE(f[2] >= 0x80 && f[2] <= 0x9F) << "fine volume slide in pattern " << p;
            EXPECT_LE(f[0], 97) << "note in pattern " << p;
            EXPECT_LE(f[1], instruments) << "instrument in pattern " << p;
            ++cells;
        }
        EXPECT_EQ(cells, static_cast<size_t>(rows) * channels) << "pattern " << p;
        at = end;
    }

    for (uint16_t i = 0; i < instruments; ++i) {
        ASSERT_LE(at + 263, b.size());
        ASSERT_EQ(U32(b, at), 263u) << "instrument " << i;
        uint16_t count = U16(b, at + 27);
        ASSERT_GE(count, 1) << "instrument " << i;
        ASSERT_EQ(U32(b, at + 29), 40u);
        // libmikmod leaves an instrument's automatic vibrato out: vibrato is written
        // as effects instead.
        EXPECT_EQ(b[at + 238], 0) << "automatic vibrato in instrument " << i;
        size_t headers = at + 263, data = 0;
        for (uint16_t s = 0; s < count; ++s) {
            size_t h = headers + 40u * s;
            ASSERT_LE(h + 40, b.size());
            uint32_t length = U32(b, h), loop_start = U32(b, h + 4), loop_len = U32(b, h + 8);
            EXPECT_GT(length, 0u) << "instrument " << i;
            if (b[h + 14] & 3) {
                EXPECT_LE(loop_start + loop_len, length) << "instrument " << i;
            }
            EXPECT_EQ(b[h + 17], 0) << "delta-encoded data";
            data += length;
        }
        at = headers + 40u * count + data;
    }
    EXPECT_EQ(at, b.size());
}

// The show's own player, SDL_mixer on libmikmod, loads the module and sounds it.
TEST(MusicTest, SdlMixerLoadsAndPlaysIt) {
    // Headless, also when the binary is run by hand from a desktop session.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ASSERT_EQ(Mix_OpenAudio(kRate, AUDIO_S16SYS, 2, 1024), 0) << Mix_GetError();
    int rate = 0, channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    Mix_Music *music = Mix_LoadMUS(kModule.c_str());
    ASSERT_NE(music, nullptr) << Mix_GetError();
    EXPECT_EQ(Mix_GetMusicType(music), MUS_MOD);

    g_mixed.clear();
    Mix_SetPostMix(Collect, nullptr);
    ASSERT_EQ(Mix_PlayMusic(music, 1), 0) << Mix_GetError();
    // Two seconds of output; the dummy driver pulls it at the device's pace.
    size_t wanted = static_cast<size_t>(2 * rate * channels);
    for (int waited = 0; waited < 8000; waited += 20) {
        SDL_LockAudio();
        size_t have = g_mixed.size();
        SDL_UnlockAudio();
        if (have >= wanted) {
            break;
        }
        SDL_Delay(20);
    }
    Mix_HaltMusic();
    Mix_SetPostMix(nullptr, nullptr);
    Mix_FreeMusic(music);
    Mix_CloseAudio();
    SDL_Quit();

    ASSERT_GE(g_mixed.size(), wanted);
    EXPECT_GT(Rms(g_mixed, 0, wanted), 1000.0);
}

// The show's own player as the show sets it up (libmikmod through SDL_mixer's
// settings, played once): the music lasts the whole show, rests nowhere before its
// ending, has rung out before the show closes and stays silent for whatever the
// mixer still plays after the module ends; it is stereo and never clips.
TEST(MusicTest, ShowMixerPlaysTheWholeShowAndEndsQuietly) {
    framekit::MixerSettings settings = framekit::ShowMixerSettings();
    const int rate = settings.rate;
    std::vector<int16_t> pcm;
    std::string error;
    long halted = -1;
    ASSERT_TRUE(framekit::RenderMusic(kModule, settings, 0, long(kShowEnd + 30) * rate, pcm, error,
                                      &halted))
        << error;
    ASSERT_GE(halted, 0) << "still playing 30 s after the show's end: the module loops";
    EXPECT_GE(double(halted) / rate, kShowEnd) << "the module ends before the show";

    EXPECT_EQ(SilentHalfSeconds(pcm, rate), std::vector<double>());
    long quiet = long((kShowEnd - kQuietBeforeEnd) * rate);
    EXPECT_LT(framekit::PeakDb(pcm, quiet, long(pcm.size() / 2)), kQuietDb)
        << "still sounding after " << kShowEnd - kQuietBeforeEnd << " s";

    EXPECT_EQ(framekit::FullScaleCount(pcm), 0);
    EXPECT_LT(framekit::PeakDb(pcm, 0, halted), -1.0);
    EXPECT_LT(framekit::StereoCorrelation(pcm, 0, halted), 0.85);
}

// libxmp, an independent player, plays the module for the whole show with no silent
// stretch before the ending, a quiet ending and no clipping, and the patterns turn
// where the show cuts from scene to scene.
TEST(MusicTest, LibxmpPlaysTheWholeShow) {
    Rendering r = RenderWithXmp(kModule);
    ASSERT_FALSE(r.pcm.empty()) << "libxmp could not load " << kModule;
    EXPECT_TRUE(r.channels >= 2 && r.channels <= 32) << r.channels;
    EXPECT_GE(r.samples, 6);
    EXPECT_GE(r.duration_ms, kLastFrame * 10);
    double seconds = static_cast<double>(r.pcm.size() / 2) / kRate;
    EXPECT_GE(seconds, kShowEnd);

    EXPECT_EQ(SilentHalfSeconds(r.pcm, kRate), std::vector<double>());
    long quiet = long((kShowEnd - kQuietBeforeEnd) * kRate);
    EXPECT_LT(framekit::PeakDb(r.pcm, quiet, long(r.pcm.size() / 2)), kQuietDb);
    EXPECT_EQ(framekit::FullScaleCount(r.pcm), 0);
    EXPECT_LT(framekit::StereoCorrelation(r.pcm, 0, long(r.pcm.size() / 2)), 0.85);

    // Every scene change of the show after the opening screen.
    std::vector<int> scenes = SceneStarts();
    ASSERT_GT(scenes.size(), 2u);
    for (size_t i = 1; i < scenes.size(); ++i) {
        double cut = scenes[i] / 100.0;
        double nearest = 1e9;
        for (double s : r.order_starts) {
            nearest = std::min(nearest, std::fabs(s - cut));
        }
        EXPECT_LT(nearest, 0.05) << "no pattern starts at the cut at " << cut << " s";
    }
}

// The show's player plays the same music whatever its buffer size. libmikmod smooths
// a note's start, its end and a large volume change over the 64 sample frames that
// follow and drops that smoothing where one of its buffers ends, so music written for
// it begins its notes from silence and ends them in small steps. Played without the
// mixer's fade-in (whose steps follow the buffers), other buffer sizes differ from the
// show's 1024 frames nowhere by -40 dB of full scale, at the buffer edges or elsewhere.
class BufferSizeTest : public ::testing::TestWithParam<int> {
  protected:
    static std::vector<int16_t> Render(int chunk) {
        framekit::MixerSettings settings = framekit::ShowMixerSettings();
        settings.fade_ms = 0;
        settings.chunk_frames = chunk;
        std::vector<int16_t> pcm;
        std::string error;
        EXPECT_TRUE(framekit::RenderMusic(kModule, settings, 0, long(kShowEnd + 2) * settings.rate,
                                          pcm, error))
            << error;
        return pcm;
    }
};

TEST_P(BufferSizeTest, ShowPlayerSoundsTheSame) {
    static const std::vector<int16_t> show = Render(framekit::ShowMixerSettings().chunk_frames);
    const std::vector<int16_t> other = Render(GetParam());
    ASSERT_FALSE(show.empty());
    ASSERT_FALSE(other.empty());
    const int rate = framekit::ShowMixerSettings().rate;
    const framekit::EdgeDifference d = framekit::CompareAtBufferEdges(
        show, framekit::ShowMixerSettings().chunk_frames, other, GetParam(), rate);
    EXPECT_GT(d.edges, 0);
    std::string where;
    for (std::size_t i = 0; i < d.over_40_s.size() && i < 10; ++i) {
        where += " " + std::to_string(d.over_40_s[i]);
    }
    EXPECT_EQ(d.edges_over_40, 0) << "edges at" << where << " s";
    EXPECT_LT(d.loudest_db, -40.0) << "at " << d.loudest_s << " s";
}

INSTANTIATE_TEST_SUITE_P(Sizes, BufferSizeTest, ::testing::Values(1000, 1111, 512, 2048));
