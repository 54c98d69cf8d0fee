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
#include "instruments.h"
#include "scenes/schedule.h"
#include "script/script.h"
#include "song.h"
#include "support/process.h"
#include "xm_writer.h"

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
    // The sample frame at which each row starts, by position in the order table.
    std::vector<std::vector<long>> row_starts;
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
        if (fi.frame == 0 && fi.pos >= 0) {
            if (r.row_starts.size() <= static_cast<size_t>(fi.pos)) {
                r.row_starts.resize(static_cast<size_t>(fi.pos) + 1);
            }
            std::vector<long> &rows = r.row_starts[static_cast<size_t>(fi.pos)];
            if (rows.size() <= static_cast<size_t>(fi.row)) {
                rows.resize(static_cast<size_t>(fi.row) + 1, -1);
            }
            rows[static_cast<size_t>(fi.row)] = long(r.pcm.size() / 2);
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

namespace {

// A second-order filter section (RBJ's cookbook), run over mono samples.
struct Biquad {
    double b0, b1, b2, a1, a2;
    static Biquad Make(bool high_pass, double hz, int rate) {
        const double w = 2.0 * M_PI * hz / rate, alpha = std::sin(w) / (2.0 * M_SQRT1_2);
        const double c = std::cos(w), a0 = 1.0 + alpha;
        const double b1 = high_pass ? -(1.0 + c) : 1.0 - c;
        return {b1 / (high_pass ? -2.0 : 2.0) / a0, b1 / a0, b1 / (high_pass ? -2.0 : 2.0) / a0,
                -2.0 * c / a0, (1.0 - alpha) / a0};
    }
    void Run(std::vector<double> &x) const {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double &v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
};

// The mono mix of interleaved stereo, kept between 2 and 5 kHz (fourth-order slopes).
std::vector<double> PresenceBand(const std::vector<int16_t> &pcm, int rate) {
    std::vector<double> x(pcm.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = (pcm[2 * i] + pcm[2 * i + 1]) / 65536.0;
    }
    for (int pass = 0; pass < 2; ++pass) {
        Biquad::Make(true, 2000.0, rate).Run(x);
        Biquad::Make(false, 5000.0, rate).Run(x);
    }
    return x;
}

double BandEnergy(const std::vector<double> &band, long from, long frames) {
    double sum = 0.0;
    for (long i = from; i < from + frames && i < long(band.size()); ++i) {
        sum += band[static_cast<size_t>(i)] * band[static_cast<size_t>(i)];
    }
    return sum / double(frames);
}

} // namespace

// The snare cuts through the mix. On each snare hit of the module (ghost notes, below
// half volume, and hits inside a roll aside) the 2-5 kHz band of the first 40 ms
// stands, on average, at least 3 dB over the same band an eighth before and an
// eighth after it (where no snare was just struck: the rest of the mix, hats and
// all); and played apart, the snare alone has at least 3 dB more energy in that
// band on those hits than everything else together. The hits are the composer's
// own; libxmp tells where each row starts.
TEST(MusicTest, SnareStandsOutOnItsHits) {
    XmModule module;
    std::string error;
    ASSERT_TRUE(ComposeModule(module, error)) << error;
    Rendering r = RenderWithXmp(kModule);
    ASSERT_FALSE(r.pcm.empty());
    ASSERT_EQ(r.row_starts.size(), module.orders.size());
    const std::vector<double> band = PresenceBand(r.pcm, kRate);
    const long window = kRate * 40 / 1000;
    const uint8_t snare = kSnare;

    // The snare alone, and the module without it (the tempo effects kept in both).
    XmModule alone = module, others = module;
    for (size_t p = 0; p < module.patterns.size(); ++p) {
        for (size_t i = 0; i < module.patterns[p].cells.size(); ++i) {
            const XmCell &c = module.patterns[p].cells[i];
            if (int(i % size_t(module.channels)) == kChBeat && c.instr == snare) {
                others.patterns[p].cells[i] = XmCell{0, 0, 0, c.effect, c.param};
            } else {
                alone.patterns[p].cells[i] =
                    XmCell{0, 0, 0, c.effect == 0x0F ? c.effect : uint8_t(0),
                           c.effect == 0x0F ? c.param : uint8_t(0)};
            }
        }
    }
    TempDir dir;
    auto render_band = [&](const XmModule &m, const std::string &name) {
        const std::vector<uint8_t> bytes = WriteXm(m);
        std::ofstream(dir.path() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return PresenceBand(RenderWithXmp(dir.path() + "/" + name).pcm, kRate);
    };
    const std::vector<double> band_alone = render_band(alone, "snare.xm");
    const std::vector<double> band_others = render_band(others, "others.xm");
    ASSERT_FALSE(band_alone.empty());
    ASSERT_FALSE(band_others.empty());

    double sum_db = 0.0, lowest_db = 1e9, lowest_at = 0.0, snare_energy = 0.0, others_energy = 0.0;
    int hits = 0;
    for (size_t o = 0; o < module.orders.size(); ++o) {
        const XmPattern &p = module.patterns[module.orders[o]];
        auto cell = [&](int row) -> const XmCell & {
            return p.cells[static_cast<size_t>(row * module.channels + kChBeat)];
        };
        auto struck = [&](int row) { return row >= 0 && row < p.rows && cell(row).instr == snare; };
        for (int row = 0; row < p.rows; ++row) {
            if (!struck(row) || cell(row).volume < 0x10 + 32) {
                continue;
            }
            double around = 0.0;
            int refs = 0;
            for (int ref : {row - 2, row + 2}) {
                if (ref >= 0 && ref < p.rows && !struck(ref) && !struck(ref - 1)) {
                    around += BandEnergy(band, r.row_starts[o][static_cast<size_t>(ref)], window);
                    ++refs;
                }
            }
            if (refs == 0) {
                continue; // inside a roll
            }
            const long at = r.row_starts[o][static_cast<size_t>(row)];
            const double db = 10.0 * std::log10(BandEnergy(band, at, window) / (around / refs));
            sum_db += db;
            ++hits;
            if (db < lowest_db) {
                lowest_db = db;
                lowest_at = double(at) / kRate;
            }
            snare_energy += BandEnergy(band_alone, at, window);
            others_energy += BandEnergy(band_others, at, window);
        }
    }
    ASSERT_GT(hits, 50);
    const double mean_db = sum_db / hits;
    const double apart_db = 10.0 * std::log10(snare_energy / others_energy);
    std::printf("snare hits %d: 2-5 kHz %+.1f dB over the mix around them (lowest %+.1f dB at "
                "%.2f s); alone %+.1f dB over the rest\n",
                hits, mean_db, lowest_db, lowest_at, apart_db);
    EXPECT_GE(mean_db, 3.0);
    EXPECT_GE(apart_db, 3.0);
}

namespace {

// The cell of channel ch on row of the pattern at position order of the module.
const XmCell &CellAt(const XmModule &m, size_t order, int row, int ch) {
    const XmPattern &p = m.patterns[m.orders[order]];
    return p.cells[static_cast<size_t>(row * m.channels + ch)];
}

bool IsNote(const XmCell &c) {
    return c.note >= 1 && c.note <= 96;
}

} // namespace

// The tempo (ticks per row or BPM) changes only on the first row of a pattern that
// begins a section of the tune, and the section before it ends with a fill (two
// snares or more in its last beat) or a break (no drum in its last beat), so that the
// change sounds meant. However the tempo goes, a pattern starts at every scene cut.
TEST(MusicTest, TempoChangesOnlyWhereASectionBegins) {
    XmModule module;
    std::string error;
    ASSERT_TRUE(ComposeModule(module, error)) << error;
    const std::vector<PatternSpec> song = Song();
    ASSERT_EQ(song.size(), module.orders.size());
    int speed = module.speed, bpm = module.bpm, changes = 0;
    for (size_t o = 0; o < module.orders.size(); ++o) {
        const int rows = module.patterns[module.orders[o]].rows;
        for (int row = 0; row < rows; ++row) {
            for (int ch = 0; ch < module.channels; ++ch) {
                const XmCell &c = CellAt(module, o, row, ch);
                if (c.effect != 0x0F || !c.param || c.param == (c.param < 32 ? speed : bpm)) {
                    continue;
                }
                (c.param < 32 ? speed : bpm) = c.param;
                ++changes;
                const std::string where = std::string(song[o].name) + " row " +
                                          std::to_string(row) + " to " + std::to_string(c.param);
                EXPECT_EQ(row, 0) << where;
                EXPECT_NE(song[o].section, nullptr) << where;
                if (o == 0) {
                    continue;
                }
                const int before = module.patterns[module.orders[o - 1]].rows;
                int snares = 0, drums = 0;
                for (int r = std::max(0, before - 4); r < before; ++r) {
                    const XmCell &beat = CellAt(module, o - 1, r, kChBeat);
                    drums += IsNote(beat);
                    snares += IsNote(beat) && beat.instr == kSnare;
                }
                EXPECT_TRUE(snares >= 2 || drums == 0) << where << ": no fill or break before";
            }
        }
    }
    EXPECT_GT(changes, 0);

    const std::vector<double> starts = PatternStarts(song, kSpeed, kBpm);
    for (int cut : SceneStarts()) {
        double nearest = 1e9;
        for (double s : starts) {
            nearest = std::min(nearest, std::fabs(s - cut / 100.0));
        }
        EXPECT_LT(nearest, 0.012) << "cut at frame " << cut;
    }
}

// The tune ends on its tonic: every note that starts last (the highest row of the
// last pattern holding a note, drums aside) is the key's tonic, and none is bent
// away from it while it sounds. The key is the last part's: C major, or G major
// with a sharp.
TEST(MusicTest, LastNoteIsTheTonic) {
    XmModule module;
    std::string error;
    ASSERT_TRUE(ComposeModule(module, error)) << error;
    const std::vector<PatternSpec> song = Song();
    ASSERT_FALSE(song.empty());
    const int tonic = song.back().parts.back().sharps ? 7 : 0; // pitch class: G or C
    const size_t last = module.orders.size() - 1;
    const int rows = module.patterns[module.orders[last]].rows;
    const int pitched[] = {kChLead, kChHarmony, kChBass, kChChords};
    int row = rows - 1;
    auto starts = [&](int r) {
        for (int ch : pitched) {
            if (IsNote(CellAt(module, last, r, ch))) {
                return true;
            }
        }
        return false;
    };
    while (row >= 0 && !starts(row)) {
        --row;
    }
    ASSERT_GE(row, 0) << "no note in the last pattern";
    for (int ch : pitched) {
        const XmCell &c = CellAt(module, last, row, ch);
        if (!IsNote(c)) {
            continue;
        }
        EXPECT_EQ((c.note - 1) % 12, tonic) << "channel " << ch << " row " << row;
        for (int r = row; r < rows; ++r) {
            const uint8_t fx = CellAt(module, last, r, ch).effect;
            EXPECT_TRUE(fx != 0x1 && fx != 0x2 && fx != 0x3)
                << "channel " << ch << " bends at row " << r;
        }
    }
}
